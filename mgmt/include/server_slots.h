// The four call-server slots: per slot a server address, a phone ID and a phone password in the
// boot environment, and the number of the slot in use.
#pragma once
#include <cstddef>

// Slot in use, 1 to 4; any other value selects slot 1. 1 at start-up.
extern int current_server_index;

constexpr int SERVER_SLOTS = 4;
// Caller buffers of getServer; each copy is cut to fit.
constexpr size_t SERVER_ADDRESS_SIZE = 19;     // 18 characters
constexpr size_t SERVER_PHONE_ID_SIZE = 17;    // 16 characters
constexpr size_t SERVER_PHONE_PASS_SIZE = 17;  // 16 characters

struct ServerSlotKeys {
  const char* address;
  const char* phone_id;
  const char* phone_pass;
};
// Indexed by slot - 1.
extern const ServerSlotKeys server_slot_keys[SERVER_SLOTS];

// Loads the current slot into the caller's buffers (any may be null), into `current_system_ip`,
// `current_phone_id` and `current_phone_pass` of `main_mcb` and into `system_ip`, `phone_id` and
// `phone_pass` of `kp_mcb`. Returns 1.
int getServer(char* address, char* phone_id, char* phone_password);
// "CURRENT_SVR" := "2", "3" or "4" for slots 2-4, "1" for any other value. Returns 1.
int save_current_server_index(int slot);
// The decimal value of "CURRENT_SVR" (0 when missing).
int get_current_server_index();
// The first slot after `slot`, cycling 1-4, whose address is not "0.0.0.0" (a missing address
// counts as "0.0.0.0"); the given slot is tried last. With every slot empty: the given slot
// (slot 1 for a value outside 1-4).
int next_server_check(int slot);
