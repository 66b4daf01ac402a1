// The simulated phone's process: options, the default flash image, power-on and the supervisor.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "simBoot.h"
#include "simKernel.h"
#include "simNet.h"
#include "shellFunc.h"
#include "simPhone.h"
#include "socReset.h"
#include "socBoard.h"
#include "socEth.h"
#include "supervise.h"
#include "sysLib.h"
#include "taskLib.h"
#include "lcdBlock.h"
#include "dspVoice.h"
#include "simDsp.h"
#include "simPanel.h"
#include "socHpi.h"
#include "simTftp.h"
#include "ti_kpad_hal.h"
#include "tnetv1050.h"
#include "tnetv1050_timer.h"

extern char** environ;

namespace sim {

void addPanelKeyCommands();

namespace {

// Lets mkflash be found beside the running binary whatever the working directory is:
// /opt/sim/phone gives /opt/sim. When the link cannot be read, the answer is the current
// directory.
std::string exeDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the returned length bounds the string.
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Makes the levels from the top down: /a/b tries /a, then /a/b. Starting at 1 keeps a leading
// slash from giving an empty first name, and EEXIST passes because upper levels are usually there
// already.
bool makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// A new phone's flash comes from the factory programming tool built beside the phone.
bool makeFactoryFlash(const std::string& path, std::string* error) {
  // A path without a slash makes dir equal to path, and /phone.flash makes it empty; in both cases
  // there is no directory to make.
  std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty() && dir != path && !makeDirs(dir)) {
    *error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string tool = exeDir() + "/mkflash";
  std::vector<std::string> args = {tool, path};
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must not change before the spawn. The null
  // entry ends the list, as posix_spawn requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::printf("phone: making a new phone's flash with factory settings: %s\n", path.c_str());
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    *error = "cannot run " + tool;
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait while the tool is still writing, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = tool + " failed";
    return false;
  }
  return true;
}

// A key held at power-up: the keypad model joins its row line to the column line of the scan.
bool boardStartHooks(const PhoneOptions& opts, std::string* error) {
  if (!soc::timersMap() || !soc::keypadMap()) {
    *error = "cannot map the timers and the keypad block";
    return false;
  }
  // The voice DSP: its memory behind the host port, and its firmware on a thread of its own.
  if (!dsp::voiceConfigure(opts.mic, opts.speaker, error)) return false;
  // voiceConfigure has already run here, so the microphone and speaker are settled before the
  // DSP's thread starts.
  if (!soc::hpiMap() || !dsp::dspStart(dsp::DspRun::Thread)) {
    *error = "cannot map the DSP's host port";
    return false;
  }
  static const int rowOfKey[] = {-1, 10, 8, 9};  // self test, setup, Ethernet test
  // bootKey 0 means no key is held, so entry 0 of the table is only filler. The index stays within
  // the table because parsePhoneOptions accepts 0 to 3; --boot-key 2 sets row 8.
  if (opts.bootKey > 0) soc::bootKeySet(rowOfKey[opts.bootKey], true);
  soc::lcdBlockStart(opts.lcdType);
  if (!opts.panel.empty()) {
    if (!panel::start(opts.panel, error)) return false;
    addPanelKeyCommands();
  }
  // 2 is standard error, which keeps the redraws out of the console on standard output.
  if (opts.panelView) panel::startTerminalView(2);
  return true;
}

int parseInt(const char* s, bool* ok) {
  char* end = nullptr;
  // strtol leaves end at the first character it did not use: "12x" stops at x, and an empty string
  // leaves end at s. Both are refused.
  long v = std::strtol(s, &end, 10);
  *ok = end && end != s && *end == '\0';
  return static_cast<int>(v);
}

}  // namespace

// An empty variable counts as unset. With neither variable the path is relative to the working
// directory: ./.local/share/deskphone/phone.flash.
std::string defaultFlashPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/deskphone/phone.flash";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/deskphone/phone.flash";
}

// Stores values as it goes, so a repeated option keeps the last value and a failed parse leaves
// opts partly filled. --help does not end the parse: a bad option after it still gives an error.
bool parsePhoneOptions(int argc, char** argv, PhoneOptions* opts, std::string* error) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i on to the value, so the loop does not read it again as an option.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    // A decimal value from lo to hi.
    auto number = [&](int lo, int hi, int* out) {
      std::string v;
      if (!value(&v)) return false;
      bool ok;
      *out = parseInt(v.c_str(), &ok);
      if (!ok || *out < lo || *out > hi) {
        *error = a + " takes " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
      }
      return true;
    };
    if (a == "--help" || a == "-h") {
      opts->help = true;
    } else if (a == "--supervise") {
      opts->supervise = true;
    } else if (a == "--flash") {
      if (!value(&opts->flash)) return false;
    } else if (a == "--net") {
      if (!value(&opts->net)) return false;
      if (opts->net != "loop" && opts->net != "tap") {
        *error = "--net takes loop or tap";
        return false;
      }
    } else if (a == "--lan") {
      if (!value(&opts->lanIf)) return false;
    } else if (a == "--pc") {
      if (!value(&opts->pcIf)) return false;
    } else if (a == "--panel") {
      if (!value(&opts->panel)) return false;
    } else if (a == "--mic") {
      if (!value(&opts->mic)) return false;
    } else if (a == "--speaker") {
      if (!value(&opts->speaker)) return false;
    } else if (a == "--panel-view") {
      opts->panelView = true;
    } else if (a == "--lcd") {
      std::string v;
      if (!value(&v)) return false;
      if (v != "eng" && v != "kor") {
        *error = "--lcd takes eng or kor";
        return false;
      }
      // These are the display types of lcdBlockStart: 1 is the Korean controller, 0 the
      // single-byte one.
      opts->lcdType = v == "kor" ? 1 : 0;
    } else if (a == "--tftp-port") {
      if (!number(1, 65535, &opts->tftpPort)) return false;
    } else if (a == "--boot-key") {
      if (!number(0, 3, &opts->bootKey)) return false;
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  // Checked after the loop so that --net, --lan and --pc may come in any order.
  if (opts->net == "tap" && opts->lanIf.empty()) {
    *error = "--net tap needs --lan IF, the veth end of the LAN port";
    return false;
  }
  if (opts->net != "tap" && (!opts->lanIf.empty() || !opts->pcIf.empty())) {
    *error = "--lan and --pc go with --net tap";
    return false;
  }
  return true;
}

