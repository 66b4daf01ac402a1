// Bad input from outside against the running phone: console calls, panel commands and flash
// images that once crashed, hung or silently misled it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "phone_process.h"

namespace {

TEST_F(Phone, ARegisterReadPastTheFlashWindowIsRefused) {
  PhoneProcess phone({"--flash", flash_});
  ASSERT_TRUE(phone.waitFor(kBootDone)) << phone.output();
  // The flash window's last word read 32 bits wide ends past the 4 MB window.
  phone.send("register_read 0xB03FFFFE");
  ASSERT_TRUE(phone.waitFor("bus error at 0xb03ffffe")) << phone.output();
  ASSERT_TRUE(phone.waitFor("value = 4294967295 = 0xffffffff")) << phone.output();
  phone.send("register_read 0xB03FFFFC");
  ASSERT_TRUE(phone.waitFor("value = ")) << phone.output();
  phone.send("sysToMonitor 0");
  EXPECT_EQ(phone.exitCode(), 4) << phone.output();
}

}  // namespace
