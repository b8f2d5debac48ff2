#include "server/app/Options.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace qorvin::server {
namespace {

int64_t Number(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  size_t used = 0;
  int64_t v = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty())
    throw std::invalid_argument(option + " needs a number, not \"" + text + "\"");
  if (v < low || v > high)
    throw std::invalid_argument(option + " must lie between " + std::to_string(low) + " and " +
                                std::to_string(high));
  return v;
}

}  // namespace

const char* HelpText() {
  return R"(Usage: qorvin-server [options]

Serves ControlService, ExecSqlService and TableProcService over HTTP (POST /Bin), TCP frames
and UDP datagrams at once, on SQLite or PostgreSQL. On start it prints one line on stdout:
  qorvin-server listening address=127.0.0.1 http=8099 tcp=8090 udp=8090
(a transport that is off shows "off"; several --bind addresses are listed with commas,
address=127.0.0.1,::1). One line per request goes to stderr. SIGINT or SIGTERM
stops it: requests in progress finish, then every socket closes. GET /metrics on the HTTP port
answers with the server's metrics in the Prometheus text format.

Database:
  --db TARGET             SQLite file, ":memory:" (default), or
                          postgresql://user:password@host:port/database
  --schema FILE           run this batch (host SQL dialect) once before serving
  --procedures DIR        folder of procedure scripts NAME.sql (see docs/server.md)
  --pool-size N           database sessions per service, 1..1000 (default 8)
  --statement-timeout S   longest run of one statement in seconds, 0 = none (default 300)
  --max-rows N            rows of one result set, 0 = no limit (default 0)
  --max-result-bytes N    approximate bytes of one result set (default 2147483648)
  --max-upload-memory N   bytes the rows of the uploads in progress may hold together
                          (default 1073741824); an upload past it is refused

Network:
  --bind ADDRESS[,...]    address to listen on (default 127.0.0.1): an IPv4 or IPv6 literal
                          or a host name; give it several times (or a list) to listen on
                          several addresses, each with every transport on the same ports
  --http-port N           HTTP port (default 8099); 0 = any free port, -1 = off
  --tcp-port N            TCP port (default 8090); 0 = any free port, -1 = off
  --udp-port N            UDP port (default 8090); 0 = any free port, -1 = off
  --max-request BYTES     largest request accepted (default 67108864)
  --idle-timeout S        close a connection without a complete request after S seconds
                          (default 60)
  --max-connections N     TCP and HTTP connections served at once (default 512)
  --max-requests-per-address N
                          requests one client address may have running at once, over all
                          transports (default 64; 0 = no limit); more are refused at once
                          with "Too many requests from ADDRESS already"
  --allow CIDR[,CIDR...]  serve only clients from these networks ("10.1.0.0/16,::1"; an
                          address alone is that address); others are closed at accept (TCP,
                          HTTP) or ignored (UDP) before anything is read (default: all)
  --allow-http LIST, --allow-tcp LIST, --allow-udp LIST
                          the same for one transport, in place of --allow
  --users FILE            HTTP needs the credentials of a user of FILE (HTTP Basic, checked
                          against the salted slow hashes that "qorvin-server passwd FILE
                          USER" writes); without them a request gets 401
  --tls-cert FILE         serve the HTTP port as HTTPS (TLS 1.2 and later) with this PEM
                          certificate chain (the server's certificate first)
  --tls-key FILE          the PEM private key of --tls-cert (both or neither); SIGHUP reads
                          both again for new connections (open ones keep theirs)
  --threads N             worker threads running requests (default 16)
  --worker-linger US      how long a worker that sent a TCP reply waits on that connection
                          for its next request, to run it at once (microseconds, default
                          1000; 0: never)

Behaviour:
  --admin                 allow the ControlService operations that change the server
                          (SetDBConnInfo, Restart, SetServicePoolSize, ClearServicePool)
  --codeset NAME          code set of 8-bit text on the wire (default: the locale's)
  --no-compression        never compress replies (default: replies of 4096 bytes and more)
  --reply-compression L   zlib level of compressed replies: 1..9, or auto (default: zlib's
                          default level, but 1 for a reply that is mostly a dataset blob,
                          which is compressed already)
  --log-format FORMAT     request log as text (default) or json (one object per line)
  --log-file FILE         append the request log to FILE (default: standard error)
  --quiet                 no request log

Configuration:
  --config FILE           read options from FILE first, one "name = value" per line with
                          the names above without "--" (switches take true or false);
                          the command line wins over the file
  --check-config          check the options, the configuration file, the procedures folder,
                          the log file and the database (opened, schema not run), then stop:
                          status 0 when all is well, 1 with the reason otherwise
  --help                  this text
  --version               the program's version

Every option takes its value as the next argument or after '=' (--db=/var/lib/x.db).
"qorvin-server passwd FILE USER" sets USER's password in the users file FILE (read from the
terminal, twice, or from one line of standard input).
SIGHUP reads the configuration again and reopens the log file; SIGUSR1 reopens the log file.
)";
}

std::string VersionText() {
#ifdef QORVIN_VERSION_TEXT
  return std::string("qorvin-server ") + QORVIN_VERSION_TEXT;
#else
  return "qorvin-server (version unknown)";
#endif
}

namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A bind value: one address or a comma-separated list of them, each added once.
void AddBindAddresses(CommandLine& c, const std::string& label, const std::string& value) {
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    const std::string address = Trim(value.substr(from, comma - from));
    if (address.empty())
      throw std::invalid_argument(label + " needs an address, not \"" + value + "\"");
    for (const std::string& known : c.bind)
      if (known == address) throw std::invalid_argument(label + ": " + address + " is given twice");
    c.bind.push_back(address);
    if (comma == std::string::npos) return;
    from = comma + 1;
  }
}

