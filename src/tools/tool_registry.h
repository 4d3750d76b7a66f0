#pragma once
// Every tool of this build, each described in one place: its family's file under
// src/tools/registry/ gives, per tool, the declaration the model receives, where the call runs,
// how the call's arguments become the tool's own call, the text that stands in for an empty
// answer, and the rules the dispatcher applies around it (success sound, panel focus).
// Adding a tool means adding one ToolSpec to its family's list (and a test); a new family adds
// its file and one line in tool_registry.cpp. Everything here is immutable once built; any
// thread may read it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "tools/tool_result.h"

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

enum class ToolPlace {
  loop,    // directly on the session loop: the audio tasks wait for it
  worker,  // on the session's worker pool while the dispatcher waits
};

// The HUD panel a tool brings to the front while it runs, and for how long.
struct ToolPanel {
  std::string panel;
  int duration_ms = 0;
};

struct ToolEntry {
  ToolPlace place = ToolPlace::worker;
  // The call with its arguments in the tool's order; returns the tool's outcome and text.
  // Expected failures are results; anything thrown becomes a failure "Hata: {e}".
  std::function<ToolResult(const ordered_json& args)> run = {};
  // The text used when `run` answers an empty text; unset: the empty text stands.
  std::function<std::string(const ordered_json& args)> fallback = {};
  // For a done outcome: whether the success sound plays (the text is the result's). Unset: never.
  std::function<bool(const ordered_json& args, std::string_view result)> success_sound = {};
  // The panel shown while the tool runs. Unset or nothing: the window stays as it is.
  std::function<std::optional<ToolPanel>(const ordered_json& args)> focus = {};
  // For the tools that act on the machine: the action these arguments ask for, exactly as the
  // user is shown it before allowing it (while the confirmation setting is on). Nothing: these
  // arguments ask for no action that needs a yes. Unset: the tool never asks.
  std::function<std::optional<std::string>(const ordered_json& args)> confirm = {};
};

struct ToolSpec {
  // The declaration in its wire form ({name, description, parameters} as JSON text). The model
  // picks tools and arguments from these texts alone, so they are kept letter for letter.
  std::string_view declaration;
  ToolEntry entry;
};

// One family's tools, in catalogue order.
using ToolFamily = std::vector<ToolSpec>;

// Every family's tools, families in catalogue order.
const std::vector<ToolSpec>& registered_tools();

// The name in a declaration's wire form. Throws nlohmann::json::exception when the text is no
// declaration (a build fault, caught by the catalogue test).
std::string declared_name(std::string_view declaration);

// A fallback that is always the same text.
std::function<std::string(const ordered_json&)> fixed_text(std::string text);

// The success rule of the tools that act on the user's behalf: every result that is no failure.
bool always_on_success(const ordered_json& args, std::string_view result);

}  // namespace ostrel
