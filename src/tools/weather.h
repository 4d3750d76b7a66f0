#pragma once
// The get_weather tool: current weather of a place from the weather service, one Turkish
// sentence. Blocking network call (WEATHER_TIMEOUT); call from a worker thread.
#include <chrono>
#include <optional>
#include <string>

namespace ostrel {

// How long the weather service may take to answer.
inline constexpr std::chrono::milliseconds WEATHER_TIMEOUT{10000};

std::string get_weather_summary(const std::optional<std::string>& location = std::nullopt,
                                std::chrono::milliseconds timeout = WEATHER_TIMEOUT);

}  // namespace ostrel
