// Built-in values of settings: compiled in from the factory defaults file, so that credentials
// and development values are settings rather than literals in the code.
#pragma once

// The value of a factory setting; "" when the file has none.
const char* factory_setting(const char* key);
