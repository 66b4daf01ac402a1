// The simulated phone's process: its options, the board it powers on and the supervisor that
// starts it again after a board reset.
#pragma once
#include <string>

namespace sim {

struct PhoneOptions {
  std::string flash;     // the flash image; empty: defaultFlashPath()
  std::string net = "loop";
  std::string lanIf;     // tap: the veth ends of the LAN and PC ports
  std::string pcIf;
  std::string panel;     // the panel's control socket, or none
  int bootKey = 0;       // 0 none, 1 self test, 2 setup, 3 Ethernet test
  int lcdType = 0;       // the display fitted: 0 English, 1 Korean (must match "LCD_TYPE")
  int tftpPort = 69;     // where every TFTP transfer goes (tests run their server on another port)
  std::string mic = "tone:1000";  // the microphone: tone:HZ or a 16-bit mono 8 kHz WAV file
  std::string speaker;            // the file the speaker output is recorded to, or none
  bool panelView = false;  // redraw the display and lamps on standard error
  bool supervise = false;
  bool help = false;
};

bool parsePhoneOptions(int argc, char** argv, PhoneOptions* opts, std::string* error);
// $XDG_DATA_HOME/deskphone/phone.flash, or ~/.local/share/deskphone/phone.flash.
std::string defaultFlashPath();
// Makes the flash image with factory settings when it does not exist, powers the board on, lets
// the boot loader check the application image it starts, picks the network back end, opens the
// panel and holds the boot key.
bool preparePhone(const PhoneOptions& opts, std::string* error);
// Plays the platform's start-up around the board hooks on a running kernel: the boot entry
// (`sysHwInit`), then a root task that runs the first clock connection (`sysHwInit2`), sets the
// 60 Hz tick, starts the target shell when asked and ends in `usrSystemInit`.
void startSystem(bool withShell);
// Runs the phone as a child again and again while it ends with the board-reset code.
int supervise(int argc, char** argv);

}  // namespace sim
