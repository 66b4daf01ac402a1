/*
 * Finds a factory default by exact key in a null-terminated table; null or unknown keys give an
 * empty string.
 */
#include <cstring>

#include "factorySettings.h"

namespace {
struct FactoryRow {
  const char* key;
  const char* value;
};
const FactoryRow kFactory[] = {
#include "factory_defaults.inc"
    {nullptr, nullptr},
};
}  // namespace

const char* factory_setting(const char* key) {
  for (const FactoryRow* r = kFactory; key && r->key; r++)
    if (std::strcmp(r->key, key) == 0) return r->value;
  return "";
}
