#pragma once
// The sys_info tool: battery, processor, memory, disk, clock and network as Turkish lines.
// Done when at least one asked-for figure was read (a machine without a battery still answers
// the rest); failed when none was, or the query names no section. Query words are folded
// ("İşlemci", "AĞ"). Blocking (samples the processor for a moment); call from a worker thread.
#include <string>

#include "tools/tool_result.h"

namespace ostrel {

ToolResult sys_info(const std::string& query = "all");

}  // namespace ostrel
