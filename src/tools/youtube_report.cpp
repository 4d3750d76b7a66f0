// The YouTube channel report: channels -> playlistItems (the uploads) -> videos, then one
// paragraph. The answers are untrusted: every field is read with its type checked, lists are
// bounded by what was asked for, and a failure anywhere becomes the "alinamadi" sentence.
#include "tools/youtube_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/http.h"
#include "platform/text.h"
#include "store/app_config.h"

namespace ostrel {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;

// It has no trailing slash, because api_get adds "/" and the endpoint name itself.
constexpr const char* DEFAULT_API_ROOT = "https://www.googleapis.com/youtube/v3";
constexpr const char* USER_AGENT = "OSTREL macOS";
// A report makes up to three calls one after another, so a slow service can hold the caller for
// about 3 x 14 = 42 seconds.
constexpr std::chrono::seconds TIMEOUT{14};  // per call
// The three answers are a few kilobytes each; a larger one is not an API answer.
constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{4} * 1024 * 1024;
// Upper limit for one report, whatever limit the caller passes; it also bounds the id list of the
// videos call.
constexpr int MAX_PLAYLIST_ITEMS = 10;
// Ten to the 18th stays below the int64 maximum of about 9.22e18, so a capped count always fits;
// parse_count returns this value for anything larger.
constexpr std::int64_t COUNT_BOUND = 1'000'000'000'000'000'000;

// Returned alone, without FAILURE_PREFIX, before any request is made.
constexpr const char* KEY_MISSING =
    "YouTube istatistikleri icin once YouTube API Key gerekli. Ayarlar > API Settings icinden YouTube API "
    "anahtarini gir.";
// The trailing space is needed, as the failure text is appended directly.
constexpr const char* FAILURE_PREFIX = "YouTube istatistikleri alinamadi: ";
// Thrown as a ReportFailure, so unlike KEY_MISSING it reaches the user behind FAILURE_PREFIX.
constexpr const char* HANDLE_MISSING = "YouTube kanal handle'i ayarlanmamis. Ayarlardan @handle gir.";
constexpr const char* CLOSING_NOTE =
    "Not: Studio erisimi olmadan izlenme suresi, CTR, gosterim, gelir ve trafik kaynagi verilerini goremem.";

// An expected failure of one step; its text becomes the part after "alinamadi: ".
struct ReportFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pointer refers into `object` and is good only while that value lives unchanged. Null stands
// for both a missing key and a value that is not an object.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Gives a reference even when nothing is found, so lookups can be nested: a missing level yields
// the shared null, and the next lookup on that yields null again. Don't pass a temporary, since
// the result may point into it.
const json& member_or_null(const json& object, const char* key) {
  static const json null_value;
  const json* found = member(object, key);
  return found ? *found : null_value;
}

// A text member, or "" when it is missing or not a text.
std::string text_member(const json& object, const char* key) {
  // The type test comes first because get<std::string>() throws on a number or null.
  const json* found = member(object, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Works without the locale and leaves bytes above 127 alone; is_youtube_host relies on the
// lower-case host this gives.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A text shorter than the prefix simply compares unequal, because substr cuts the length to what
// is there.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "UC" plus 22 characters from the URL-safe set. The size test must come first, as the scan starts
// two characters in.
bool is_channel_id(std::string_view text) {
  if (text.size() != 24 || !starts_with(text, "UC")) return false;
  return std::all_of(text.begin() + 2, text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Compares the whole host, so a name that merely contains or ends in youtube.com does not match.
// Expects lower case.
bool is_youtube_host(std::string_view host) {
  return host == "youtube.com" || host == "www.youtube.com" || host == "m.youtube.com";
}

// Turns "/channel/abc/" into "channel/abc", so that callers can test the first segment with
// starts_with.
std::string strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The host and path of an http(s) link: host without user part and port; path without query
// and fragment. Nothing when the link has no host.
std::optional<std::pair<std::string, std::string>> split_link(std::string_view link) {
  const std::size_t scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = link.substr(scheme_end + 3);
  // The authority is cut off before looking for '@', otherwise the '@' of a handle in the path
  // would be taken for the end of a user part.
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // A link without a path needs its own case, since substr(npos) would throw.
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host has colons of its own, so the port rule must not touch it. If "]" is
  // missing, npos + 1 wraps to 0, the authority becomes empty and the link is refused below.
  if (!authority.empty() && authority.front() == '[') {
    authority = authority.substr(0, authority.find(']') + 1);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  const std::size_t path_end = tail.find_first_of("?#");
  return std::make_pair(lower_ascii(authority), std::string(tail.substr(0, path_end)));
}

// The key is cut out of any failure text: it travels in the request address.
std::string without_secret(std::string text, const std::string& key) {
  // This also keeps out an empty key: find would match it at every position, erase would remove
  // nothing, and the loop below would never end.
  if (key.size() < 6) return text;
  // Both spellings are searched, because a text quoting the request address holds the encoded key
  // while another may hold the plain one. The search resumes at the cut, so adjacent copies go
  // too.
  for (const std::string& form : {key, percent_encode(key)}) {
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
      text.erase(at, form.size());
  }
  return text;
}

// What each request of one report shares; channel_report builds it only with a trimmed key that is
// not empty.
struct ApiContext {
  std::string key;
  std::chrono::milliseconds timeout;
};

// Performs one GET and returns the parsed answer for a status below 400; everything else leaves as
// a ReportFailure whose text is meant for the user. With endpoint "channels" and maxResults 1 the
// address ends in "/channels?maxResults=1&key=...".
json api_get(const std::string& endpoint, const std::vector<std::pair<std::string, std::string>>& params,
             const ApiContext& api) {
  const std::string& key = api.key;
  std::string url = checked_service_base_url("OSTREL_YOUTUBE_API_URL", DEFAULT_API_ROOT) + "/" + endpoint;
  char separator = '?';
  for (const auto& [name, value] : params) {
    url += separator + percent_encode(name) + "=" + percent_encode(value);
    separator = '&';
  }
  // The std::string around "key=" matters: a char plus a string literal would be pointer
  // arithmetic, not joining.
  url += separator + std::string("key=") + percent_encode(key);

  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", USER_AGENT}};
  request.timeout = api.timeout;
  request.max_body_bytes = MAX_ANSWER_BYTES;
  const HttpResponse response = http_request(request);
  if (!response.transport_ok()) throw ReportFailure(response.error);

  // With false as the last argument a malformed body gives a discarded value instead of an
  // exception. An error status with an unreadable body thus still reaches the status handling
  // below, where the lookups find nothing.
  const json body = json::parse(response.body, nullptr, false);
  if (response.status < 400) {
    if (body.is_discarded()) throw ReportFailure("YouTube API yaniti okunamadi.");
    return body;
  }
  const json& error = member_or_null(body, "error");
  std::string reason;
  // Only the first entry is consulted, and front() needs the test for an empty list.
  if (const json* errors = member(error, "errors"); errors && errors->is_array() && !errors->empty()) {
    reason = text_member(errors->front(), "reason");
  }
  const std::string message = text_member(error, "message");
  // The most specific cause wins: a known reason, then status 404, then the service's own message,
  // then the bare status. A 500 with an unreadable body therefore ends as "YouTube API hatasi
  // (500).".
  if (reason == "keyInvalid") throw ReportFailure("YouTube API anahtari gecersiz gorunuyor.");
  if (reason == "quotaExceeded") throw ReportFailure("YouTube API kotasi su anda dolu gorunuyor.");
  if (reason == "forbidden" || reason == "accessNotConfigured")
    throw ReportFailure("YouTube Data API bu anahtar icin aktif degil veya erisim engelli.");
  if (response.status == 404) throw ReportFailure("YouTube verisi bulunamadi.");
  if (!message.empty()) throw ReportFailure(message);
  throw ReportFailure("YouTube API hatasi (" + std::to_string(response.status) + ").");
}

// The first element of `items` that is an object, or nothing.
const json* first_item(const json& answer) {
  // The result points into `answer`, which the caller must keep alive while using it.
  const json* items = member(answer, "items");
  if (!items || !items->is_array()) return nullptr;
  for (const json& item : *items) {
    if (item.is_object()) return &item;
  }
  return nullptr;
}

// Filled in two steps: the playlist gives id, title and date, and the videos call adds the rest,
// matched by video_id. The counts stay 0 and the duration empty for a video the second answer
// leaves out.
struct VideoRecord {
  std::string video_id;
  std::string title;
  std::string published_at;
  std::int64_t views = 0;
  std::int64_t likes = 0;
  std::int64_t comments = 0;
  std::string duration;
};

// An empty handle falls back to the configured one. The second part of the result is the
// normalised reference, which compose_report shows when the channel has no usable custom address.
std::pair<json, std::string> fetch_channel_payload(const std::string& handle, const ApiContext& api) {
  const std::string reference = handle.empty() ? get_config_text("youtube_channel_handle") : handle;
  const auto ref = youtube::normalize_channel_ref(reference);
  if (!ref) throw ReportFailure(HANDLE_MISSING);
  // The filter name comes from normalize_channel_ref and is either "forHandle" or "id", so one
  // request form serves both.
  const json answer = api_get(
      "channels", {{"part", "snippet,statistics,contentDetails"}, {ref->filter, ref->value}, {"maxResults", "1"}}, api);
  const json* item = first_item(answer);
  if (!item) {
    throw ReportFailure("YouTube kanalini bulamadim. Ayarlardaki kanal handle alanina '" + ref->value +
                        "' benzeri bir deger gir.");
  }
  // The item is copied out, because `item` points into `answer`, which ends with this function.
  return {*item, ref->value};
}

// Keeps the playlist's order, on which the gap and trend sentences depend. An answer without an
// item list gives an empty result, while a failed call throws and ends the whole report.
std::vector<VideoRecord> fetch_recent_videos(const std::string& playlist_id, const ApiContext& api, int limit) {
  // A limit of 0 or less becomes 1, and 50 becomes 10.
  const int wanted = std::clamp(limit, 1, MAX_PLAYLIST_ITEMS);
  const json playlist = api_get(
      "playlistItems",
      {{"part", "snippet,contentDetails"}, {"playlistId", playlist_id}, {"maxResults", std::to_string(wanted)}}, api);
  std::vector<VideoRecord> records;
  const json* items = member(playlist, "items");
  if (!items || !items->is_array()) return records;
  for (const json& item : *items) {
    // A server that sends more than was asked for does not get a longer report.
    if (records.size() >= static_cast<std::size_t>(wanted)) break;
    const json& snippet = member_or_null(item, "snippet");
    // The id may sit in either of two places; an entry with neither is skipped and does not count
    // towards `wanted`.
    std::string id = text_member(member_or_null(item, "contentDetails"), "videoId");
    if (id.empty()) id = text_member(member_or_null(snippet, "resourceId"), "videoId");
    if (id.empty()) continue;
    VideoRecord record;
    record.video_id = std::move(id);
    record.title = text_member(snippet, "title");
    record.published_at = text_member(snippet, "publishedAt");
    records.push_back(std::move(record));
  }
  // Without ids there is nothing to ask the videos endpoint, so the second call is saved.
  if (records.empty()) return records;

  std::string ids;
  // One call covers all videos, with the ids joined as "a,b,c".
  for (const VideoRecord& record : records) ids += (ids.empty() ? "" : ",") + record.video_id;
  const json videos = api_get("videos", {{"part", "snippet,statistics,contentDetails"}, {"id", ids}}, api);
  const json* video_items = member(videos, "items");
  // An answer without a usable list still leaves titles and dates from the playlist, with zero
  // counts.
  if (!video_items || !video_items->is_array()) return records;
  for (const json& video : *video_items) {
    const std::string id = text_member(video, "id");
    // Matching is by id and not by position, as the answer may lack a video or order them
    // differently. There is no break, so an id listed twice in the playlist fills both records.
    for (VideoRecord& record : records) {
      if (id.empty() || record.video_id != id) continue;
      const json& snippet = member_or_null(video, "snippet");
      const json& statistics = member_or_null(video, "statistics");
      // The playlist's title and date are overwritten only by a non-empty text, so a gap in this
      // answer loses nothing.
      if (std::string title = text_member(snippet, "title"); !title.empty()) record.title = std::move(title);
      if (std::string published = text_member(snippet, "publishedAt"); !published.empty())
        record.published_at = std::move(published);
      // A missing count, such as hidden likes, arrives here as null and is read as 0.
      record.views = youtube::parse_count(member_or_null(statistics, "viewCount"));
      record.likes = youtube::parse_count(member_or_null(statistics, "likeCount"));
      record.comments = youtube::parse_count(member_or_null(statistics, "commentCount"));
      record.duration = text_member(member_or_null(video, "contentDetails"), "duration");
    }
  }
  return records;
}

bool asks_for_details(const std::string& query) {
  const std::string lowered = fold_for_lookup(query);  // "VİDEO", "Son Vıdeo" still mean video
  for (const char* word : {"detay", "analiz", "rapor", "son video", "son videolar"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Expects the newest video first. Times at day 10, 7 and 3 give gaps of 3 and 4 days and the text
// "3.5". A video with an unreadable date is left out, and its neighbours are then measured against
// each other.
std::string average_gap_sentence(const std::vector<VideoRecord>& videos) {
  std::vector<Clock::time_point> times;
  for (const VideoRecord& video : videos) {
    if (auto when = youtube::parse_dt(video.published_at)) times.push_back(*when);
  }
  // One time has no gap; this also keeps the divisor below from being 0.
  if (times.size() < 2) return {};
  double total_days = 0;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const double seconds = std::chrono::duration<double>(times[i] - times[i + 1]).count();
    // A pair in the wrong order counts as no gap instead of lowering the sum.
    total_days += std::max(0.0, seconds / 86400.0);
  }
  char gap[64];
  std::snprintf(gap, sizeof gap, "%.1f", total_days / static_cast<double>(times.size() - 1));
  return std::string("Yayin tempon son videolarda ortalama ") + gap + " gunde bir.";
}

// Fetches first and writes afterwards, so a failed step throws before any sentence exists.
// Sentences with nothing to say are left out; the channel figures and the closing note are present
// in every finished report.
std::string compose_report(const std::string& query, const std::string& handle, int video_limit, const ApiContext& api,
                           Clock::time_point now) {
  // `channel` owns the JSON that `snippet` and `statistics` refer to, so it must outlive them.
  const auto [channel, filter_value] = fetch_channel_payload(handle, api);
  const json& snippet = member_or_null(channel, "snippet");
  const json& statistics = member_or_null(channel, "statistics");
  const json* title_member = member(snippet, "title");
  const std::string channel_title =
      title_member && title_member->is_string() ? title_member->get<std::string>() : "YouTube kanalin";
  const std::string custom_url = trim(text_member(snippet, "customUrl"));
  const std::string uploads =
      text_member(member_or_null(member_or_null(channel, "contentDetails"), "relatedPlaylists"), "uploads");
  // The custom address is shown only in its "@name" form; otherwise the reference used for the
  // lookup stands in, which may be a channel id.
  const std::string display_handle = starts_with(custom_url, "@") ? custom_url : filter_value;

  std::vector<VideoRecord> valid;
  if (!uploads.empty()) {
    for (VideoRecord& video : fetch_recent_videos(uploads, api, video_limit)) {
      // This runs after the limit was applied, so the report may cover fewer videos than were
      // asked for. The title is the only sign used to drop an entry.
      if (!video.title.empty() && video.title != "Private video") valid.push_back(std::move(video));
    }
  }

  std::vector<std::string> sentences;
  sentences.push_back(
      "Public YouTube verine gore " + channel_title + " kanalinda " +
      youtube::format_int(youtube::parse_count(member_or_null(statistics, "subscriberCount"))) + " abone, " +
      youtube::format_int(youtube::parse_count(member_or_null(statistics, "viewCount"))) + " toplam goruntulenme ve " +
      youtube::format_int(youtube::parse_count(member_or_null(statistics, "videoCount"))) + " video var.");
  if (!display_handle.empty()) sentences.push_back("Kanal referansi: " + display_handle + ".");

  if (!valid.empty()) {
    // All three lists follow the order of `valid`; trend_sentence needs it for `views`.
    std::vector<std::int64_t> views, likes, comments;
    for (const VideoRecord& video : valid) {
      views.push_back(video.views);
      likes.push_back(video.likes);
      comments.push_back(video.comments);
    }
    sentences.push_back("Son " + std::to_string(valid.size()) + " videonun ortalamasi " +
                        youtube::format_int(youtube::average(views)) + " izlenme, " +
                        youtube::format_int(youtube::average(likes)) + " begeni ve " +
                        youtube::format_int(youtube::average(comments)) + " yorum.");

    // `valid` is not empty here, so the result can be dereferenced. On equal views the earlier
    // entry wins.
    const auto strongest = std::max_element(
        valid.begin(), valid.end(), [](const VideoRecord& a, const VideoRecord& b) { return a.views < b.views; });
    std::string best =
        "En guclu son video '" + strongest->title + "' - " + youtube::format_int(strongest->views) + " izlenme";
    // Collected first so that the brackets and the comma appear only when needed, as in " (3 gün
    // önce, 4dk 05sn)".
    std::vector<std::string> extras;
    if (std::string age = youtube::days_ago_text(strongest->published_at, now); !age.empty()) extras.push_back(age);
    if (std::string length = youtube::format_duration(strongest->duration); !length.empty()) extras.push_back(length);
    if (!extras.empty()) best += " (" + join(extras, ", ") + ")";
    sentences.push_back(best + ".");

    if (std::string gap = average_gap_sentence(valid); !gap.empty()) sentences.push_back(gap);
    if (std::string trend = youtube::trend_sentence(views); !trend.empty()) sentences.push_back(trend);

    if (asks_for_details(query)) {
      std::vector<std::string> details;
      // At most three videos are listed, even when the averages cover more.
      for (std::size_t i = 0; i < valid.size() && i < 3; ++i) {
        const VideoRecord& video = valid[i];
        std::string line = std::to_string(i + 1) + ". " + video.title + " - " + youtube::format_int(video.views) +
                           " izlenme, " + youtube::format_int(video.likes) + " begeni, " +
                           youtube::format_int(video.comments) + " yorum";
        if (std::string age = youtube::days_ago_text(video.published_at, now); !age.empty()) line += " (" + age + ")";
        details.push_back(std::move(line));
      }
      sentences.push_back("Son video detayi: " + join(details, " | ") + ".");
    }
  }
  sentences.push_back(CLOSING_NOTE);
  return join(sentences, " ");
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted with the previous year, so the year starts in March and a
  // leap day falls at its end.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March is 0 and 1 January is (153 * 10 + 2) / 5 = 306. The -3 is
  // converted to unsigned, and the wrapped sum still comes out right.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves the origin to 1970. For 1970-01-01: era 4,
  // yoe 369, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly `count` digits at `at`; advances it.
std::optional<int> read_digits(std::string_view text, std::size_t& at, std::size_t count) {
  // On failure `at` stays where it was. Signs and spaces are refused, and with at most four digits
  // asked for the int cannot overflow.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

}  // namespace

namespace youtube {

// Turns what a user may type into the filter and value for the channels call: "@name" is kept, a
// channel id selects "id", and a bare "name" becomes "@name". Only blank input gives nothing.
std::optional<ChannelRef> normalize_channel_ref(std::string_view reference) {
  const std::string value = trim(reference);
  if (value.empty()) return std::nullopt;
  if (starts_with(value, "@")) return ChannelRef{"forHandle", value};
  // Must come before the fallback at the end, which would turn an id into a handle by putting "@"
  // in front.
  if (is_channel_id(value)) return ChannelRef{"id", value};
  if (starts_with(value, "http://") || starts_with(value, "https://")) {
    if (const auto link = split_link(value); link && is_youtube_host(link->first)) {
      const std::string path = strip_slashes(link->second);
      if (starts_with(path, "@")) return ChannelRef{"forHandle", path};
      if (starts_with(path, "channel/")) {
        // The id taken from a link is not checked for its shape, only for being non-empty.
        const std::string id = trim(std::string_view(path).substr(path.find('/') + 1));
        if (!id.empty()) return ChannelRef{"id", id};
      }
    }
  }
  return ChannelRef{"forHandle", "@" + value};
}

std::int64_t parse_count(const nlohmann::json& value) {
  // Tested before the signed case, because is_number_integer is true for unsigned values as well,
  // and one above the int64 maximum could turn negative there.
  if (value.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), COUNT_BOUND));
  if (value.is_number_integer()) return std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, COUNT_BOUND);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Written as a negation so that NaN also gives 0.
    if (!(number > 0)) return 0;
    // The bound is compared before the cast, since converting a double outside the int64 range is
    // undefined.
    return number >= static_cast<double>(COUNT_BOUND) ? COUNT_BOUND : static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return 0;
  // The trimmed text needs a variable of its own, as `digits` is only a view into it.
  const std::string text = trim(value.get_ref<const std::string&>());
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Only plain digits after an optional plus count: "-5", "12.5" and "1,234" all give 0.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::int64_t count = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Checked before the step: a count just below the bound times ten would overflow.
    if (count > (COUNT_BOUND - digit) / 10) return COUNT_BOUND;
    count = count * 10 + digit;
    // Stops at the bound, so however many digits follow, the result stays the same.
    if (count >= COUNT_BOUND) return COUNT_BOUND;
  }
  return count;
}

// Groups by dots in the Turkish way: 1234567 becomes "1.234.567".
std::string format_int(std::int64_t value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(value);
  // The sign is removed from the text rather than by negating the value, which would overflow for
  // the smallest int64.
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes where the digits left are a multiple of three: for seven digits before index 1
    // and index 4. Index 0 is excluded so that "123456" does not begin with a dot.
    if (i && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

// "PT1H2M3S" gives 3600 + 120 + 3 = 3723; a text that does not begin with "PT" gives 0.
std::int64_t parse_duration_seconds(std::string_view iso_duration) {
  if (!starts_with(iso_duration, "PT")) return 0;
  std::size_t at = 2;
  std::int64_t total = 0;
  // Each unit may appear once, in the order H, M, S; the first thing that does not fit ends the match.
  for (const auto& [unit, factor] : {std::pair{'H', 3600}, std::pair{'M', 60}, std::pair{'S', 1}}) {
    std::size_t end = at;
    while (end < iso_duration.size() && iso_duration[end] >= '0' && iso_duration[end] <= '9') ++end;
    // `at` does not move here, so the next unit tries the same digits: in "PT4M5S" the hour step
    // sees 4 followed by M and leaves it to the minute step.
    if (end == at || end >= iso_duration.size() || iso_duration[end] != unit) continue;
    // The number is held at 1,000,000,000, so even times 3600 it stays far inside int64, however
    // long the run of digits.
    std::int64_t number = 0;
    for (std::size_t i = at; i < end; ++i)
      number = std::min<std::int64_t>(number * 10 + (iso_duration[i] - '0'), 1'000'000'000);
    total += number * factor;
    at = end + 1;
  }
  return total;
}

// 3723 seconds give "1s 2dk", dropping the seconds once there are hours, and 245 give "4dk 05sn".
// A zero or unreadable duration gives an empty text, which the report leaves out.
std::string format_duration(std::string_view iso_duration) {
  const std::int64_t total = parse_duration_seconds(iso_duration);
  if (total <= 0) return {};
  const std::int64_t hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
  if (hours) return std::to_string(hours) + "s " + std::to_string(minutes) + "dk";
  if (minutes) return std::to_string(minutes) + "dk " + (seconds < 10 ? "0" : "") + std::to_string(seconds) + "sn";
  return std::to_string(seconds) + "sn";
}

// Reads a date, optionally followed by a time with seconds, a fraction and a zone. A missing time
// means midnight and a missing zone UTC. The whole text must fit, or nothing is returned.
std::optional<Clock::time_point> parse_dt(std::string_view text) {
  const std::string value = trim(text);
  std::size_t at = 0;
  const auto year = read_digits(value, at, 4);
  // The end is tested before value[at++] reads the separator; the same pattern guards the later
  // ones.
  if (!year || at >= value.size() || value[at++] != '-') return std::nullopt;
  const auto month = read_digits(value, at, 2);
  if (!month || at >= value.size() || value[at++] != '-') return std::nullopt;
  const auto day = read_digits(value, at, 2);
  // The month must be in range before it is used as an index into month_days.
  if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*day > month_days[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;  // no 31 February
  int hour = 0, minute = 0, second = 0;
  std::int64_t offset_seconds = 0;
  std::chrono::microseconds fraction{0};
  if (at < value.size()) {
    if (value[at] != 'T' && value[at] != ' ') return std::nullopt;
    ++at;
    const auto h = read_digits(value, at, 2);
    if (!h || at >= value.size() || value[at++] != ':') return std::nullopt;
    const auto m = read_digits(value, at, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (at < value.size() && value[at] == ':') {
      ++at;
      const auto s = read_digits(value, at, 2);
      if (!s) return std::nullopt;
      second = *s;
      if (at < value.size() && (value[at] == '.' || value[at] == ',')) {
        ++at;
        const std::size_t start = at;
        std::int64_t micros = 0;
        while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
          // Digits after the sixth are read but dropped, which keeps `micros` small for a fraction
          // of any length.
          if (at - start < 6) micros = micros * 10 + (value[at] - '0');
          ++at;
        }
        if (at == start) return std::nullopt;
        // Pads to microseconds: ".5" is read as 5 and becomes 500000.
        for (std::size_t digits = at - start; digits < 6; ++digits) micros *= 10;
        fraction = std::chrono::microseconds(micros);
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (at < value.size()) {
      if (value[at] == 'Z' && at + 1 == value.size()) {
        ++at;
      } else if (value[at] == '+' || value[at] == '-') {
        const int sign = value[at++] == '-' ? -1 : 1;
        const auto oh = read_digits(value, at, 2);
        if (!oh || at >= value.size() || value[at++] != ':') return std::nullopt;
        const auto om = read_digits(value, at, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The offset is subtracted later, so 12:00+03:00 becomes 09:00 UTC.
        offset_seconds = sign * (std::int64_t{*oh} * 3600 + std::int64_t{*om} * 60);
      }
      // Refuses text left over after the zone.
      if (at != value.size()) return std::nullopt;
    }
  }
  const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  const std::int64_t seconds =
      days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset_seconds;
  // The clock counts in nanoseconds and spans about 292 years each way from 1970: a year such
  // as 3525 would overflow it, and so would the difference of two times far apart. Only times
  // within half that span are readable.
  constexpr std::int64_t readable_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
  if (seconds > readable_seconds || seconds < -readable_seconds) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(seconds)) + fraction;
}

// Counts full 24-hour spans, not calendar days: 20 hours ago is "bugün" even if the date has
// changed, and 47 hours ago is "dün". A time in the future also gives "bugün", and an unreadable
// one an empty text.
std::string days_ago_text(std::string_view published_at, Clock::time_point now) {
  const auto when = parse_dt(published_at);
  if (!when) return {};
  const double seconds = std::chrono::duration<double>(now - *when).count();
  const auto days = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(seconds / 86400.0)));
  if (days == 0) return "bugün";
  if (days == 1) return "dün";
  return std::to_string(days) + " gün önce";
}

std::int64_t average(const std::vector<std::int64_t>& values) {
  if (values.empty()) return 0;
  // Summed in floating point because ten counts at COUNT_BOUND make 1e19, more than int64 holds.
  long double sum = 0;
  for (const std::int64_t value : values) sum += static_cast<long double>(value);
  // nearbyint rounds in the default mode: to nearest, a half to the even neighbour.
  return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(sum / static_cast<long double>(values.size()))));
}

// Compares the mean of the first half, the newer videos, with the rest. With 120, 130, 100, 90 the
// means are 125 and 95, a ratio of about 1.32, so the stronger sentence is chosen. Five values are
// split into two and three.
std::string trend_sentence(const std::vector<std::int64_t>& views) {
  if (views.size() < 4) return {};
  const std::size_t split = std::max<std::size_t>(2, views.size() / 2);
  double recent = 0, older = 0;
  for (std::size_t i = 0; i < views.size(); ++i) (i < split ? recent : older) += static_cast<double>(views[i]);
  recent /= static_cast<double>(split);
  older /= static_cast<double>(views.size() - split);
  // Without views in the older group there is no ratio to form, so nothing is said.
  if (older <= 0) return {};
  const double ratio = recent / older;
  if (ratio >= 1.18) return "Son videolar onceki gruba gore daha guclu performans gosteriyor.";
  if (ratio <= 0.82) return "Son videolar onceki gruba gore biraz daha yavas gidiyor.";
  return "Son videolarin performansi genel olarak dengeli.";
}

ToolResult channel_report(const std::string& query, const std::string& handle, int video_limit, Clock::time_point now,
                          std::chrono::milliseconds call_timeout) {
  std::string key;
  try {
    key = trim(get_config_text("youtube_api_key"));
  } catch (const std::exception&) {
    key.clear();
  }
  if (key.empty()) return ToolResult::failed(KEY_MISSING);
  try {
    return ToolResult::done(compose_report(query, handle, video_limit, ApiContext{key, call_timeout}, now));
  } catch (const std::exception& failure) {
    return ToolResult::failed(without_secret(FAILURE_PREFIX + std::string(failure.what()), key));
  } catch (...) {
    return ToolResult::failed(without_secret(FAILURE_PREFIX + std::string("bilinmeyen hata"), key));
  }
}

}  // namespace youtube

ToolResult get_youtube_channel_report(const std::string& query, const std::string& handle, int video_limit) {
  return youtube::channel_report(query, handle, video_limit, Clock::now(), TIMEOUT);
}

}  // namespace ostrel
