#!/usr/bin/env bash
# A standby promoted under load: every acknowledged write is there exactly once.
#
#   pg_promotion.sh QORVIN QORVIN_SERVER SOURCE_DIR
#
# A primary (scripts/pg-cluster.sh) and a synchronous standby made from it with
# `pg_basebackup -R`, both on loopback ports chosen at run time. qorvin-server runs on a
# multi-host --db URL with target_session_attrs=read-write; a writer inserts rows one call of
# the CLI at a time. Once some are acknowledged the primary is stopped (immediate, as a crash)
# and the standby promoted while the writer goes on; once more rows are acknowledged on the new
# primary, the table is read there: every row whose call succeeded is present exactly once, and
# no row is present twice. Exit status 77 (skipped) without PostgreSQL's server programs or with
# QORVIN_NO_POSTGRES=1. Every wait is bounded.
set -euo pipefail
qorvin=$1
server=$2
source_dir=$3

skip() {
  echo "pg_promotion: SKIPPED: $*"
  exit 77
}
fail() {
  echo "pg_promotion: FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

[ "${QORVIN_NO_POSTGRES:-}" = 1 ] && skip "QORVIN_NO_POSTGRES=1"
bin=${PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)}
[ -n "$bin" ] && [ -x "$bin/pg_basebackup" ] && [ -x "$bin/psql" ] ||
  skip "no PostgreSQL server programs (/usr/lib/postgresql/*/bin)"
export PG_BIN=$bin
if [ "$(id -u)" -eq 0 ]; then id postgres >/dev/null 2>&1 || skip "no 'postgres' OS user"; fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

primary=$(mktemp -d /tmp/qorvin-pgp.XXXXXX)
standby=$(mktemp -d /tmp/qorvin-pgs.XXXXXX)
work=$(mktemp -d /tmp/qorvin-promo.XXXXXX)
server_pid=""
writer_pid=""
cleanup() {
  if [ -n "$writer_pid" ]; then
    touch "$work/stop"
    kill "$writer_pid" 2>/dev/null || true
    wait "$writer_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -f "$standby/data/postmaster.pid" ]; then
    as_owner "$bin/pg_ctl" -D "$standby/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$standby"
  "$source_dir/scripts/pg-cluster.sh" stop "$primary" || true
  rm -rf "$work"
}
trap cleanup EXIT
rmdir "$primary" # pg-cluster.sh makes it

# Bounded polling: up to $1 tenths of a second until the command succeeds.
wait_until() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

step "primary"
url=$("$source_dir/scripts/pg-cluster.sh" start "$primary") || fail "the primary did not start"
password=$(sed -E 's|^postgresql://postgres:([^@]*)@.*|\1|' <<<"$url")
port1=$(sed -E 's|.*@127\.0\.0\.1:([0-9]+)/.*|\1|' <<<"$url")
sql() { # PORT SQL: one query's rows, unaligned
  PGPASSWORD=$password PGCONNECT_TIMEOUT=5 "$bin/psql" -X -q -h 127.0.0.1 -p "$1" -U postgres \
    -d qorvin_test -At -v ON_ERROR_STOP=1 -c "$2"
}
sql "$port1" "create table acked (id integer not null, note text)" >/dev/null ||
  fail "cannot create the table on the primary"

step "standby (pg_basebackup -R)"
if [ "$(id -u)" -eq 0 ]; then chown postgres: "$standby"; fi
chmod 700 "$standby"
as_owner env PGPASSWORD="$password" "$bin/pg_basebackup" -h 127.0.0.1 -p "$port1" -U postgres \
  -D "$standby/data" -R -X stream -c fast >"$work/basebackup.log" 2>&1 ||
  { cat "$work/basebackup.log" >&2; fail "pg_basebackup"; }
started=""
for attempt in 1 2 3 4 5; do
  port2=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port2") 2>/dev/null && continue # taken
  # After the primary's settings (copied with the data): its own port and socket, and no
  # synchronous standby of its own once promoted.
  printf "port = %s\nunix_socket_directories = '%s'\nsynchronous_standby_names = ''\n" \
    "$port2" "$standby" | as_owner tee -a "$standby/data/postgresql.conf" >/dev/null
  if as_owner "$bin/pg_ctl" -D "$standby/data" -l "$standby/server.log" -w -t 60 start \
    >/dev/null 2>&1; then
    started=1
    break
  fi
  grep -qi "could not bind\|address already in use" "$standby/server.log" ||
    { cat "$standby/server.log" >&2; fail "the standby did not start"; }
