#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests.
#
#   scripts/pg-cluster.sh start DIR   creates a cluster in DIR (which must not exist or be empty),
#                                     starts it and prints its URL on stdout (also in DIR/url)
#   scripts/pg-cluster.sh stop DIR    stops the cluster in DIR and deletes DIR
#
# The cluster listens on a Unix socket inside DIR and on 127.0.0.1 at a free port, nowhere else.
# Its superuser `postgres` has a random password (password authentication over TCP); the URL
# names the database `qorvin_test`, created empty. Durability is switched off: the cluster lives
# for one test run. The server refuses to run as root, so as root the cluster belongs to the
# `postgres` OS user (created by Debian's postgresql package) and runs through runuser; as any
# other user it runs as that user. The binaries come from PG_BIN when set, else from the newest
# /usr/lib/postgresql/*/bin. Every wait is bounded (pg_ctl -t). Exit status 1 on any failure,
# with the reason (and the server's log, when there is one) on stderr.
set -euo pipefail

die() {
  echo "pg-cluster: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] || usage
marker=.qorvin-pg-cluster

find_bin() {
  if [ -n "${PG_BIN:-}" ]; then
    [ -x "$PG_BIN/initdb" ] || die "PG_BIN=$PG_BIN holds no initdb"
    echo "$PG_BIN"
    return
  fi
  local found
  found=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
  [ -n "$found" ] && [ -x "$found/initdb" ] ||
    die "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (install the postgresql package)"
  echo "$found"
}

# Runs a command as the cluster's owner. As root, from / : the caller's folder (say /root/...)
# may be closed to `postgres`, and PostgreSQL's programs complain when they cannot enter it. Every
# path handed to them is absolute.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

# A TCP port on 127.0.0.1 that nothing listens on right now (a race with another program is
# handled by the caller, which tries again).
free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$((20000 + RANDOM % 40000))
    tries=$((tries + 1))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  die "no free TCP port found on 127.0.0.1"
}

start() {
  local bin data port password url attempt
  bin=$(find_bin)
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || die "no 'postgres' OS user (install the postgresql package)"
  fi
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    die "$dir exists and is not empty"
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Unix socket paths are limited to 107 bytes.
  [ ${#dir} -le 80 ] || die "path too long for the cluster's socket: $dir"
  touch "$dir/$marker"
  chmod 700 "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$dir" "$dir/$marker"
  fi
  as_owner test -w "$dir" || die "$dir is not writable by the cluster's owner (a parent folder may be closed to it)"
  data=$dir/data
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077 && printf '%s\n' "$password" >"$dir/pwfile")
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir/pwfile"; fi
  as_owner "$bin/initdb" -D "$data" -U postgres --pwfile="$dir/pwfile" -E UTF8 --locale=C.UTF-8 \
    --auth-local=peer --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  rm -f "$dir/pwfile"

  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$dir/postgresql.test.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir/postgresql.test.conf"; fi
    if ! grep -q "postgresql.test.conf" "$data/postgresql.conf"; then
      echo "include '$dir/postgresql.test.conf'" | as_owner tee -a "$data/postgresql.conf" >/dev/null
    fi
    if as_owner "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null 2>&1; then
      break
    fi
    # A port taken between the check and the start: try another one.
    if [ $attempt -eq 5 ] || ! grep -qi "could not bind\|address already in use" "$dir/server.log"; then
      cat "$dir/server.log" >&2 2>/dev/null || true
      die "the cluster in $dir did not start"
    fi
  done

  as_owner "$bin/createdb" -h "$dir" -p "$port" -U postgres qorvin_test ||
    die "cannot create the database qorvin_test"
  url="postgresql://postgres:$password@127.0.0.1:$port/qorvin_test"
  (umask 077 && printf '%s\n' "$url" >"$dir/url")
  echo "$url"
}

stop() {
  local bin
  [ -d "$dir" ] || return 0
  dir=$(cd "$dir" && pwd)
  # Only a folder this script made is ever deleted (or one left empty by a failed start).
  if [ ! -f "$dir/$marker" ]; then
    rmdir "$dir" 2>/dev/null || die "$dir holds no cluster made by this script; left as it is"
    return 0
  fi
  bin=$(find_bin)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1 ||
      die "the cluster in $dir did not stop"
  fi
  rm -rf "$dir"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
