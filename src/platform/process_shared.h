#pragma once
// What the POSIX and the Windows halves of the process runner share; not for other callers.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel::process_shared {

// After the direct child has ended, output still open in a grandchild (a launcher that leaves a
// daemon behind holding our pipe) is read for this long at most, then left alone.
inline constexpr std::chrono::milliseconds OUTPUT_GRACE_AFTER_EXIT{300};

// The program that runs argv, or nothing with the reason in result.error.
std::optional<std::filesystem::path> resolve_program(const std::vector<std::string>& argv, ProcessResult& result);

}  // namespace ostrel::process_shared