// One option. `apply` takes the value of an option with one (`label` names the option in
// messages); `set` turns a switch on or off.
struct OptionDef {
  const char* name;  // without "--"
  void (*apply)(CommandLine& c, const std::string& label, const std::string& value);
  void (*set)(CommandLine& c, bool on);
};

int PortNumber(const std::string& label, const std::string& value) {
  return int(Number(label, value, -1, 65535));
}

const std::vector<OptionDef>& Options() {
  using S = const std::string&;
  static const std::vector<OptionDef> kOptions = {
      {"db", [](CommandLine& c, S, S v) { c.config.database = v; }, nullptr},
      {"schema", [](CommandLine& c, S, S v) { c.schemaFile = v; }, nullptr},
      {"procedures", [](CommandLine& c, S, S v) { c.config.proceduresFolder = v; }, nullptr},
      {"pool-size",
       [](CommandLine& c, S o, S v) { c.config.poolSize = int(Number(o, v, 1, 1000)); }, nullptr},
      {"statement-timeout",
       [](CommandLine& c, S o, S v) {
         c.config.databaseOptions.statementTimeoutSeconds = int(Number(o, v, 0, kMaxInt / 1000));
       },
       nullptr},
      {"max-rows",
       [](CommandLine& c, S o, S v) {
         const int64_t rows = Number(o, v, 0, kMaxInt);
         c.config.batch.limits.maxRows = rows == 0 ? kNoRowLimit : rows;
       },
       nullptr},
      {"max-result-bytes",
       [](CommandLine& c, S o, S v) {
         c.config.batch.limits.maxBytes = Number(o, v, 1024, int64_t(1) << 40);
       },
       nullptr},
      {"max-upload-memory",
       [](CommandLine& c, S o, S v) {
         c.config.maxUploadMemory = Number(o, v, int64_t(1) << 20, int64_t(1) << 40);
       },
       nullptr},
      {"bind", [](CommandLine& c, S o, S v) { AddBindAddresses(c, o, v); }, nullptr},
      {"http-port", [](CommandLine& c, S o, S v) { c.net.httpPort = PortNumber(o, v); }, nullptr},
      {"tcp-port", [](CommandLine& c, S o, S v) { c.net.tcpPort = PortNumber(o, v); }, nullptr},
      {"udp-port", [](CommandLine& c, S o, S v) { c.net.udpPort = PortNumber(o, v); }, nullptr},
      {"max-request",
       [](CommandLine& c, S o, S v) {
         c.net.maxRequestBytes = size_t(Number(o, v, 64, int64_t(1) << 32));
       },
       nullptr},
      {"idle-timeout",
       [](CommandLine& c, S o, S v) {
         c.net.idleTimeout = std::chrono::seconds(Number(o, v, 1, 86400));
       },
       nullptr},
      {"max-connections",
       [](CommandLine& c, S o, S v) { c.net.maxConnections = int(Number(o, v, 1, 100000)); },
       nullptr},
      {"max-requests-per-address",
       [](CommandLine& c, S o, S v) { c.net.maxRequestsPerAddress = int(Number(o, v, 0, 100000)); },
       nullptr},
      {"allow", [](CommandLine& c, S, S v) { c.allow = v; }, nullptr},
      {"users", [](CommandLine& c, S, S v) { c.usersFile = v; }, nullptr},
      {"tls-cert", [](CommandLine& c, S, S v) { c.tlsCert = v; }, nullptr},
      {"tls-key", [](CommandLine& c, S, S v) { c.tlsKey = v; }, nullptr},
      {"allow-http", [](CommandLine& c, S, S v) { c.allowHttp = v; }, nullptr},
      {"allow-tcp", [](CommandLine& c, S, S v) { c.allowTcp = v; }, nullptr},
      {"allow-udp", [](CommandLine& c, S, S v) { c.allowUdp = v; }, nullptr},
      {"threads",
       [](CommandLine& c, S o, S v) { c.net.workerThreads = int(Number(o, v, 1, 1024)); }, nullptr},
      {"worker-linger",
       [](CommandLine& c, S o, S v) {
         c.net.workerLinger = std::chrono::microseconds(Number(o, v, 0, 100000));
       },
       nullptr},
      {"admin", nullptr, [](CommandLine& c, bool on) { c.config.admin = on; }},
      {"codeset", [](CommandLine& c, S, S v) { c.codeSet = v; }, nullptr},
      {"no-compression", nullptr, [](CommandLine& c, bool on) { c.config.compressReplies = !on; }},
      {"reply-compression",
       [](CommandLine& c, S o, S v) {
         c.config.replyCompressionLevel =
             v == "auto" ? ServerConfig::kReplyLevelAuto : int(Number(o, v, 1, 9));
       },
       nullptr},
      {"log-format",
       [](CommandLine& c, S o, S v) {
         if (v == "text") {
           c.logFormat = LogFormat::Text;
         } else if (v == "json") {
           c.logFormat = LogFormat::Json;
         } else {
           throw std::invalid_argument(o + " must be text or json, not \"" + v + "\"");
         }
       },
       nullptr},
      {"log-file", [](CommandLine& c, S, S v) { c.logFile = v; }, nullptr},
      {"quiet", nullptr, [](CommandLine& c, bool on) { c.quiet = on; }},
  };
  return kOptions;
}

