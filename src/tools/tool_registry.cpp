/*
 * Gathers the families' tools into one list, built on the first call and kept for the life of the
 * program, and supplies small helpers for declared names, fixed texts and the success rule.
 */
#include "tools/tool_registry.h"

#include <utility>

#include "tools/registry/families.h"

namespace ostrel {

const std::vector<ToolSpec>& registered_tools() {
  static const std::vector<ToolSpec> tools = [] {
    std::vector<ToolSpec> all;
    // The families in catalogue order; a family that lands later adds its line here.
    for (ToolFamily family :
         {app_launcher_tools(), system_info_tools(), weather_tools(), calendar_tools(), reminders_tools(),
          browser_control_tools(), project_file_tools(), shell_runner_tools(), media_tools(), youtube_report_tools(),
          screen_vision_tools(), memory_tools(), whatsapp_tools(), input_control_tools()}) {
      // `family` is a copy, since an initializer list gives only const elements; that copy is what
      // lets its tools be moved out.
      for (ToolSpec& tool : family) all.push_back(std::move(tool));
    }
    return all;
  }();
  return tools;
}

std::string declared_name(std::string_view declaration) {
  return ordered_json::parse(declaration).at("name").get<std::string>();
}

std::function<std::string(const ordered_json&)> fixed_text(std::string text) {
  return [text = std::move(text)](const ordered_json&) { return text; };
}

bool always_on_success(const ordered_json&, std::string_view) { return true; }

}  // namespace ostrel
