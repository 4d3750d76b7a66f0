#pragma once
// The calendar tools: list, add and delete events. On macOS, and on Linux where the helper
// program is installed and a calendar store answers, they go through the organizer helper
// (organizer_helper.h); elsewhere, or with provider "google", they open the Google
// Calendar web app (address from OSTREL_GCAL_URL, default https://calendar.google.com) in the
// browser. Every call answers with its outcome and one Turkish text; nothing is thrown for
// expected failures.
// Any thread; each call blocks until the helper answers or times out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/helper_bridge.h"
#include "tools/organizer_time.h"
#include "tools/tool_result.h"

namespace ostrel {

// What the organizer tools read from the world: the helper, the clock and the local zone.
// The default is the real organizer helper, the system clock and the process's zone.
struct OrganizerContext {
  std::function<HelperBridge()> bridge;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  const LocalZone* zone = &system_local_zone();
};
OrganizerContext default_organizer_context();

// Outcomes: done when the store answered (an empty list included) or, for reading, the Google
// search page is shown; asked when the Google road only shows the event form or the search the
// user must act in; not supported for provider "apple" off macOS; failed otherwise.
ToolResult get_calendar_events(const std::string& query, int limit, const std::string& provider,
                               const OrganizerContext& context = default_organizer_context());
ToolResult add_calendar_event(const std::string& title, const std::string& start_iso, const std::string& end_iso,
                              const std::string& notes, const std::string& location, const std::string& calendar_name,
                              bool all_day, const std::string& provider,
                              const OrganizerContext& context = default_organizer_context());
ToolResult delete_calendar_event(const std::string& title, const std::string& start_iso,
                                 const std::string& calendar_name, bool delete_all_matches, const std::string& provider,
                                 const OrganizerContext& context = default_organizer_context());

namespace calendar {

struct EventRecord {
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::string calendar;
  std::string title;
  std::string location;
  bool all_day = false;
};

// (success flag, detail, data) of a reply.
template <typename T>
struct Parsed {
  bool ok = false;
  std::string detail;
  T data{};
};

Parsed<std::vector<EventRecord>> _parse_payload(std::string_view raw);
Parsed<EventRecord> _parse_single_event_payload(std::string_view raw);
Parsed<EventRecord> _parse_deleted_event_payload(std::string_view raw, std::int64_t now_seconds, const LocalZone& zone);

std::string _calendar_permission_message();
std::string _format_time_range(const EventRecord& event, std::int64_t now_seconds, const LocalZone& zone);
std::string _format_event_line(const EventRecord& event, std::int64_t now_seconds, const LocalZone& zone);

// The web app's address (OSTREL_GCAL_URL or the default), without a trailing slash.
std::string google_calendar_base();
std::string _google_search_url(std::string_view text);
// Times without an offset are wall-clock times in `zone`; the link carries them in UTC.
std::string _google_event_create_url(std::string_view title, std::string_view start_iso, std::string_view end_iso,
                                     std::string_view notes, std::string_view location, const LocalZone& zone);
// "start/end"; a missing or unreadable end (or one of the other kind) is an hour after the
// start, or the next day for a date alone (the link's end date is exclusive). Empty when the
// start cannot be read.
std::string _google_event_dates(std::string_view start_iso, std::string_view end_iso, const LocalZone& zone);
// One side of the date pair: "20250301T070000Z" (in UTC), "20250301" or empty.
std::string google_date_token(std::string_view value, const LocalZone& zone);
// Opens the link in the browser: `opened` when it was shown, failed otherwise.
ToolResult _open_google_calendar_url(const std::string& url, ToolOutcome opened);

}  // namespace calendar

}  // namespace ostrel
