#include "tools/browser_control.h"

#include <stdexcept>

#include "platform/browser.h"
#include "platform/http.h"
#include "platform/text.h"

namespace ostrel {
namespace {

constexpr const char* DEFAULT_SEARCH_BASE = "https://www.google.com";
constexpr const char* DEFAULT_VIDEO_BASE = "https://www.youtube.com";
// A results page is a few hundred KiB to a few MiB; anything far larger is not one.
constexpr std::size_t MAX_RESULTS_PAGE_BYTES = std::size_t{8} * 1024 * 1024;
constexpr std::size_t VIDEO_ID_LENGTH = 11;

// The callers append paths that begin with "/", so a base is expected without a trailing slash.
std::string search_base() { return checked_service_base_url("OSTREL_SEARCH_URL", DEFAULT_SEARCH_BASE); }
std::string video_base() { return checked_service_base_url("OSTREL_YOUTUBE_URL", DEFAULT_VIDEO_BASE); }

// Used for links shown to the user. For "a/b c" this gives "a/b%20c", where form_encode gives
// "a%2Fb+c".
std::string link_encode(std::string_view query) { return percent_encode(query, "/"); }

// Form encoding of a query value: every byte but letters, digits and "_.-~" escaped, a blank as "+".
std::string form_encode(std::string_view query) {
  std::string encoded = percent_encode(query);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A "%20" found here can only stem from a blank, because a typed "%" has already become "%25":
    // the text "%20" arrives as "%2520" and passes through unchanged.
    if (encoded.compare(i, 3, "%20") == 0) {
      out.push_back('+');
      // Together with the loop's own step this skips the three characters of the escape.
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

bool is_video_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool starts_with_web_scheme(std::string_view url) {
  auto lower_prefix = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return lower_prefix("http://") || lower_prefix("https://");
}

// Shows the address in the default browser; a failure escapes to the dispatcher.
void show(const std::string& url) {
  // Callers build their success text only after this function returns, so a throw here keeps them
  // from reporting a page as opened.
  if (!is_web_url(url)) throw std::runtime_error("Geçersiz adres: " + url);
  if (!open_in_browser(url)) throw std::runtime_error("Tarayıcı adresi açamadı: " + url);
}

// Carries three outcomes: an error text, no error and no id (page read, nothing found), or an id.
// Callers test the error first.
struct VideoLookup {
  std::optional<std::string> id;
  std::string error;  // set when the page could not be read
};

VideoLookup find_first_youtube_video(std::string_view query, const BrowserSettings& settings) {
  HttpRequest request;
  request.url = video_base() + "/results?search_query=" + form_encode(query);
  request.headers = {{"User-Agent", "OSTREL/1.0"}};
  request.timeout = settings.lookup_timeout;
  request.max_body_bytes = MAX_RESULTS_PAGE_BYTES;
  const HttpResponse response = http_request(request);
  // A failed transfer is told apart from an HTTP error status, so the user sees the client's own
  // message or, for instance, "HTTP 503".
  if (!response.transport_ok()) return {std::nullopt, response.error};
  if (!response.success()) return {std::nullopt, "HTTP " + std::to_string(response.status)};
  return {find_video_id(response.body), {}};
}

ToolResult play_first_video(const std::optional<std::string>& query, const BrowserSettings& settings) {
  if (!query || query->empty()) return ToolResult::failed("YouTube için arama sorgusu belirtilmedi.");
  const VideoLookup lookup = find_first_youtube_video(*query, settings);
  if (!lookup.error.empty()) {
    show(video_results_url(*query));
    // The results page is open: the user can still pick the video.
    return ToolResult::done("YouTube ilk sonucu alınamadı (" + lookup.error + "). Arama sonuçları açıldı: " + *query);
  }
  if (!lookup.id) {
    show(video_results_url(*query));
    return ToolResult::done("YouTube'da doğrudan video bulunamadı. Arama sonuçları açıldı: " + *query);
  }
  show(video_watch_url(*lookup.id));
  return ToolResult::done("YouTube'da oynatılıyor: " + *query);
}

}  // namespace

std::optional<std::string> find_video_id(std::string_view page) {
  constexpr std::string_view MARK = "\"videoId\":\"";
  for (std::size_t at = page.find(MARK); at != std::string_view::npos; at = page.find(MARK, at + 1)) {
    const std::size_t start = at + MARK.size();
    // The id and its closing quote need 12 characters after the mark. Later marks would have even
    // less room, so the search ends here instead of going on.
    if (page.size() < start + VIDEO_ID_LENGTH + 1) return std::nullopt;
    const std::string_view id = page.substr(start, VIDEO_ID_LENGTH);
    // Requiring the quote right after the eleventh character rejects a longer value instead of
    // cutting it to a wrong id.
    bool valid = page[start + VIDEO_ID_LENGTH] == '"';
    for (const char c : id) valid = valid && is_video_id_char(c);
    if (valid) return std::string(id);
  }
  return std::nullopt;
}

std::string web_search_url(std::string_view query) { return search_base() + "/search?q=" + link_encode(query); }

std::string video_results_url(std::string_view query) {
  return video_base() + "/results?search_query=" + link_encode(query);
}

std::string video_watch_url(std::string_view video_id) {
  // The id is inserted without escaping, which suits ids from find_video_id, whose characters need
  // none.
  return video_base() + "/watch?v=" + std::string(video_id) + "&autoplay=1";
}

ToolResult browser_control(const std::optional<std::string>& action, const std::optional<std::string>& url,
                           const std::optional<std::string>& query, const BrowserSettings& settings) {
  const std::string name = action.value_or("");
  if (name == "open_url") {
    if (!url || url->empty()) return ToolResult::failed("URL belirtilmedi.");
    const std::string address = starts_with_web_scheme(*url) ? *url : "https://" + *url;
    show(address);
    return ToolResult::done("Açıldı: " + address);
  }
  if (name == "search") {
    if (!query || query->empty()) return ToolResult::failed("Arama sorgusu belirtilmedi.");
    show(web_search_url(*query));
    return ToolResult::done("'" + *query + "' için arama açıldı.");
  }
  if (name == "play_youtube" || name == "youtube_play" || name == "play_music")
    return play_first_video(query, settings);
  return ToolResult::failed("Bilinmeyen eylem: " + name);
}

}  // namespace ostrel
