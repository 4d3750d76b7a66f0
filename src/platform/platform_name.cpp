#include "platform/platform_name.h"

#include <cstdlib>

#if defined(_WIN32)
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/utsname.h>
#endif

namespace ostrel {

namespace {

std::string native_platform_name() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#else
  struct utsname info {};
  // Another Unix reports its own kernel name here, such as "FreeBSD".
  if (uname(&info) == 0 && info.sysname[0] != '\0') return info.sysname;
  return "Linux";
#endif
}

}  // namespace

std::string platform_name() {
  // Any non-empty text passes as is, and case counts: "windows" makes both predicates false.
  if (const char* forced = std::getenv("OSTREL_PLATFORM"); forced != nullptr && *forced != '\0') {
    return forced;
  }
  return native_platform_name();
}

std::string platform_display_name() {
  const std::string name = platform_name();
  return name == "Darwin" ? std::string("macOS") : name;
}

bool is_windows() { return platform_name() == "Windows"; }
bool is_macos() { return platform_name() == "Darwin"; }

}  // namespace ostrel
