#pragma once
// Which operating system the tools take their road for.
// Thread-safe; reads the environment on every call.
#include <string>

namespace ostrel {

// "Darwin", "Windows" or "Linux" for the running system. The environment variable
// OSTREL_PLATFORM, when set and non-empty, replaces the answer (tests use it to run the
// macOS and Windows roads on Linux with fake commands on PATH).
std::string platform_name();

// The system's name as the user knows it, for texts: "macOS", "Windows" or "Linux" (any other
// Unix is named as uname names it).
std::string platform_display_name();

bool is_windows();  // platform_name() == "Windows"
bool is_macos();    // platform_name() == "Darwin"

}  // namespace ostrel