const OptionDef* FindOption(const std::string& name) {
  for (const OptionDef& o : Options())
    if (name == o.name) return &o;
  return nullptr;
}

bool SwitchValue(const std::string& label, const std::string& v) {
  if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
  if (v == "false" || v == "no" || v == "off" || v == "0") return false;
  throw std::invalid_argument(label + " must be true or false, not \"" + v + "\"");
}

// The configuration file into `c` (format: Options.h).
void ReadConfigFile(const std::string& path, CommandLine& c) {
  std::ifstream in(path);
  if (!in) throw std::invalid_argument("cannot read the configuration file " + path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw std::invalid_argument(where + "expected \"name = value\", not \"" + line + "\"");
    const std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    const OptionDef* o = FindOption(name);
    if (o == nullptr) throw std::invalid_argument(where + "unknown option \"" + name + "\"");
    const std::string label = where + name;
    if (o->set != nullptr) {
      o->set(c, SwitchValue(label, value));
    } else {
      o->apply(c, label, value);
    }
  }
  if (in.bad()) throw std::invalid_argument("cannot read the configuration file " + path);
  c.configFile = path;
}

}  // namespace

std::vector<std::string> ConfigOptionNames() {
  std::vector<std::string> names;
  for (const OptionDef& o : Options()) names.push_back(o.name);
  return names;
}

