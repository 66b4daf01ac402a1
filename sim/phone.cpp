// The simulated phone's process: options, the default flash image, power-on and the supervisor.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simNet.h"
#include "simPhone.h"
#include "socBoard.h"
#include "supervise.h"
#include "tnetv1050.h"

// Turns the command line into a PhoneOptions and brings a board to the powered-on state from it.
// Parsing comes first, since preparePhone relies on the ranges it enforces; preparePhone then
// works in a fixed order, stopping at the first failure: flash file, network back end, board
// power, register map, boot key. A missing flash file is produced by running a separate tool and
// waiting for it. The held key is kept in a file-level variable that the GPIO input callback
// reads.
extern char** environ;

namespace sim {

namespace {

// readlink does not terminate the string, so the length it returns bounds the copy. When the link
// cannot be read, the result falls back to the current directory.
std::string exeDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips a leading
// slash, and EEXIST counts as success, so existing parents do no harm.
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
  std::string dir = path.substr(0, path.rfind('/'));
  // A bare file name has no slash, so substr returns the whole path; dir == path then keeps a
  // directory from being made under the file's own name.
  if (!dir.empty() && dir != path && !makeDirs(dir)) {
    *error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string tool = exeDir() + "/mkflash";
  std::vector<std::string> args = {tool, path};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay alive and unchanged until the
  // spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::printf("phone: making a new phone's flash with factory settings: %s\n", path.c_str());
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    *error = "cannot run " + tool;
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait; retrying makes sure status is filled in before it is
  // examined.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = tool + " failed";
    return false;
  }
  return true;
}

// A key held at power-up joins its row line to the column line 19 that the boot-key scan reads.
int heldRow = -1;
int bootKeyInput(int gpio, const int* outputs, void*) {
  if (gpio != 19) return 1;
  return heldRow >= 0 && outputs[heldRow] == 0 ? 0 : 1;
}

bool boardStartHooks(const PhoneOptions& opts, std::string* error) {
  static const int rowOfKey[] = {-1, 10, 8, 9};  // self test, setup, Ethernet test
  // bootKey indexes the table directly, so it must be 0 to 3. Key 0 gives -1, and no input model
  // is installed.
  heldRow = rowOfKey[opts.bootKey];
  if (heldRow >= 0) soc::gpioSetInputModel(bootKeyInput, nullptr);
  (void)error;
  return true;
}

int parseInt(const char* s, bool* ok) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  *ok = end && end != s && *end == '\0';
  return static_cast<int>(v);
}

}  // namespace

// An empty variable counts as unset. With neither XDG_DATA_HOME nor HOME, the path is relative to
// the current directory.
std::string defaultFlashPath() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/deskphone/phone.flash";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.local/share/deskphone/phone.flash";
}

bool parsePhoneOptions(int argc, char** argv, PhoneOptions* opts, std::string* error) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is not parsed as an option on the next pass.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = a + " needs a value";
        return false;
      }
      *out = argv[++i];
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
    } else if (a == "--panel") {
      if (!value(&opts->panel)) return false;
    } else if (a == "--boot-key") {
      std::string v;
      if (!value(&v)) return false;
      bool ok;
      opts->bootKey = parseInt(v.c_str(), &ok);
      if (!ok || opts->bootKey < 0 || opts->bootKey > 3) {
        *error = "--boot-key takes 0 to 3";
        return false;
      }
    } else {
      *error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

bool preparePhone(const PhoneOptions& opts, std::string* error) {
  std::string flash = opts.flash.empty() ? defaultFlashPath() : opts.flash;
  struct stat st;
  // Only existence is tested here: a file already present is used as it stands, keeping its
  // settings across runs.
  if (stat(flash.c_str(), &st) != 0 && !makeFactoryFlash(flash, error)) return false;
  if (!net::selectBackend(opts.net.c_str(), error)) return false;
  soc::BoardConfig board;
  board.flashPath = flash;
  if (!soc::boardPowerOn(board, error)) return false;
  if (!soc::chipMap()) {
    *error = "cannot map the chip's registers";
    return false;
  }
  if (!boardStartHooks(opts, error)) return false;
  return true;
}

int supervise(int argc, char** argv) { return superviseMain(argc, argv, nullptr); }

}  // namespace sim
