#pragma once
// The browser_control tool: a given address, a web search, or the first video of a video-site
// search played directly (read from the site's results page through the HTTP client), each shown
// through the platform's one browser function. The hosts come from OSTREL_SEARCH_URL and
// OSTREL_YOUTUBE_URL (https, or plain http to a loopback host) with Google and YouTube as
// defaults. Blocks for the lookup (at most its time-out); any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_result.h"

namespace ostrel {

struct BrowserSettings {
  std::chrono::milliseconds lookup_timeout{10000};  // the results-page request
};

// The tool result for the actions "open_url", "search", "play_youtube" (also "youtube_play",
// "play_music"): done once a page is shown (the video's results page when no video was found);
// failed for a missing address or query and "Bilinmeyen eylem: {action}". A page that cannot be
// shown throws std::runtime_error (the dispatcher answers "Hata: {e}").
ToolResult browser_control(const std::optional<std::string>& action, const std::optional<std::string>& url,
                           const std::optional<std::string>& query, const BrowserSettings& settings = {});

// The first 11-character id after "videoId":" in the page text, in page order; nothing when
// the page has none.
std::optional<std::string> find_video_id(std::string_view page);

// The web search page, the video search results page and the watch page (with autoplay) for
// the current hosts; queries percent-encoded as UTF-8 with %20 for a blank and "/" kept.
std::string web_search_url(std::string_view query);
std::string video_results_url(std::string_view query);
std::string video_watch_url(std::string_view video_id);

}  // namespace ostrel
