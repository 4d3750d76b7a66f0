// The pieces that read the YouTube Data API's answers: counts (texts or numbers), ISO 8601
// durations and times, channel references, and the averages and trend over the view counts.
// The input is an answer-like JSON document; its texts and numbers go through every piece.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "tools/youtube_report.h"

namespace yt = ostrel::youtube;

namespace {

void walk(const nlohmann::json& value, std::vector<std::int64_t>& counts, int depth) {
  if (depth > 64) return;
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) walk(item, counts, depth + 1);
    return;
  }
  const std::int64_t count = yt::parse_count(value);
  if (count < 0) std::abort();  // a count is never negative
  counts.push_back(count);
  (void)yt::format_int(count);
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (yt::parse_duration_seconds(text) < 0) std::abort();
    (void)yt::format_duration(text);
    (void)yt::parse_dt(text);
    (void)yt::days_ago_text(text, std::chrono::system_clock::now());
    (void)yt::normalize_channel_ref(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json answer = nlohmann::json::parse(ostrel::fuzz::as_text(data, size), nullptr, false);
  if (answer.is_discarded()) {
    // Not JSON: the bytes as one text still go through the text pieces.
    std::vector<std::int64_t> ignored;
    walk(nlohmann::json(std::string(ostrel::fuzz::as_text(data, size))), ignored, 0);
    return 0;
  }
  std::vector<std::int64_t> counts;
  walk(answer, counts, 0);
  (void)yt::average(counts);
  (void)yt::trend_sentence(counts);
  return 0;
}
