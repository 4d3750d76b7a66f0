#pragma once
// The tool families of this build, one function per family file in this folder, each listing
// its tools in catalogue order (see tools/tool_registry.h). Called once, by registered_tools().
#include "tools/tool_registry.h"

namespace ostrel {

ToolFamily app_launcher_tools();
ToolFamily system_info_tools();
ToolFamily weather_tools();
ToolFamily calendar_tools();
ToolFamily reminders_tools();
ToolFamily browser_control_tools();
ToolFamily project_file_tools();
ToolFamily shell_runner_tools();
ToolFamily media_tools();
ToolFamily youtube_report_tools();
ToolFamily screen_vision_tools();
ToolFamily memory_tools();
ToolFamily whatsapp_tools();
ToolFamily input_control_tools();

}  // namespace ostrel
