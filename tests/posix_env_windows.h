#pragma once
// setenv and unsetenv for the tests' Windows build, which the Microsoft C runtime lacks. Given to
// every test source of that build by the compiler (-include), so shared tests build unchanged.
// Windows keeps no empty variables: setting one to "" removes it, and getenv then gives null,
// which the code under test reads as unset, the same as an empty value.
#ifdef _WIN32
#include <stdlib.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