// The image has to exist before boardPowerOn, which fails when it cannot open it. A failure part
// way undoes nothing that was already opened or mapped; main then ends the process.
bool preparePhone(const PhoneOptions& opts, std::string* error) {
  std::string flash = opts.flash.empty() ? defaultFlashPath() : opts.flash;
  struct stat st;
  if (stat(flash.c_str(), &st) != 0 && !makeFactoryFlash(flash, error)) return false;
  if (!net::selectBackend(opts.net.c_str(), error)) return false;
  if (opts.net == "tap" && !soc::ethTapOpen(opts.lanIf, opts.pcIf, error)) return false;
  soc::BoardConfig board;
  board.flashPath = flash;
  if (!soc::boardPowerOn(board, error)) return false;
  boot::startApplication();
  tftp::setDefaultPort(opts.tftpPort);
  if (!soc::chipMap()) {
    *error = "cannot map the chip's registers";
    return false;
  }
  if (!boardStartHooks(opts, error)) return false;
  return true;
}

namespace {
// Carries startSystem's argument to rootTask, which takes none; it must be set before the task is
// spawned.
bool rootWithShell = false;
long rootTask() {
  sysHwInit2();  // the first clock connection
  sysClkRateSet(60);
  // The shell has to start first, because usrSystemInit never returns.
  if (rootWithShell) shellStart();
  usrSystemInit();
  return 0;
}
}  // namespace

void startSystem(bool withShell) {
  rootWithShell = withShell;
  {
    CpuScope cpu;  // the boot entry, before any task of the system runs
    sysHwInit();
  }
  // The inner block has ended by now, so the CpuScope covers sysHwInit alone and is gone before
  // the task is spawned.
  taskSpawn("tRootTask", 0, 0, 20000, reinterpret_cast<FUNCPTR>(rootTask));
}

// With a null phoneMain, each boot executes the phone's own binary afresh instead of calling a
// function in the forked child.
int supervise(int argc, char** argv) { return superviseMain(argc, argv, nullptr); }

}  // namespace sim

// The return to the boot loader, from the console.
SHELL_FUNC(sysToMonitor);

// "dspVoiceShow": what the stand-in DSP's voice built and took in on each channel.
static int dspVoiceShow() {
  // Each channel's report is taken on its own while the DSP thread runs, so the two lines can show
  // slightly different moments.
  for (int ch = 0; ch < 2; ++ch) {
    const sim::dsp::VoiceChannelReport r = sim::dsp::voiceReport(ch);
    std::printf("DSP voice %d: %s pt=%d ptime=%d ssrc=0x%08x built=%lu dropped=%lu in=%lu decoded=%lu refused=%lu "
                "repeated=%lu last_ssrc=0x%08x\n",
                ch, r.voice ? "voice" : "no-voice", r.payloadType, r.packetTimeMs, r.ssrc, r.packetsSent, r.packetsDropped,
                r.packetsIn, r.packetsDecoded, r.packetsRefused, r.repeatedSeqIn, r.lastSsrcIn);
  }
  return 0;
}
SHELL_FUNC(dspVoiceShow);

// "dspStall": the stand-in DSP stops taking the host's messages and voice until it is reset.
// "dspFault 1": every later boot stays silent; "dspFault 2": every later boot's handshake is
// refused; "dspFault 0": boots as built.
static int dspStall() {
  sim::dsp::dspSetStall(true);
  return 0;
}
SHELL_FUNC(dspStall);
// "dspState": the stand-in DSP's state and the boots it has taken.
static int dspState() {
  const sim::dsp::DspReport r = sim::dsp::dspReport();
  std::printf("DSP state: %s boots=%u\n", sim::dsp::dspStateName(r.state), r.boots);
  return 0;
}
SHELL_FUNC(dspState);
static int dspFault(int mode) {
  // Modes other than 1 and 2 clear the fault, so 3 acts like 0.
  sim::dsp::dspSetFault(mode == 1 ? sim::dsp::DspFault::Silent
                        : mode == 2 ? sim::dsp::DspFault::BadHandshake
                                    : sim::dsp::DspFault::None);
  return 0;
}
SHELL_FUNC(dspFault);
