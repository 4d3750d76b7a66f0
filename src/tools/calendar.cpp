/*
 * Turns list, add and delete requests into either a helper run or a Google Calendar link, and
 * words the outcome for the user. Each of the three tools first picks a road with choose_road; the
 * helper road trims or normalizes the input, runs the helper, parses its JSON reply into event
 * records and formats them, while the Google road only builds a link and opens it. A Linux helper
 * reply that reports no store sends the call back to the Google road, so that check comes before
 * the reply is parsed. Nothing is kept between calls: helper, clock and zone come from the
 * OrganizerContext.
 */
#include "tools/calendar.h"

#include <algorithm>

#include "platform/browser.h"
#include "platform/http.h"
#include "platform/platform_name.h"
#include "platform/text.h"
#include "tools/calendar_query.h"
#include "tools/organizer_helper.h"
#include "tools/organizer_reply.h"

namespace ostrel {

using namespace std::chrono_literals;

// Only the bridge needs setting, since clock and zone have defaults in the struct. A context built
// by hand must set it too: calling an empty std::function throws std::bad_function_call.
OrganizerContext default_organizer_context() {
  OrganizerContext context;
  context.bridge = organizer_helper_bridge;
  return context;
}

namespace calendar {

namespace {

constexpr const char* DEFAULT_GCAL_BASE = "https://calendar.google.com";
constexpr int MAX_LIMIT = 60;

// Drops the fraction of a second, giving the same unit as the start_ts and end_ts it is compared
// with.
std::int64_t seconds_of(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// An event record from a reply item; nothing when the item is not an object or its times do
// not convert. `valid_times` tells whether both times are above 0.
struct ReadEvent {
  // Filled even when valid_times is false, so callers must test the flag before using the times.
  EventRecord event;
  bool valid_times = false;
};
// Both times are required and a missing key counts like an unconvertible one. The text fields may
// stay empty, except the title.
std::optional<ReadEvent> read_event(const ordered_json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto start = item.find("start_ts");
  const auto end = item.find("end_ts");
  std::optional<std::int64_t> start_ts;
  std::optional<std::int64_t> end_ts;
  if (start != item.end()) start_ts = whole_number(*start);
  if (end != item.end()) end_ts = whole_number(*end);
  if (!start_ts || !end_ts) return std::nullopt;
  ReadEvent read;
  read.event.start_ts = *start_ts;
  read.event.end_ts = *end_ts;
  read.event.calendar = text_field(item, "calendar");
  read.event.title = text_field(item, "title");
  // A placeholder title keeps the formatted line from ending in a bare dash.
  if (read.event.title.empty()) read.event.title = "Adsiz etkinlik";
  read.event.location = text_field(item, "location");
  read.event.all_day = flag_field(item, "all_day");
  // Kept apart from the nullopt case so that read_member_event can give a different message for a
  // time that was read but is 0 or negative. The list parser drops both kinds.
  read.valid_times = *start_ts > 0 && *end_ts > 0;
  return read;
}

// The reply as a JSON object, or the failure with its detail.
template <typename T>
std::optional<ordered_json> reply_object(std::string_view raw, Parsed<T>& failure) {
  // Templated on T only so that it can write the detail into the caller's own result. On nullopt
  // the caller returns that result as it is, with ok still false.
  std::optional<ordered_json> reply = parse_helper_reply(raw);
  if (!reply) {
    failure.detail = "Gecersiz takvim yaniti alindi.";
    return std::nullopt;
  }
  if (!reply->is_object()) {
    failure.detail = "Takvim verisi beklenen formatta degil.";
    return std::nullopt;
  }
  return reply;
}

// The created or deleted event of a successful reply.
Parsed<EventRecord> read_member_event(const ordered_json& reply, const char* member, const char* missing,
                                      const char* unreadable_time, const char* invalid_time) {
  // Starts with ok false, so each early return needs to set only the detail. The three messages
  // come from the caller because creating and deleting share this code but word their failures
  // differently.
  Parsed<EventRecord> parsed;
  const auto found = reply.find(member);
  if (found == reply.end() || !found->is_object()) {
    parsed.detail = missing;
    return parsed;
  }
  const std::optional<ReadEvent> read = read_event(*found);
  if (!read) {
    parsed.detail = unreadable_time;
  } else if (!read->valid_times) {
    parsed.detail = invalid_time;
  } else {
    parsed.ok = true;
    parsed.data = read->event;
  }
  return parsed;
}

// Sort key for events that start in the same second, so that letter case does not decide their
// order.
std::string lower_title(const EventRecord& event) { return lower_neutral(event.title); }

// Where a request goes: a link in the browser, a helper run, or a refusal worded by
// no_apple_calendar.
enum class CalendarRoad { google, helper, not_supported };

// The provider "google" always takes the Google road; macOS takes the helper for any other
// provider. Elsewhere "apple" is not supported, and any other provider takes the helper where
// the Linux helper program is installed, else the Google road.
CalendarRoad choose_road(const std::string& provider, const OrganizerContext& context) {
  // Trimmed and lower-cased first, so " Google " and "google" choose the same road.
  const std::string p = lower_neutral(trim(provider));
  if (p == "google") return CalendarRoad::google;
  if (is_macos()) return CalendarRoad::helper;
  if (p == "apple") return CalendarRoad::not_supported;
  // The test order matters: the bridge is asked for its program only where the Linux helper is in
  // use, and only after "google" and "apple" have been settled. A failed check here is not an
  // error for the user, it just leads to the Google road.
  if (uses_linux_organizer_helper() && context.bridge().ensure_helper_binary().ok) return CalendarRoad::helper;
  return CalendarRoad::google;
}

// On Linux a helper that found no calendar store on the session bus hands over to the Google
// road (it changed nothing); on macOS its reply is shown like any other.
bool falls_back_to_google(const HelperOutcome& run) {
  // Needs run.ok because the text is taken as a helper reply only when the run itself succeeded; a
  // failed run is reported as a failure instead.
  return !is_macos() && run.ok && is_store_unavailable_reply(run.text);
}

ToolResult no_apple_calendar() {
  return ToolResult::unsupported(platform_display_name() +
                                 " üzerinde Apple Calendar desteği yok. Google Calendar kullanmak için "
                                 "provider='google' belirtin.");
}

// Percent-encoding of a link value: "/" stays.
std::string encode_value(std::string_view text) { return percent_encode(text, "/"); }

}  // namespace

// Gets from raw text to a sorted list in four steps: parse, check the reply's own success flag,
// filter the items, sort. Callers rely on the order, as the "next" query simply takes the first
// event.
Parsed<std::vector<EventRecord>> _parse_payload(std::string_view raw) {
  Parsed<std::vector<EventRecord>> parsed;
  const std::optional<ordered_json> reply = reply_object(raw, parsed);
  if (!reply) return parsed;
  // A run can succeed while the reply reports a failure, so this is checked separately from
  // HelperOutcome's ok.
  if (!reply_ok(*reply)) {
    parsed.detail = failure_detail(*reply, "Takvim erisimi basarisiz.");
    return parsed;
  }
  const auto events = reply->find("events");
  // A missing "events" member counts as an empty list and succeeds; a member of another type is a
  // failure, so a malformed reply is not shown as an empty calendar.
  if (events != reply->end() && !events->is_array()) {
    parsed.detail = "Takvim olaylari okunamadi.";
    return parsed;
  }
  // Each title is lower-cased once, not at every comparison: a reply may hold many events.
  std::vector<std::pair<std::string, EventRecord>> keyed;
  if (events != reply->end()) {
    for (const ordered_json& item : *events) {
      std::optional<ReadEvent> read = read_event(item);
      // The key is computed from the event in the same call that moves it. That works in either
      // argument order, because std::move is only a cast and the record is emptied later, when the
      // pair is built. Unreadable items are skipped without failing the whole list.
      if (read && read->valid_times) keyed.emplace_back(lower_title(read->event), std::move(read->event));
    }
  }
  // Orders by start, then by lower-cased title. With equal starts "Alpha" comes before "beta";
  // events equal in both keep the reply's order because the sort is stable.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.start_ts != b.second.start_ts) return a.second.start_ts < b.second.start_ts;
    return a.first < b.first;
  });
  parsed.data.reserve(keyed.size());
  for (auto& [key, event] : keyed) parsed.data.push_back(std::move(event));
  parsed.ok = true;
  return parsed;
}

// Reads the reply to "create_event"; the event sits under "created" and is echoed back to the
// user, so a success without a usable event is still a failure here.
Parsed<EventRecord> _parse_single_event_payload(std::string_view raw) {
  Parsed<EventRecord> parsed;
  const std::optional<ordered_json> reply = reply_object(raw, parsed);
  if (!reply) return parsed;
  if (!reply_ok(*reply)) {
    parsed.detail = failure_detail(*reply, "Takvim islemi basarisiz.");
    return parsed;
  }
  return read_member_event(*reply, "created", "Olusturulan etkinlik bilgisi alinamadi.",
                           "Olusturulan etkinlik zamani okunamadi.", "Olusturulan etkinlik zamani gecersiz.");
}

// Besides the deleted event this handles a refusal that lists candidates under "matches". It needs
// the current time and the zone only to format those candidates with day labels.
Parsed<EventRecord> _parse_deleted_event_payload(std::string_view raw, std::int64_t now_seconds,
                                                 const LocalZone& zone) {
  Parsed<EventRecord> parsed;
  const std::optional<ordered_json> reply = reply_object(raw, parsed);
  if (!reply) return parsed;
  if (!reply_ok(*reply)) {
    parsed.detail = failure_detail(*reply, "Takvim silme islemi basarisiz.");
    const auto matches = reply->find("matches");
    if (matches != reply->end() && matches->is_array()) {
      std::string lines;
      // Looks at the first three entries at most. An unreadable one is skipped and not replaced by
      // a later one, so five matches with a bad second entry show the first and the third.
      const std::size_t shown = std::min<std::size_t>(matches->size(), 3);
      for (std::size_t i = 0; i < shown; ++i) {
        const std::optional<ReadEvent> read = read_event((*matches)[i]);
        if (!read || !read->valid_times) continue;
        lines += (lines.empty() ? "" : " | ") + _format_event_line(read->event, now_seconds, zone);
      }
      // Added only when at least one match could be formatted, so the label never stands without
      // events after it.
      if (!lines.empty()) parsed.detail += " Eslesen etkinlikler: " + lines;
    }
    return parsed;
  }
  return read_member_event(*reply, "deleted", "Silinen etkinlik bilgisi alinamadi.",
                           "Silinen etkinlik zamani okunamadi.", "Silinen etkinlik zamani gecersiz.");
}

// The remedy differs by platform: macOS has a settings page to point to, elsewhere the session's
// calendar service is named.
std::string _calendar_permission_message() {
  if (!is_macos()) {
    return "Takvim erisim izni gerekiyor. " + platform_display_name() +
           " uzerinde takvim deposu OSTREL'in erisimini reddetti; oturumun takvim servisine erisim izni verip yeniden "
           "dene.";
  }
  return "Takvim erisim izni gerekiyor. Ilk denemede macOS izin penceresi gelirse onayla; gelmediyse Sistem "
         "Ayarlari > Gizlilik ve Guvenlik > Takvim bolumunde 'OSTREL Calendar Helper' uygulamasini ara ve izin ver.";
}

// Both clock times are converted in the given zone, but only the start's day is labelled. An event
// from 09:05 to 10:30 reads as the day label, then "09:05-10:30".
std::string _format_time_range(const EventRecord& event, std::int64_t now_seconds, const LocalZone& zone) {
  const std::string label = day_label(event.start_ts, now_seconds, zone);
  // Returns before the zone conversion, as the clock times of an all-day event are not shown.
  if (event.all_day) return label + " tum gun";
  const CivilDateTime start = zone.local_time(event.start_ts);
  const CivilDateTime end = zone.local_time(event.end_ts);
  return label + " " + two_digits(start.hour) + ":" + two_digits(start.minute) + "-" + two_digits(end.hour) + ":" +
         two_digits(end.minute);
}

// Brackets and "@" appear only with a value behind them. A full line has the form "<time range> -
// Title [Calendar] @ Location"; without calendar and location it ends at the title.
std::string _format_event_line(const EventRecord& event, std::int64_t now_seconds, const LocalZone& zone) {
  std::string line = _format_time_range(event, now_seconds, zone) + " - " + event.title;
  if (!event.calendar.empty()) line += " [" + event.calendar + "]";
  if (!event.location.empty()) line += " @ " + event.location;
  return line;
}

std::string google_calendar_base() { return checked_service_base_url("OSTREL_GCAL_URL", DEFAULT_GCAL_BASE); }

// Blank text gives the calendar's start page instead of a search for nothing, which is how an
// empty list query is answered on the Google road.
std::string _google_search_url(std::string_view text) {
  const std::string encoded = encode_value(trim(text));
  if (encoded.empty()) return google_calendar_base() + "/";
  return google_calendar_base() + "/calendar/u/0/r/search?q=" + encoded;
}

namespace {

// A side of the event: an instant, or a date alone.
struct GoogleTime {
  // Decides the kind: when set, the value is a moment and `day` is left at its default; when
  // empty, only the date in `day` counts.
  std::optional<std::int64_t> instant;
  CivilDateTime day;
};

// Tries a date with a time first and falls back to a bare date. Nothing comes back for blank text,
// a stray character or an impossible date such as "2025-02-30".
std::optional<GoogleTime> read_google_time(std::string_view value, const LocalZone& zone) {
  const std::string text = trim(value);
  if (text.empty()) return std::nullopt;
  if (const std::optional<IsoDateTime> moment = parse_iso_date_time(text)) {
    // Design note: a time without an offset is the user's wall-clock time; writing it as UTC
    // would move the event by the zone's offset.
    const std::int64_t seconds = moment->offset_minutes ? unix_seconds_at_offset(moment->local, *moment->offset_minutes)
                                                        : unix_seconds_of_local(moment->local, zone);
    return GoogleTime{seconds, {}};
  }
  // A date alone: year-month-day, month and day with or without a leading zero.
  int parts[3] = {0, 0, 0};
  // Digits are counted as well as summed, because the number alone cannot show whether a year was
  // written with four digits.
  std::size_t widths[3] = {0, 0, 0};
  std::size_t part = 0;
  for (const char c : text) {
    if (c == '-') {
      // A third dash ends the parse before `part` could index past the arrays, which have three
      // slots.
      if (++part > 2) return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // At most four digits for the year and two for month and day, which also keeps the sums far
      // from int overflow.
      if (++widths[part] > (part == 0 ? 4u : 2u)) return std::nullopt;
      parts[part] = parts[part] * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  // Both dashes must have been seen and no part may be empty: "2025-3-1" passes, while "2025-03"
  // and "2025--1" fail.
  if (part != 2 || widths[0] != 4 || widths[1] == 0 || widths[2] == 0) return std::nullopt;
  if (!is_valid_date(parts[0], parts[1], parts[2]) || parts[0] < 1) return std::nullopt;
  return GoogleTime{std::nullopt, CivilDateTime{parts[0], parts[1], parts[2]}};
}

// A date alone is written as it stands, without a zone conversion that could move it to another
// day. A moment is split into days and seconds in UTC: 1740812400 gives day 20148 and rest 25200,
// so "20250301T070000Z".
std::string google_token(const GoogleTime& time) {
  if (!time.instant) return four_digit_year(time.day.year) + two_digits(time.day.month) + two_digits(time.day.day);
  std::int64_t days = *time.instant / 86400;
  std::int64_t rest = *time.instant % 86400;
  // Division truncates toward zero, so moments before 1970 need a step down: -1 first gives day 0
  // and rest -1, then day -1 and rest 86399, which is 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const CivilDateTime utc = civil_from_days(days);
  // The link format has four digits for the year. The empty string tells _google_event_dates that
  // this side cannot be written.
  if (utc.year < 1 || utc.year > 9999) return {};
  return four_digit_year(utc.year) + two_digits(utc.month) + two_digits(utc.day) + "T" +
         two_digits(static_cast<int>(rest / 3600)) + two_digits(static_cast<int>(rest / 60 % 60)) +
         two_digits(static_cast<int>(rest % 60)) + "Z";
}

}  // namespace

std::string google_date_token(std::string_view value, const LocalZone& zone) {
  const std::optional<GoogleTime> time = read_google_time(value, zone);
  return time ? google_token(*time) : std::string();
}

// An unusable start gives an empty result, which makes the link builder leave out the dates. An
// unusable end is replaced, so the pair is never half filled.
std::string _google_event_dates(std::string_view start_iso, std::string_view end_iso, const LocalZone& zone) {
  const std::optional<GoogleTime> start = read_google_time(start_iso, zone);
  if (!start) return {};
  const std::string start_token = google_token(*start);
  if (start_token.empty()) return {};
  std::optional<GoogleTime> end = read_google_time(end_iso, zone);
  // A moment paired with a bare date would mix two token forms in one link, so such an end is
  // dropped and the default length is used.
  if (end && end->instant.has_value() != start->instant.has_value()) end.reset();
  std::string end_token = end ? google_token(*end) : std::string();
  if (end_token.empty()) {
    // The same default length as the other roads: one hour, or the one day of a date alone.
    GoogleTime fallback = *start;
    // The fallback keeps the kind of the start: 20250301T070000Z gets the end 20250301T080000Z,
    // and the bare date 2025-02-28 gets 20250301.
    if (fallback.instant) {
      *fallback.instant += 3600;
    } else {
      fallback.day = add_days(fallback.day, 1);
    }
    end_token = google_token(fallback);
    // An hour past the last hour of year 9999 has no token; the start then serves as the end.
    if (end_token.empty()) end_token = start_token;
  }
  return start_token + "/" + end_token;
}

std::string _google_event_create_url(std::string_view title, std::string_view start_iso, std::string_view end_iso,
                                     std::string_view notes, std::string_view location, const LocalZone& zone) {
  // The values are unencoded here; encoding happens once, in the loop below. Encoding them here as
  // well would turn each "%" into "%25".
  const std::pair<const char*, std::string> pairs[] = {
      {"text", trim(title)},
      {"details", trim(notes)},
      {"location", trim(location)},
      {"dates", _google_event_dates(start_iso, end_iso, zone)},
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    // Empty values are left out, so a link with only a title and dates has no blank details or
    // location. The separator depends on what was already added, not on the position in the table.
    if (value.empty()) continue;
    query += (query.empty() ? "" : "&") + std::string(key) + "=" + encode_value(value);
  }
  return google_calendar_base() + "/calendar/u/0/r/eventedit?" + query;
}

ToolResult _open_google_calendar_url(const std::string& url, ToolOutcome opened) {
  // The browser's own answer is heeded: a link that was never opened is not reported as open.
  if (!is_web_url(url)) return ToolResult::failed("Google Calendar açılamadı: gecersiz adres " + url);
  // An exception from the launcher becomes a failed result like a false return, which keeps the
  // promise that expected failures are not thrown.
  try {
    if (!open_in_browser(url)) return ToolResult::failed("Google Calendar açılamadı: tarayici baslatilamadi.");
  } catch (const std::exception& error) {
    return ToolResult::failed(std::string("Google Calendar açılamadı: ") + error.what());
  }
  return {opened, "Google Calendar tarayıcıda açıldı."};
}

}  // namespace calendar

using namespace calendar;

ToolResult get_calendar_events(const std::string& query, int limit, const std::string& provider,
                               const OrganizerContext& context) {
  // The calendar's search page is shown: the user sees the events there.
  const auto google = [&] { return _open_google_calendar_url(_google_search_url(query), ToolOutcome::done); };
  // Chosen before the query is interpreted: the Google road passes the user's words on unchanged
  // as search text.
  const CalendarRoad road = choose_road(provider, context);
  if (road == CalendarRoad::google) return google();
  if (road == CalendarRoad::not_supported) return no_apple_calendar();

  const auto now = context.now();
  // The clock is read once, so the queried range, the filter for ended events and the day labels
  // agree even when the helper run crosses midnight.
  const std::int64_t now_seconds = seconds_of(now);
  const CalendarQueryPlan plan = _normalize_query(query, local_now(*context.zone, now));
  // 0 asks for the plan's own default; other values are forced into 1 to MAX_LIMIT, so -5 becomes
  // 1 and 200 becomes 60.
  const int shown_limit = std::clamp(limit == 0 ? plan.default_limit : limit, 1, MAX_LIMIT);

  std::optional<ordered_json> payload;
  // Only range plans carry a payload. For the fixed modes the optional stays empty and the mode
  // name alone tells the helper what to list.
  if (plan.payload) payload = ordered_json{{"start_iso", plan.payload->start_iso}, {"end_iso", plan.payload->end_iso}};
  const HelperOutcome run = context.bridge().run_helper(plan.helper_mode, payload, 20s);
  if (falls_back_to_google(run)) return google();
  // The flag passed to helper_failure is true when the run itself failed and false further down,
  // when the run succeeded but its reply did not.
  if (!run.ok) return helper_failure(run.text, true, "Takvim okunamadi: ", _calendar_permission_message());
  Parsed<std::vector<EventRecord>> parsed = _parse_payload(run.text);
  if (!parsed.ok) return helper_failure(parsed.detail, false, "Takvim okunamadi: ", _calendar_permission_message());

  std::vector<EventRecord>& events = parsed.data;
  // These two kinds look ahead from now, so events already over are removed; one ending in this
  // very second stays. Day and range kinds keep their past events, as "today" includes this
  // morning.
  if (plan.kind == "next" || plan.kind == "agenda") {
    std::erase_if(events, [&](const EventRecord& event) { return event.end_ts < now_seconds; });
  }
  if (events.empty()) return ToolResult::done(plan.empty);
  // The first event is the earliest one, since _parse_payload sorted the list and erasing kept its
  // order.
  if (plan.kind == "next") {
    return ToolResult::done("Siradaki etkinlik: " + _format_event_line(events.front(), now_seconds, *context.zone) +
                            ".");
  }

  const std::size_t count = std::min<std::size_t>(events.size(), static_cast<std::size_t>(shown_limit));
  std::string header = plan.header;
  // The plan leaves "{count}" open because the number is known only here. It is the number of
  // lines shown, not of events found: 9 events with a limit of 6 give 6.
  if (const std::size_t at = header.find("{count}"); at != std::string::npos) {
    header.replace(at, 7, std::to_string(count));
  }
  std::string answer = header;
  for (std::size_t i = 0; i < count; ++i) answer += "\n- " + _format_event_line(events[i], now_seconds, *context.zone);
  return ToolResult::done(std::move(answer));
}

ToolResult add_calendar_event(const std::string& title, const std::string& start_iso, const std::string& end_iso,
                              const std::string& notes, const std::string& location, const std::string& calendar_name,
                              bool all_day, const std::string& provider, const OrganizerContext& context) {
  // The filled-in event form is shown; the event exists once the user saves it there.
  const auto google = [&] {
    // Checked inside the lambda because it has two callers: the direct choice of Google and the
    // fallback after a helper run.
    if (title.empty() || start_iso.empty()) {
      return ToolResult::failed("Google Calendar olayını yaratmaq üçün başlıq və başlama vaxtı tələb olunur.");
    }
    return _open_google_calendar_url(
        _google_event_create_url(title, start_iso, end_iso, notes, location, *context.zone), ToolOutcome::asked);
  };
  const CalendarRoad road = choose_road(provider, context);
  if (road == CalendarRoad::google) return google();
  if (road == CalendarRoad::not_supported) return no_apple_calendar();

  // The helper gets trimmed values, so a title of blanks alone is refused here before a helper run
  // is spent on it.
  const std::string clean_title = trim(title);
  const std::string clean_start = trim(start_iso);
  if (clean_title.empty()) return ToolResult::failed("Takvime eklemek icin etkinlik basligi gerekli.");
  if (clean_start.empty()) return ToolResult::failed("Takvime eklemek icin baslangic tarihi gerekli.");
  // Optional fields are sent even when empty, so the payload has the same seven members on each
  // call.
  ordered_json payload = ordered_json::object();
  payload["title"] = clean_title;
  payload["start_iso"] = clean_start;
  payload["end_iso"] = trim(end_iso);
  payload["notes"] = trim(notes);
  payload["location"] = trim(location);
  payload["calendar_name"] = trim(calendar_name);
  payload["all_day"] = all_day;
  const HelperOutcome run = context.bridge().run_helper("create_event", payload, 25s);
  if (falls_back_to_google(run)) return google();
  if (!run.ok) return helper_failure(run.text, true, "Takvim etkinligi eklenemedi: ", _calendar_permission_message());
  const Parsed<EventRecord> parsed = _parse_single_event_payload(run.text);
  if (!parsed.ok)
    return helper_failure(parsed.detail, false, "Takvim etkinligi eklenemedi: ", _calendar_permission_message());
  // Shows the event as the helper returned it, not as it was requested, so the user sees what the
  // store reports.
  return ToolResult::done(
      "Takvime eklendi: " + _format_event_line(parsed.data, seconds_of(context.now()), *context.zone) + ".");
}

ToolResult delete_calendar_event(const std::string& title, const std::string& start_iso,
                                 const std::string& calendar_name, bool delete_all_matches, const std::string& provider,
                                 const OrganizerContext& context) {
  // Only the search is shown: nothing is deleted until the user deletes it there.
  const auto google = [&] {
    if (title.empty()) return ToolResult::failed("Google Calendar'da bir olayı tapmaq üçün başlıq tələb olunur.");
    return _open_google_calendar_url(_google_search_url(title), ToolOutcome::asked);
  };
  const CalendarRoad road = choose_road(provider, context);
  if (road == CalendarRoad::google) return google();
  if (road == CalendarRoad::not_supported) return no_apple_calendar();

  const std::string clean_title = trim(title);
  if (clean_title.empty()) return ToolResult::failed("Takvimden silmek icin etkinlik basligi gerekli.");
  ordered_json payload = ordered_json::object();
  payload["title"] = clean_title;
  payload["start_iso"] = trim(start_iso);
  payload["calendar_name"] = trim(calendar_name);
  // Whether several events with one title may go is passed to the helper; this code does not
  // choose among matches itself.
  payload["delete_all_matches"] = delete_all_matches;
  const HelperOutcome run = context.bridge().run_helper("delete_event", payload, 25s);
  if (falls_back_to_google(run)) return google();
  if (!run.ok) return helper_failure(run.text, true, "Takvim etkinligi silinemedi: ", _calendar_permission_message());
  // Taken before parsing because a refused deletion formats its candidate events too, and reused
  // for the success line.
  const std::int64_t now_seconds = seconds_of(context.now());
  const Parsed<EventRecord> parsed = _parse_deleted_event_payload(run.text, now_seconds, *context.zone);
  if (!parsed.ok)
    return helper_failure(parsed.detail, false, "Takvim etkinligi silinemedi: ", _calendar_permission_message());
  return ToolResult::done("Takvimden silindi: " + _format_event_line(parsed.data, now_seconds, *context.zone) + ".");
}

}  // namespace ostrel
