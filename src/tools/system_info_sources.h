#pragma once
// sys_info with its statistics source chosen by the caller (tests hand over fixture trees, or
// no facility at all to take the command roads).
#include <string>

#include "platform/system_stats.h"

namespace ostrel {

// As sys_info(query), reading the machine through `stats`; nullptr means no statistics
// facility, so every section takes its command fallback or its "alınamadı" line.
std::string sys_info_with(const std::string& query, SystemStats* stats);

}  // namespace ostrel
