#include "server/app/Options.h"

#include <cstdint>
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
(a transport that is off shows "off"). One line per request goes to stderr. SIGINT or SIGTERM
stops it: requests in progress finish, then every socket closes.

Database:
  --db TARGET             SQLite file, ":memory:" (default), or
                          postgresql://user:password@host:port/database
  --schema FILE           run this batch (host SQL dialect) once before serving
  --procedures DIR        folder of procedure scripts NAME.sql (see docs/server.md)
  --pool-size N           database sessions per service, 1..1000 (default 8)
  --statement-timeout S   longest run of one statement in seconds, 0 = none (default 300)
  --max-rows N            rows of one result set (default 1000000)
  --max-result-bytes N    approximate bytes of one result set (default 268435456)

Network:
  --bind ADDRESS          address to listen on (default 127.0.0.1)
  --http-port N           HTTP port (default 8099); 0 = any free port, -1 = off
  --tcp-port N            TCP port (default 8090); 0 = any free port, -1 = off
  --udp-port N            UDP port (default 8090); 0 = any free port, -1 = off
  --max-request BYTES     largest request accepted (default 67108864)
  --idle-timeout S        close a connection without a complete request after S seconds
                          (default 60)
  --max-connections N     TCP and HTTP connections served at once (default 512)
  --threads N             worker threads running requests (default 16)

Behaviour:
  --admin                 allow the ControlService operations that change the server
                          (SetDBConnInfo, Restart, SetServicePoolSize, ClearServicePool)
  --codeset NAME          code set of 8-bit text on the wire (default: the locale's)
  --no-compression        never compress replies (default: replies of 4096 bytes and more)
  --quiet                 no request log
  --help                  this text
)";
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    auto port = [&] { return int(Number(a, value(), -1, 65535)); };
    if (a == "--help" || a == "-h") {
      c.help = true;
    } else if (a == "--db") {
      c.config.database = value();
    } else if (a == "--schema") {
      c.schemaFile = value();
    } else if (a == "--procedures") {
      c.config.proceduresFolder = value();
    } else if (a == "--pool-size") {
      c.config.poolSize = int(Number(a, value(), 1, 1000));
    } else if (a == "--statement-timeout") {
      c.config.databaseOptions.statementTimeoutSeconds = int(Number(a, value(), 0, kMaxInt / 1000));
    } else if (a == "--max-rows") {
      c.config.batch.limits.maxRows = Number(a, value(), 1, kMaxInt);
    } else if (a == "--max-result-bytes") {
      c.config.batch.limits.maxBytes = Number(a, value(), 1024, int64_t(1) << 40);
    } else if (a == "--bind") {
      c.net.bindAddress = value();
    } else if (a == "--http-port") {
      c.net.httpPort = port();
    } else if (a == "--tcp-port") {
      c.net.tcpPort = port();
    } else if (a == "--udp-port") {
      c.net.udpPort = port();
    } else if (a == "--max-request") {
      c.net.maxRequestBytes = size_t(Number(a, value(), 64, int64_t(1) << 32));
    } else if (a == "--idle-timeout") {
      c.net.idleTimeout = std::chrono::seconds(Number(a, value(), 1, 86400));
    } else if (a == "--max-connections") {
      c.net.maxConnections = int(Number(a, value(), 1, 100000));
    } else if (a == "--threads") {
      c.net.workerThreads = int(Number(a, value(), 1, 1024));
    } else if (a == "--admin") {
      c.config.admin = true;
    } else if (a == "--codeset") {
      c.codeSet = value();
    } else if (a == "--no-compression") {
      c.config.compressReplies = false;
    } else if (a == "--quiet") {
      c.quiet = true;
    } else {
      throw std::invalid_argument("unknown option \"" + a + "\" (see --help)");
    }
  }
  if (c.net.httpPort < 0 && c.net.tcpPort < 0 && c.net.udpPort < 0)
    throw std::invalid_argument("every transport is off; enable at least one port");
  return c;
}

}  // namespace qorvin::server
