#include "session/tool_catalogue.h"

#include "tools/tool_registry.h"

namespace ostrel {

const ordered_json& tool_declarations() {
  static const ordered_json declarations = [] {
    ordered_json list = ordered_json::array();
    for (const ToolSpec& tool : registered_tools()) list.push_back(ordered_json::parse(tool.declaration));
    return list;
  }();
  return declarations;
}

// A second name for the same array, not a copy, so both ways of reaching it show the same
// elements. Initialising it forces the parse as part of program initialisation instead of at the
// first connection. This also decides how a malformed literal shows itself: an exception that
// escapes the initialisation of a namespace-scope variable ends the program through
// std::terminate, and no handler in run_session or main can catch it. After editing a declaration,
// starting the program is therefore enough to find out whether its JSON still parses.
const ordered_json& TOOL_DECLARATIONS = tool_declarations();

}  // namespace ostrel