namespace {

// The arguments with every "--name=value" split in two ("--name", "value"); a switch's value is
// marked by a leading '=' ("--admin", "=false") so that it is not taken for an argument.
std::vector<std::string> SplitValues(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  for (const std::string& a : given) {
    const size_t eq = a.find('=');
    if (a.rfind("--", 0) != 0 || eq == std::string::npos) {
      args.push_back(a);
      continue;
    }
    const std::string name = a.substr(0, eq);
    const OptionDef* o = FindOption(name.substr(2));
    args.push_back(name);
    args.push_back((o != nullptr && o->set != nullptr ? "=" : "") + a.substr(eq + 1));
  }
  return args;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& given) {
  const std::vector<std::string> args = SplitValues(given);
  CommandLine c;
  // The file first, wherever --config stands, so that every option given here wins over it.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") break;  // help needs no file
    if (args[i] != "--config") {
      const OptionDef* o = args[i].rfind("--", 0) == 0 ? FindOption(args[i].substr(2)) : nullptr;
      if (o != nullptr && o->apply != nullptr) ++i;  // its value is no option
      continue;
    }
    if (i + 1 >= args.size()) throw std::invalid_argument("--config needs a value");
    if (!c.configFile.empty()) throw std::invalid_argument("--config may be given once");
    ReadConfigFile(args[++i], c);
  }
  // The file's addresses, unless the command line names its own.
  const std::vector<std::string> fileBind = std::move(c.bind);
  c.bind.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      c.help = true;
      continue;
    }
    if (a == "--config") {
      ++i;
      continue;
    }
    if (a == "--version") {
      c.version = true;
      continue;
    }
    if (a == "--check-config") {
      c.checkConfig = true;
      continue;
    }
    const OptionDef* o = a.rfind("--", 0) == 0 ? FindOption(a.substr(2)) : nullptr;
    if (o == nullptr) throw std::invalid_argument("unknown option \"" + a + "\" (see --help)");
    if (o->set != nullptr) {
      const bool valued = i + 1 < args.size() && args[i + 1].rfind("=", 0) == 0;
      o->set(c, valued ? SwitchValue(a, args[++i].substr(1)) : true);
    } else {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      o->apply(c, a, args[++i]);
    }
  }
  if (c.bind.empty()) c.bind = fileBind;
  if (!c.bind.empty()) c.net.bindAddresses = c.bind;
  // Each transport's list: its own when given, else the common one.
  auto list = [](const std::string& label, const std::string& own, const std::string& common) {
    try {
      return AllowList::Parse(own.empty() ? common : own);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument((own.empty() ? std::string("--allow") : label) + ": " + e.what());
    }
  };
  c.net.allowHttp = list("--allow-http", c.allowHttp, c.allow);
  c.net.allowTcp = list("--allow-tcp", c.allowTcp, c.allow);
  c.net.allowUdp = list("--allow-udp", c.allowUdp, c.allow);
  if (c.tlsCert.empty() != c.tlsKey.empty())
    throw std::invalid_argument(c.tlsCert.empty() ? "--tls-key needs --tls-cert"
                                                  : "--tls-cert needs --tls-key");
  if (!c.help && !c.version && c.net.httpPort < 0 && c.net.tcpPort < 0 && c.net.udpPort < 0)
    throw std::invalid_argument("every transport is off; enable at least one port");
  return c;
}

}  // namespace qorvin::server
