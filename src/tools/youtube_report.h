#pragma once
// The get_youtube_channel_report tool: the channel's public totals and its recent uploads from
// the YouTube Data API v3 (three sequential calls, 14 s each), told as one Turkish paragraph.
// Never throws; every failure is a sentence. Blocking: call from a worker thread. No shared
// state. The API key comes from the settings and never appears in a returned text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tool_result.h"

namespace ostrel {

inline constexpr int DEFAULT_VIDEO_LIMIT = 6;

// `handle` empty: the configured youtube_channel_handle. `video_limit` is clamped to 1-10
// for the playlist request. Done with the report; failed without a key or when a request fails.
ToolResult get_youtube_channel_report(const std::string& query = "overview", const std::string& handle = "",
                                      int video_limit = DEFAULT_VIDEO_LIMIT);

// The pieces of the report, exposed for their tests. Pure functions, any thread.
namespace youtube {

// The tool with the current time (the age texts count days up to it) and the time-out of
// each API call given.
ToolResult channel_report(const std::string& query, const std::string& handle, int video_limit,
                          std::chrono::system_clock::time_point now, std::chrono::milliseconds call_timeout);

struct ChannelRef {
  std::string filter;  // "forHandle" or "id"
  std::string value;
  bool operator==(const ChannelRef&) const = default;
};

// A handle, a channel id, a channel link on the video site's hosts, or anything else taken as
// a handle; nothing for an empty (trimmed) reference.
std::optional<ChannelRef> normalize_channel_ref(std::string_view reference);

// Counts as the API gives them (a text of digits, or a number) read as a whole number; a
// missing, negative or unreadable count is 0, a count past 10^18 stays at that bound.
std::int64_t parse_count(const nlohmann::json& value);

// 1234567 -> "1.234.567".
std::string format_int(std::int64_t value);

// "PT1H2M3S" -> 3723; anything the pattern does not match at the start -> 0.
std::int64_t parse_duration_seconds(std::string_view iso_duration);
// "1s 2dk", "4dk 05sn", "45sn", or "" for a total of 0.
std::string format_duration(std::string_view iso_duration);

// ISO 8601 time ("Z" or an offset; without one, UTC) as a UTC time point.
std::optional<std::chrono::system_clock::time_point> parse_dt(std::string_view text);
// "bugün", "dün", "{n} gün önce", or "" for an unreadable time.
std::string days_ago_text(std::string_view published_at, std::chrono::system_clock::time_point now);

// Arithmetic mean rounded to the nearest whole number, a half to the even neighbour; 0 when empty.
std::int64_t average(const std::vector<std::int64_t>& values);

// The verdict over the view counts in list order (newest first), or "" when there is none.
std::string trend_sentence(const std::vector<std::int64_t>& views);

}  // namespace youtube
}  // namespace ostrel
