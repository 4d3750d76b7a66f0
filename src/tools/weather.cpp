// The get_weather tool: one request to the weather service's JSON form, one Turkish sentence.
// Every failure (network, time-out, status, JSON, shape) gives the same fixed sentence, which
// the weather card recognises by its word "alınamadı".
#include "tools/weather.h"

#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "platform/text.h"

namespace ostrel {
namespace {

constexpr const char* WEATHER_FAILURE = "Hava durumu bilgisi şu anda alınamadı.";
constexpr const char* DEFAULT_WEATHER_BASE = "https://wttr.in";
constexpr const char* DEFAULT_LOCATION = "Istanbul";

std::string resolve_location(const std::optional<std::string>& location) {
  if (location) {
    if (auto given = trim(*location); !given.empty()) return given;
  }
  if (const char* env = std::getenv("OSTREL_WEATHER_LOCATION")) {
    if (auto configured = trim(env); !configured.empty()) return configured;
  }
  return DEFAULT_LOCATION;
}

// The service sends its figures as texts; a number is taken as its text, anything else as empty.
std::string member_text(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto it = record.find(key);
  if (it == record.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

std::optional<std::string> summarise(const std::string& location, const std::string& body) {
  const auto answer = nlohmann::json::parse(body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  nlohmann::json current = nlohmann::json::object();
  if (auto it = answer.find("current_condition"); it != answer.end() && it->is_array() && !it->empty()) {
    current = it->front();
  }
  const std::string temp = member_text(current, "temp_C");
  const std::string feels = member_text(current, "FeelsLikeC");
  const std::string humidity = member_text(current, "humidity");
  // Asked for in Turkish (lang=tr, the "lang_tr" member); the English text only when that is missing.
  std::string description;
  for (const char* member : {"lang_tr", "weatherDesc"}) {
    if (!description.empty() || !current.is_object()) break;
    if (auto it = current.find(member); it != current.end() && it->is_array() && !it->empty()) {
      description = trim(member_text(it->front(), "value"));
    }
  }

  std::vector<std::string> pieces;
  if (!temp.empty()) pieces.push_back(temp + " derece");
  if (!description.empty()) pieces.push_back(lower_neutral(description));
  if (!feels.empty() && feels != temp) pieces.push_back("hissedilen " + feels + " derece");
  if (!humidity.empty()) pieces.push_back("nem yüzde " + humidity);
  if (pieces.empty()) return std::nullopt;

  return location + " için hava durumu: " + join(pieces, ", ") + ".";
}

}  // namespace

ToolResult get_weather_summary(const std::optional<std::string>& location, std::chrono::milliseconds timeout) {
  const std::string place = resolve_location(location);
  try {
    HttpRequest request;
    // The place goes into the path fully escaped, so "/", "?" or "#" in it stay part of the name.
    request.url = service_base_url("OSTREL_WEATHER_URL", DEFAULT_WEATHER_BASE) + "/" + percent_encode(place) +
                  "?format=j1&lang=tr";
    request.headers = {{"User-Agent", "OSTREL macOS"}};
    request.timeout = timeout;
    const HttpResponse response = http_request(request);
    if (!response.success()) return ToolResult::failed(WEATHER_FAILURE);
    if (std::optional<std::string> sentence = summarise(place, response.body)) return ToolResult::done(*sentence);
    return ToolResult::failed(WEATHER_FAILURE);
  } catch (const std::exception&) {
    return ToolResult::failed(WEATHER_FAILURE);
  }
}

}  // namespace ostrel
