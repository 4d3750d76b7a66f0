#pragma once
// The get_weather tool: current weather of a place from the weather service, one Turkish
// sentence. Blocking network call (WEATHER_TIMEOUT); call from a worker thread.
#include <chrono>
#include <optional>
#include <string>

#include "tools/tool_result.h"

namespace ostrel {

// How long the weather service may take to answer.
inline constexpr std::chrono::milliseconds WEATHER_TIMEOUT{10000};

// Done with the sentence (the description in Turkish when the service has it); failed with
// "Hava durumu bilgisi şu anda alınamadı." for any fault.
ToolResult get_weather_summary(const std::optional<std::string>& location = std::nullopt,
                               std::chrono::milliseconds timeout = WEATHER_TIMEOUT);

}  // namespace ostrel