done
[ -n "$started" ] || fail "no free port for the standby"
[ "$(sql "$port2" "select pg_is_in_recovery()")" = t ] || fail "the standby is not in recovery"

step "synchronous replication"
# The test cluster commits asynchronously (scripts/pg-cluster.sh); here a commit waits for the
# standby to have it.
printf "synchronous_commit = on\nsynchronous_standby_names = '*'\n" |
  as_owner tee -a "$primary/data/postgresql.conf" >/dev/null
as_owner "$bin/pg_ctl" -D "$primary/data" reload >/dev/null
sync_state() { [ "$(sql "$port1" "select sync_state from pg_stat_replication")" = sync ]; }
wait_until 600 sync_state || fail "the standby did not become synchronous"
[ "$(sql "$port1" "show synchronous_commit")" = on ] || fail "synchronous_commit is not on"

step "qorvin-server on both hosts"
db="postgresql://postgres:$password@127.0.0.1:$port1,127.0.0.1:$port2/qorvin_test"
db+="?target_session_attrs=read-write&connect_timeout=5"
"$server" --db "$db" --http-port -1 --udp-port -1 --tcp-port 0 --pool-size 2 \
  >"$work/ports" 2>"$work/server.log" &
server_pid=$!
listening() { grep -q 'listening' "$work/ports"; }
wait_until 300 listening || { cat "$work/server.log" >&2; fail "qorvin-server did not start"; }
tcp=$(sed -E 's/.* tcp=([0-9]+).*/\1/' "$work/ports")

# The writer: one insert per call of the CLI; "ID ok" when the call was acknowledged, "ID failed
# STATUS" when not (its outcome unknown). Stops when told, or after 3000 calls.
: >"$work/writes"
(
  for ((id = 1; id <= 3000; id++)); do
    [ -e "$work/stop" ] && break
    if "$qorvin" --connect "t://127.0.0.1:$tcp" --connect-timeout 5 --call-timeout 30 \
      exec-sql "insert into acked (id, note) values ($id, 'row $id')" >/dev/null 2>>"$work/writer.err"; then
      echo "$id ok" >>"$work/writes"
    else
      echo "$id failed $?" >>"$work/writes"
    fi
  done
) &
writer_pid=$!
acked() { grep -c ' ok$' "$work/writes" || true; }
at_least() { [ "$(acked)" -ge "$1" ]; }

wait_until 1200 at_least 40 || fail "the writer got no 40 acknowledged inserts: $(tail -3 "$work/writer.err")"
step "primary stopped, standby promoted ($(acked) inserts acknowledged so far)"
as_owner "$bin/pg_ctl" -D "$primary/data" -m immediate -w -t 30 stop >/dev/null ||
  fail "the primary did not stop"
as_owner "$bin/pg_ctl" -D "$standby/data" -w -t 60 promote >/dev/null || fail "pg_ctl promote"
before=$(acked)
wait_until 1200 at_least $((before + 40)) ||
  fail "no 40 acknowledged inserts after the promotion: $(tail -3 "$work/writer.err")"
touch "$work/stop"
wait_until 600 eval '! kill -0 $writer_pid 2>/dev/null' || fail "the writer did not stop"
wait "$writer_pid" || true
writer_pid=""

step "every acknowledged insert, exactly once"
sql "$port2" "select id, count(*) from acked group by id order by id" >"$work/rows" ||
  fail "cannot read the table on the new primary"
failed_calls=$(grep -c ' failed ' "$work/writes" || true)
awk -v rows="$work/rows" '
  BEGIN { FS = "|"; while ((getline line < rows) > 0) { split(line, f, "|"); n[f[1]] = f[2] } FS = " " }
  $2 == "ok" && n[$1] != 1 { printf "acknowledged insert %s is there %d times\n", $1, n[$1] + 0; bad = 1 }
  $2 == "failed" && n[$1] > 1 { printf "unacknowledged insert %s is there %d times\n", $1, n[$1]; bad = 1 }
  { seen[$1] = 1 }
  END { for (id in n) if (!(id in seen)) { printf "row %s was never written\n", id; bad = 1 }
        exit bad }' "$work/writes" || fail "the table does not hold what was acknowledged"
echo "pg_promotion: $(acked) acknowledged inserts all there once; $failed_calls calls failed at the switch"
