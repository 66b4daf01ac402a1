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

#include "commands.h"
#include "server.h"

using namespace callserver;

namespace {

// Written by the signal handler and polled by both waiting loops in main, hence atomic.
std::atomic<bool> g_stop{false};
// Does not own the server. It is set only between a successful start and the final stop, so the
// handler tests it for null.
Server* g_server = nullptr;

void on_signal(int) {
  g_stop = true;
  if (g_server) g_server->interrupt();  // an atomic store only
}

int usage_error(const std::string& msg) {
  std::fprintf(stderr, "callserver: %s (try --help)\n", msg.c_str());
  return 2;
}

// On false v may hold an out-of-range number; callers use it only on true, and their narrowing
// casts rely on this range.
bool number_arg(const std::string& s, long lo, long hi, long& v) { return parse_number(s, v) && v >= lo && v <= hi; }

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  std::string script, refuse;
  bool have_refuse = false;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i], val;
    bool inline_val = false;
    // Splits "--ttl=60" at the first '=', so the value may contain more of them. The value has to
    // be taken before opt is shortened.
    if (auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      val = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
      inline_val = true;
    }
    // Yields the inline value if there is one, even an empty one; otherwise it takes the next
    // argument and moves the loop index past it.
    auto need = [&](std::string& out) {
      if (inline_val) {
        out = val;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    long n = 0;
    if (opt == "--help" || opt == "-h") {
      std::fputs(help_text(), stdout);
      return 0;
    } else if (opt == "--silent") {
      cfg.silent = true;
    } else if (opt == "--srtp") {
      cfg.srtp = true;
    } else if (!need(val)) {
      // Options without a value must be tested above this branch, since need() has by then
      // consumed the next argument. An unknown option reaches this message only when nothing
      // follows it; with a value it falls to the last branch.
      return usage_error(opt + " needs a value, or is unknown");
    } else if (opt == "--variant") {
      if (val == "kp" || val == "KP") cfg.variant = Variant::KP;
      else if (val == "hbs" || val == "HBS") cfg.variant = Variant::HBS;
      else return usage_error("--variant kp|hbs");
    } else if (opt == "--listen") {
      cfg.slots.push_back(val);
    } else if (opt == "--slots") {
      size_t p = 0;
      // Empty pieces are skipped, so a doubled or trailing comma is harmless. The list adds to
      // what --listen and earlier --slots gave.
      while (p <= val.size()) {
        size_t c = val.find(',', p);
        if (c == std::string::npos) c = val.size();
        if (c > p) cfg.slots.push_back(val.substr(p, c - p));
        p = c + 1;
      }
    } else if (opt == "--port") {
      // 0 lets the system pick a free port, which start() reads back and logs. --phone-port starts
      // at 1 because it is a destination.
      if (!number_arg(val, 0, 65535, n)) return usage_error("--port 0-65535");
      cfg.port = static_cast<uint16_t>(n);
    } else if (opt == "--media-port") {
      if (val == "off") cfg.media_port.reset();
      else if (number_arg(val, 0, 65535, n)) cfg.media_port = static_cast<uint16_t>(n);
      else return usage_error("--media-port 0-65535|off");
    } else if (opt == "--phone-port") {
      if (!number_arg(val, 1, 65535, n)) return usage_error("--phone-port 1-65535");
      cfg.phone_port = static_cast<uint16_t>(n);
    } else if (opt == "--refuse") {
      refuse = val;
      have_refuse = true;
    } else if (opt == "--upgrade") {
      uint32_t a = 0;
      if (!parse_ipv4(val, a)) return usage_error("--upgrade ADDR");
      if (!is_loopback(a)) return usage_error("refused: upgrade server " + val + " is outside 127.0.0.0/8");
      cfg.upgrade = a;
    } else if (opt == "--ttl") {
      if (!number_arg(val, 0, 65535, n)) return usage_error("--ttl 0-65535");
      cfg.ttl = static_cast<uint16_t>(n);
    } else if (opt == "--limit") {
      if (!number_arg(val, 0, 255, n)) return usage_error("--limit 0-255");
      cfg.limit = static_cast<uint8_t>(n);
    } else if (opt == "--link-status") {
      if (!number_arg(val, 0, 255, n)) return usage_error("--link-status 0-255");
      cfg.link_status = static_cast<uint8_t>(n);
    } else if (opt == "--alt") {
      cfg.alt = val;
    } else if (opt == "--lpm-base") {
      // At the highest base, 0xFF00, the first 255 phones get 0xFF00 to 0xFFFE and stay below
      // LPM_UNASSIGNED.
      if (!number_arg(val, 1, 0xFF00, n)) return usage_error("--lpm-base 1-65280");
      cfg.lpm_base = static_cast<uint16_t>(n);
    } else if (opt == "--link-echo") {
      if (!number_arg(val, 0, 255, n)) return usage_error("--link-echo 0-255");
      cfg.link_echo = static_cast<uint8_t>(n);
    } else if (opt == "--place-mode") {
      if (!number_arg(val, 0, 255, n)) return usage_error("--place-mode 0-255");
      cfg.place_mode = static_cast<uint8_t>(n);
    } else if (opt == "--script") {
      script = val;
    } else if (opt == "--timeout") {
      char* end = nullptr;
      cfg.expect_timeout = std::strtod(val.c_str(), &end);
      if (*end || cfg.expect_timeout < 0) return usage_error("--timeout SECONDS");
    } else {
      return usage_error("unknown option " + opt);
    }
  }
  // Resolved after the loop because the names depend on the variant, and --variant may come after
  // --refuse on the command line.
  if (have_refuse && !parse_refusal(cfg.variant, refuse, cfg.refuse))
    return usage_error("--refuse: unknown result \"" + refuse + "\" for this variant");

  // Completes a missing line end and flushes each line, so a program reading through a pipe sees
  // events as they happen.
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
  // Set before the handlers are installed, so that the first signal already finds the server to
  // interrupt.
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a blocked read of the commands returns
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  int rc = 0;
  if (!script.empty()) {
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
    // A signal during the read makes getline fail, which ends the loop just as the end of input
    // does; g_stop then tells the two cases apart.
    while (!g_stop && std::getline(std::cin, line)) {
      ExecResult r = server.execute(line);
      if (r.status == ExecStatus::QUIT) {
        quit = true;
        break;
      }
      // A failed command is reported but neither ends the session nor changes the exit code, which
      // stays 0 here.
      if (r.status != ExecStatus::OK) std::printf("-- error: %s\n", r.message.c_str()), std::fflush(stdout);
    }
    // Without more commands the server goes on answering until it is stopped.
    if (!quit && !g_stop) {
      std::printf("-- end of commands; serving until interrupted\n");
      std::fflush(stdout);
      while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Cleared while the server still exists, so a late signal only sets g_stop and does not touch an
  // object that is being shut down.
  g_server = nullptr;
  server.stop();
  return rc;
}
