#pragma once
// The sys_info tool: battery, processor, memory, disk, clock and network as Turkish lines.
// Blocking (samples the processor for a moment); call from a worker thread.
#include <string>

namespace ostrel {

std::string sys_info(const std::string& query = "all");

}  // namespace ostrel
