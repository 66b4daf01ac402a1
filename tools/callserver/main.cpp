// callserver: command-line front end of the call-server simulator.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>

#include "commands.h"
#include "server.h"

using namespace callserver;

namespace {

// Set by the signal handler and tested by both loops in main: the one that reads commands and the
// one that only waits.
std::atomic<bool> g_stop{false};
// Points at main's Server from the moment it has started until just before it is stopped. The
// handler tests it for null, so a signal outside that span only sets g_stop.
Server* g_server = nullptr;

void on_signal(int) {
  g_stop = true;
  if (g_server) g_server->interrupt();  // an atomic store only
}

int usage_error(const std::string& msg) {
  std::fprintf(stderr, "callserver: %s (try --help)\n", msg.c_str());
  return 2;
}

// Both ends of the range are accepted. v is already overwritten when the range test fails, so
// callers use it only after a true result.
bool number_arg(const std::string& s, long lo, long hi, long& v) { return parse_number(s, v) && v >= lo && v <= hi; }

// What the command line gives.
struct Options {
  // The refusal text is kept as typed, because the names it may hold depend on the variant, and
  // --variant may come later on the command line. main resolves it after the last option.
  Config cfg;
  std::string script, refuse;
  bool have_refuse = false;
};

// An option that takes a value answers "" or what is wrong with the value.
using ValueOption = std::string (*)(Options& o, const std::string& val);

// A number in [lo, hi] stored in a field of the configuration.
template <auto Field, long Lo, long Hi>
std::string number_option(Options& o, const std::string& val) {
  long n = 0;
  // The range itself is the error text: "--ttl 70000" ends as "--ttl 0-65535". The cast below is
  // unchecked, so Lo and Hi must fit the type of the field.
  if (!number_arg(val, Lo, Hi, n)) return std::to_string(Lo) + "-" + std::to_string(Hi);
  o.cfg.*Field = static_cast<std::remove_reference_t<decltype(o.cfg.*Field)>>(n);
  return "";
}

struct OptionRow {
  const char* name;
  ValueOption set;
};

// An option with a value needs only a row here; options without one are matched in main before
// this table is searched. The lambdas capture nothing, which is what lets them convert to plain
// function pointers.
const OptionRow kValueOptions[] = {
    {"--variant",
     [](Options& o, const std::string& v) -> std::string {
       if (v == "kp" || v == "KP") o.cfg.variant = Variant::KP;
       else if (v == "hbs" || v == "HBS") o.cfg.variant = Variant::HBS;
       else return "kp|hbs";
       return "";
     }},
    {"--listen",
     [](Options& o, const std::string& v) -> std::string {
       // Shares one list with --slots, so the order on the command line decides the slot numbers.
       // The addresses are checked later, in Server::start.
       o.cfg.slots.push_back(v);
       return "";
     }},
    {"--slots",
     [](Options& o, const std::string& v) -> std::string {
       for (size_t p = 0; p <= v.size();) {
         size_t c = v.find(',', p);
         if (c == std::string::npos) c = v.size();
         if (c > p) o.cfg.slots.push_back(v.substr(p, c - p));
         p = c + 1;
       }
       return "";
     }},
    {"--port", number_option<&Config::port, 0, 65535>},
    {"--media-port",
     [](Options& o, const std::string& v) -> std::string {
       long n = 0;
       // An empty optional means no media socket at all, while 0 leaves the choice of port to the
       // kernel.
       if (v == "off") o.cfg.media_port.reset();
       else if (number_arg(v, 0, 65535, n)) o.cfg.media_port = static_cast<uint16_t>(n);
       else return "0-65535|off";
       return "";
     }},
    {"--phone-port", number_option<&Config::phone_port, 1, 65535>},
    {"--refuse",
     [](Options& o, const std::string& v) -> std::string {
       o.refuse = v;
       o.have_refuse = true;
       return "";
     }},
    {"--upgrade",
     [](Options& o, const std::string& v) -> std::string {
       uint32_t a = 0;
       if (!parse_ipv4(v, a)) return "ADDR";
       // Checked at once, so --any-address has to stand earlier on the command line for an outside
       // address to pass. The leading "refused" makes main print the text without the option name.
       if (!allowed_address(a)) return "refused: upgrade server " + v + " is outside 127.0.0.0/8";
       o.cfg.upgrade = a;
       return "";
     }},
    {"--ttl", number_option<&Config::ttl, 0, 65535>},
    {"--limit", number_option<&Config::limit, 0, 255>},
    {"--link-status", number_option<&Config::link_status, 0, 255>},
    {"--alt",
     [](Options& o, const std::string& v) -> std::string {
       o.cfg.alt = v;
       return "";
     }},
    {"--lpm-base", number_option<&Config::lpm_base, 1, 0xFF00>},
    {"--link-echo", number_option<&Config::link_echo, 0, 255>},
    {"--place-mode", number_option<&Config::place_mode, 0, 255>},
    {"--script",
     [](Options& o, const std::string& v) -> std::string {
       o.script = v;
       return "";
     }},
    {"--timeout",
     [](Options& o, const std::string& v) -> std::string {
       char* end = nullptr;
       o.cfg.expect_timeout = std::strtod(v.c_str(), &end);
       // strtod leaves end at the first character it could not use, so "2.5" passes and "5s" is
       // turned down.
       return *end || o.cfg.expect_timeout < 0 ? "SECONDS" : "";
     }},
};

const ValueOption* value_option(const std::string& name) {
  for (const OptionRow& r : kValueOptions)
    if (name == r.name) return &r.set;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i], val;
    bool inline_val = false;
    // Splits "--ttl=5" at the first "=", so a value may itself contain "=". Without one, the value
    // is the next argument, taken as it stands; that is how "--script -" works.
    if (auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      val = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
      inline_val = true;
    }
    if (opt == "--help" || opt == "-h") {
      std::fputs(help_text(), stdout);
      return 0;
    }
    if (opt == "--silent" || opt == "--srtp") {
      (opt == "--silent" ? o.cfg.silent : o.cfg.srtp) = true;
      continue;
    }
    if (opt == "--any-address") {
      if (!allow_any_address())
        return usage_error("refused: --any-address only in a network namespace of its own (scripts/bench)");
      continue;
    }
    const ValueOption* set = value_option(opt);
    if (!set) return usage_error("unknown option " + opt);
    if (!inline_val) {
      if (i + 1 >= argc) return usage_error(opt + " needs a value");
      val = argv[++i];
    }
    std::string bad = (*set)(o, val);
    if (!bad.empty()) return usage_error(bad.rfind("refused", 0) == 0 ? bad : opt + " " + bad);
  }
  // Done after the loop, so that --refuse and --variant may come in either order.
  if (o.have_refuse && !parse_refusal(o.cfg.variant, o.refuse, o.cfg.refuse))
    return usage_error("--refuse: unknown result \"" + o.refuse + "\" for this variant");
  Config& cfg = o.cfg;
  const std::string& script = o.script;

  // Called from the receive thread as well as from this one, with Server::log holding its output
  // lock. Flushing after each line lets a reader on a pipe follow along.
  Server server(cfg, [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    if (line.empty() || line.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  std::string err;
  if (!server.start(err)) {
    std::fprintf(stderr, "callserver: %s\n", err.c_str());
    return 2;
  }
  // Set before the handlers are installed, so the first signal they catch already finds the
  // server.
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a blocked read of the commands returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int rc = 0;
  if (!script.empty()) {
    // Standard input read this way counts as a script: run_script's result becomes the exit code.
    // Without --script a failing command is only reported and the code stays 0.
    if (script == "-") {
      rc = server.run_script(std::cin, "stdin");
    } else {
      std::ifstream in(script);
      if (!in) {
        std::fprintf(stderr, "callserver: cannot read %s\n", script.c_str());
        rc = 2;
      } else {
        rc = server.run_script(in, script);
      }
    }
  } else {
    std::string line;
    bool quit = false;
    while (!g_stop && std::getline(std::cin, line)) {
      ExecResult r = server.execute(line);
      if (r.status == ExecStatus::QUIT) {
        quit = true;
        break;
      }
      if (r.status != ExecStatus::OK) std::printf("-- error: %s\n", r.message.c_str()), std::fflush(stdout);
    }
    // Without more commands the server goes on answering until it is stopped.
    if (!quit && !g_stop) {
      std::printf("-- end of commands; serving until interrupted\n");
      std::fflush(stdout);
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Cleared before the shutdown, so a late signal no longer reaches into a server that is being
  // stopped.
  g_server = nullptr;
  server.stop();
  return rc;
}
