#pragma once
// Pieces every system's input automation backend shares. Internal to the platform layer.
#include <string>

namespace ostrel {

// True when the pointer rests on one of the four corner pixels of a width x height screen.
bool pointer_in_corner(int x, int y, int width, int height);

// The fail-safe's refusal for a pointer resting at x, y.
std::string fail_safe_error(int x, int y);

}  // namespace ostrel
