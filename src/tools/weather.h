#pragma once
// The get_weather tool: current weather of a place from the weather service, one Turkish
// sentence. Blocking network call (10 s time-out); call from a worker thread.
#include <optional>
#include <string>

namespace ostrel {

std::string get_weather_summary(const std::optional<std::string>& location = std::nullopt);

}  // namespace ostrel
