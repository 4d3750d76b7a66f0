// The screen analysis family in a build without libvips (the mingw-w64 build of the core): it
// has no tools there, so no tool list offers what that build cannot do.
#include "tools/registry/families.h"

namespace ostrel {

ToolFamily screen_vision_tools() { return {}; }

}  // namespace ostrel
