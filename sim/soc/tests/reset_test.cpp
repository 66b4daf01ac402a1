// Board resets and the supervisor that turns them into reboots.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "socReset.h"
#include "tnetv1050.h"

namespace {

using namespace sim::soc;

// Checks what happens when the board ends, first inside the test process and then with real
// processes. The fixture's reset handler makes a reset return to the test, and handler and
// power-off hooks write to one list so that their order can be compared. The supervisor test hands
// child() to superviseMain(); each boot is a process of its own, so it reports through a line in
// the file gTrail names, which the test reads once the supervisor returns.
struct Seen {
  std::vector<std::string> events;
};

class Reset : public ::testing::Test {
 protected:
  void SetUp() override {
    setResetHandler([this](int code, const std::string& reason) {
      seen.events.push_back("exit " + std::to_string(code) + ": " + reason);
    });
    atPowerOff("test-flash", [this] { seen.events.push_back("flash flushed"); });
  }
  void TearDown() override {
    // The handler and hooks capture this fixture, so none may stay registered after the test.
    setResetHandler(nullptr);
    removePowerOffHook("test-flash");
    removePowerOffHook("test-other");
  }
  Seen seen;
};

TEST_F(Reset, ChipResetAndReturnToMonitorRunTheHooksThenEnd) {
  testing::internal::CaptureStdout();
  tnetv1050_sys_reset(1);
  sysToMonitor(0);
  tnetv1050_sys_reset(0);  // no such reset type: nothing ends
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.events, (std::vector<std::string>{"flash flushed", "exit 3: whole-chip reset", "flash flushed",
                                                    "exit 4: return to the boot loader (start type 0)"}));
  EXPECT_NE(out.find("[SIM] board reset: whole-chip reset\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[SIM] board reset: return to the boot loader"), std::string::npos) << out;
}

TEST_F(Reset, HooksOfTheSameNameReplaceEachOther) {
  atPowerOff("test-other", [this] { seen.events.push_back("other"); });
  atPowerOff("test-flash", [this] { seen.events.push_back("flash flushed again"); });
  testing::internal::CaptureStdout();
  tnetv1050_sys_reset(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.events, (std::vector<std::string>{"flash flushed again", "other", "exit 3: whole-chip reset"}));
}

TEST(ResetExit, WithoutAHandlerTheProcessEndsWithTheResetCode) {
  // Runs each death statement in a freshly started copy of the test binary instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(tnetv1050_sys_reset(1), testing::ExitedWithCode(kExitBoardReset), "");
  EXPECT_EXIT(sysToMonitor(0), testing::ExitedWithCode(kExitToMonitor), "");
}

}  // namespace
