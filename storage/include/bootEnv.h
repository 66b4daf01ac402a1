// The boot environment: text settings in the flash section "ENV", in the record format that the
// boot loader reads and writes too.
#pragma once
#include <array>
#include <cstddef>
#include <cstring>

#include "vxWorks.h"

constexpr int ENV_MAGIC_LEN = 9;               // "TIENV0.4" and its NUL
constexpr UINT32 ENV_RECORDS_OFFSET = 16;
constexpr UINT32 ENV_UNIT = 16;
constexpr UINT32 ENV_MAX_UNITS = 255;
constexpr UINT32 ENV_HEADER_LEN = 5;
// Longest value a record can hold: a predefined key's record of 255 units, less header and NUL.
constexpr size_t ENV_VALUE_MAX = ENV_MAX_UNITS * ENV_UNIT - ENV_HEADER_LEN - 1;
constexpr int ENV_PREDEFINED_COUNT = 34;

extern const char envVersion[ENV_MAGIC_LEN];

struct EnvName {
  UINT32 id;
  const char* name;
};
extern const EnvName env_ns[ENV_PREDEFINED_COUNT + 1];  // ended by id 0

extern int MaxEnvVarsNum;

// A copy of a value: the environment can be compacted by another task at any time, so nothing
// hands out pointers into the section.
struct EnvValue {
  bool found = false;
  std::array<char, ENV_VALUE_MAX + 1> text{};
  explicit operator bool() const { return found; }
  // The text, or null when the key has no value.
  const char* c_str() const { return found ? text.data() : nullptr; }
  bool equals(const char* s) const { return found && s && strcmp(text.data(), s) == 0; }
};

EnvValue sys_getenv(const char* key);
// Copies the value into buf (cut to size - 1 characters); true when the key has a value.
bool sys_getenv_copy(const char* key, char* buf, size_t size);
int sys_setenv(const char* key, const char* value);  // 0 written or unchanged, -1 read-only, -2 no room
int sys_unsetenv(const char* key);                   // 0 deleted, -1 read-only or no such key
void sys_defragenv();
int FormatEnv();
int FormatEnvBlock();
void EnvInit();

// Console listings. Values of keys that hold secrets are shown masked.
int echo(int argc, char** argv);
void sh_printenv();
// Writes the variable with that record number as "%-13s\t%s\n"; returns the length written
// (0 when there is none).
int get_envstring(int number, char* buffer, size_t size);
bool env_is_secret_key(const char* name);
extern const char ENV_SECRET_MASK[];

// Steps named for reference.
int GetEnvBaseAndSize(UINT32* base, UINT32* size);
int IsPreDefinedVar(const char* name);
const char* GetPreDefinedVarName(int id);
UINT32 GetEnvBlockByNumber(int number);  // flash address of the n-th live record, 0 when none
UINT32 GetEnvBlockByName(const char* name);
// Name and value of the record at `record`, cut to the buffers; false when it is not a readable
// record (its texts must end inside it).
bool GetNameAndValueFromEnvVar(UINT32 record, char* name, size_t nameSize, char* value, size_t valueSize);
int EnvMakeGarbage(UINT32 record);
