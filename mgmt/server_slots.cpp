// Call-server slots: the accessors that registration and failover use.
#include "server_slots.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_mcb.h"
#include "bootEnv.h"
#include "kp_mcb.h"
#include "text_copy.h"

// Reads the slot's values from the boot environment and hands them to callers and to both control
// blocks. getServer looks at this index on each call, so a change takes effect at the next
// getServer. The functions that save, read and search slot numbers leave it alone; the caller has
// to set it.
int current_server_index = 1;

const ServerSlotKeys server_slot_keys[SERVER_SLOTS] = {
    {"SYSTEM_IP", "PHONE_ID", "PHONE_PASS"},
    {"SYSTEM_IP_2", "PHONE_ID_2", "PHONE_PASS_2"},
    {"SYSTEM_IP_3", "PHONE_ID_3", "PHONE_PASS_3"},
    {"SYSTEM_IP_4", "PHONE_ID_4", "PHONE_PASS_4"},
};

namespace {

constexpr const char* EMPTY_SLOT = "0.0.0.0";

// Maps 0, 5 or a negative number to 1, so the result minus 1 is a valid table index.
int slot_or_first(int slot) { return slot >= 2 && slot <= SERVER_SLOTS ? slot : 1; }

// The slot must be 1 to 4, as it is not checked here.
bool slot_empty(int slot) {
  EnvValue v = sys_getenv(server_slot_keys[slot - 1].address);
  return !v || strcmp(v.c_str(), EMPTY_SLOT) == 0;
}

}  // namespace

int getServer(char* address, char* phone_id, char* phone_password) {
  const ServerSlotKeys& keys = server_slot_keys[slot_or_first(current_server_index) - 1];
  EnvValue a = sys_getenv(keys.address);
  EnvValue id = sys_getenv(keys.phone_id);
  EnvValue pass = sys_getenv(keys.phone_pass);
  const char* a_text = a ? a.c_str() : EMPTY_SLOT;
  const char* id_text = id ? id.c_str() : "";
  const char* pass_text = pass ? pass.c_str() : "";

  text_copy(address, SERVER_ADDRESS_SIZE, a_text);
  text_copy(phone_id, SERVER_PHONE_ID_SIZE, id_text);
  text_copy(phone_password, SERVER_PHONE_PASS_SIZE, pass_text);
  text_copy(main_mcb.current_system_ip, sizeof main_mcb.current_system_ip, a_text);
  text_copy(main_mcb.current_phone_id, sizeof main_mcb.current_phone_id, id_text);
  text_copy(main_mcb.current_phone_pass, sizeof main_mcb.current_phone_pass, pass_text);
  KpMcb* kp = kp_get_kp_mcb();
  text_copy(kp->system_ip, sizeof kp->system_ip, a_text);
  text_copy(kp->phone_id, sizeof kp->phone_id, id_text);
  text_copy(kp->phone_pass, sizeof kp->phone_pass, pass_text);
  memset(pass.text.data(), 0, pass.text.size());  // no copy of the password left on the stack
  return 1;
}

int save_current_server_index(int slot) {
  // One digit is enough for up to nine slots.
  char text[2] = {static_cast<char>('0' + slot_or_first(slot)), '\0'};
  sys_setenv("CURRENT_SVR", text);
  return 1;
}

int get_current_server_index() {
  EnvValue v = sys_getenv("CURRENT_SVR");
  // The number is not checked for range; slot_or_first does that where it is used.
  return v ? atoi(v.c_str()) : 0;
}

int next_server_check(int slot) {
  int from = slot_or_first(slot);
  for (int step = 1; step <= SERVER_SLOTS; step++) {
    // From slot 3 this gives 4, 1, 2 and finally 3 itself.
    int candidate = (from - 1 + step) % SERVER_SLOTS + 1;
    if (!slot_empty(candidate)) return candidate;
  }
  return from;
}
