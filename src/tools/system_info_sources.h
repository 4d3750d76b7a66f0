#pragma once
// sys_info with its statistics source and command time limits chosen by the caller (tests hand
// over fixture trees, or no facility at all to take the command roads).
#include <chrono>
#include <string>

#include "platform/system_stats.h"
#include "tools/tool_result.h"

namespace ostrel {

// How long the outside commands of the fallbacks may run before they are cut off (tests of a
// hung command shorten them).
struct CommandTimeLimits {
  std::chrono::milliseconds command{5000};      // pmset, top, df, nmcli, netsh, airport
  std::chrono::milliseconds quick_probe{3000};  // iwgetid, ipconfig getifaddr
};

// As sys_info(query), reading the machine through `stats`; nullptr means no statistics
// facility, so every section takes its command fallback or its "alınamadı" line.
ToolResult sys_info_with(const std::string& query, SystemStats* stats, const CommandTimeLimits& limits = {});

}  // namespace ostrel
