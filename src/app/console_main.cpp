#include <cstdio>

#include "app/app_modes.h"

namespace ostrel {

int run_console(int, char**) {
  std::fputs("[OSTREL] console face is not part of this build yet.\n", stderr);
  return 1;
}

int run_call_tool(int, char**) {
  std::fputs("[OSTREL] call-tool is not part of this build yet.\n", stderr);
  return 1;
}

}  // namespace ostrel
