// Stand-ins for the neighbours of the keyphone protocol in kp_tests: the phone's addresses, the
// display driver (a two-line screen), the display and lamp tasks, tones, the audio path, the media
// session, IPsec, the quality monitor, the upgrade module; and the simulated board with its boot
// environment.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "vxWorks.h"
#include "temp_dir.h"

namespace kpfake {

struct State {
  UINT32 ip = 0;  // network order
  UINT8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  int two_byte_display = 0;
  int upgrading = 0;
  std::string line[2];               // the screen as the driver wrote it
  std::vector<std::string> screens;  // "line0|line1" after each text written
  int reg_state = -1;                // last registration state: 1 registered, 0 not
  std::vector<std::string> calls;    // tones, lamps, media session, upgrade
  std::vector<std::string> handled;  // what the server's commands asked of the display, lamps, DSP, media
  int ipsec_switch = 0;              // get_ipsec_enable
};

// Every field is written by the phone's tasks and read by the test: take the lock.
extern std::mutex mu;
extern State s;

void reset();
std::vector<std::string> screens();
std::vector<std::string> calls();
int reg_state();
// Answers and forgets what the server's commands asked for so far.
std::vector<std::string> take_handled();
int handled(const std::string& call);  // records; answers 1
void set_ipsec_switch(int on);

}  // namespace kpfake

// The simulated board over a flash file in a temporary folder, with a formatted environment.
class TestBoard {
 public:
  TestBoard();
  ~TestBoard();
  TestBoard(const TestBoard&) = delete;
  TestBoard& operator=(const TestBoard&) = delete;
  // Runs in a task (the environment takes the kernel's locks).
  static void setenv(const char* key, const char* value);
  static std::string getenv(const char* key);  // "" when missing

 private:
  TempDir tmp_{"kp_test"};
  std::string dir_;
};
