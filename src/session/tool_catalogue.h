#pragma once
// The tool declarations every session setup carries: the model's only knowledge of the tools
// (names, descriptions, parameters, required lists), in catalogue order. Immutable; any thread.
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// The functionDeclarations list: one object {name, description, parameters} per registered tool
// (tools/tool_registry.h), in catalogue order, parsed once.
const ordered_json& tool_declarations();

// The same list under its module name. Bound during static initialisation of the catalogue;
// code that runs before main() must call tool_declarations() instead.
extern const ordered_json& TOOL_DECLARATIONS;

}  // namespace ostrel
