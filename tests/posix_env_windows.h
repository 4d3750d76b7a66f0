#pragma once
// setenv, unsetenv and mkdtemp for the tests' Windows build, which the Microsoft C runtime lacks.
// Given to every test source of that build by the compiler (-include), so shared tests build
// unchanged. Windows keeps no empty variables: setting one to "" removes it, and getenv then
// gives null, which the code under test reads as unset, the same as an empty value.
#ifdef _WIN32
#include <direct.h>
#include <errno.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

// A path's c_str() is wide on Windows; the variable gets it unchanged through the wide copy of
// the environment (the narrow one follows).
inline int setenv(const char* name, const wchar_t* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  wchar_t wide_name[256];
  size_t converted = 0;
  if (mbstowcs_s(&converted, wide_name, name, _TRUNCATE) != 0) return -1;
  return _wputenv_s(wide_name, value);
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// Replaces the template's trailing XXXXXX with letters until a new folder can be made there.
inline char* mkdtemp(char* pattern) {
  const size_t length = strlen(pattern);
  if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned long long state = 0;
  if (state == 0) state = (static_cast<unsigned long long>(_getpid()) << 32) ^ static_cast<unsigned long long>(clock());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t i = length - 6; i < length; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      pattern[i] = letters[(state >> 33) % (sizeof letters - 1)];
    }
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#endif
