#pragma once
// What the POSIX and the Windows halves of the process runner share; not for other callers.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel::process_shared {

// After the direct child has ended, output still open in a grandchild (a launcher that leaves a
// daemon behind holding our pipe) is read for this long at most, then left alone.
inline constexpr std::chrono::milliseconds OUTPUT_GRACE_AFTER_EXIT{300};

// Appends what the output limit leaves room for and notes what it drops.
struct OutputBound {
  std::size_t limit = 0;  // 0: no limit
  bool* truncated = nullptr;
  void keep(std::string& sink, const char* data, std::size_t size) const {
    std::size_t room = limit == 0 ? size : (sink.size() < limit ? limit - sink.size() : 0);
    if (room < size) *truncated = true;
    sink.append(data, std::min(room, size));
  }
};

// The program that runs argv, or nothing with the reason in result.error.
std::optional<std::filesystem::path> resolve_program(const std::vector<std::string>& argv, ProcessResult& result);

}  // namespace ostrel::process_shared
