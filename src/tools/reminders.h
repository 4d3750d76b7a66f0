#pragma once
// The reminder tools: list and add reminders through the organizer helper (macOS, and Linux
// where the helper program is installed); elsewhere they answer that reminders are not
// supported. Every outcome is a result with one Turkish text.
// Any thread; each call blocks until the helper answers or times out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/calendar.h"

namespace ostrel {

// Done when the store answered (an empty list included) or the reminder was added; not
// supported where there is no helper road; failed otherwise (an empty title, an unreadable due
// time, the helper's failures).
ToolResult get_reminders(const std::string& query, int limit, const std::string& list_name,
                         const OrganizerContext& context = default_organizer_context());
ToolResult add_reminder(const std::string& title, const std::string& due_iso, const std::string& notes,
                        const std::string& list_name, const std::string& priority, bool all_day,
                        const OrganizerContext& context = default_organizer_context());

namespace reminders {

struct ReminderRecord {
  std::string title;
  std::string list_name;
  std::string notes;
  bool completed = false;
  std::int64_t priority = 0;  // 1 is high
  std::int64_t due_ts = 0;    // 0: no due time
  bool all_day = false;
};

// (mode, default limit): today 8, overdue 8, next 1, all 10, upcoming 8.
std::pair<std::string, int> _normalize_query(std::string_view query);

struct DueText {
  bool ok = false;
  std::string due_iso;   // the text sent to the helper, empty for none
  bool all_day = false;  // a date alone
  std::string message;   // why it was refused
};
DueText _normalize_due_iso(std::string_view due_iso);

calendar::Parsed<std::vector<ReminderRecord>> _parse_payload(std::string_view raw);
calendar::Parsed<ReminderRecord> _parse_created_payload(std::string_view raw);

std::string _format_due(const ReminderRecord& reminder, std::int64_t now_seconds, const LocalZone& zone);
std::string _format_reminder_line(const ReminderRecord& reminder, std::int64_t now_seconds, const LocalZone& zone);
std::string _permission_message();

}  // namespace reminders

}  // namespace ostrel
