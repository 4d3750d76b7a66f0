#include <cstdio>

#include "app/app_modes.h"

namespace ostrel {

// The HUD face is built by the window library; until it lands the program has no window.
int run_gui(int, char**) {
  std::fputs("[OSTREL] HUD is not part of this build yet; use --console.\n", stderr);
  return 1;
}

}  // namespace ostrel
