// The organizer helper's replies, as the calendar and reminder tools read them: the first byte
// picks the reply kind, the rest is the reply file. Every record read is then formatted as the
// tools answer it, against a fixed "now" in the process's time zone.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tools/calendar.h"
#include "tools/organizer_time.h"
#include "tools/reminders.h"

namespace {

constexpr std::int64_t NOW_SECONDS = 1766318400;  // 2025-12-21T12:00:00Z

void format_events(const std::vector<ostrel::calendar::EventRecord>& events) {
  for (const auto& event : events) {
    (void)ostrel::calendar::_format_event_line(event, NOW_SECONDS, ostrel::system_local_zone());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view reply = ostrel::fuzz::as_text(data + 1, size - 1);
  const ostrel::LocalZone& zone = ostrel::system_local_zone();
  switch (data[0] % 5) {
    case 0: format_events(ostrel::calendar::_parse_payload(reply).data); break;
    case 1: format_events({ostrel::calendar::_parse_single_event_payload(reply).data}); break;
    case 2: format_events({ostrel::calendar::_parse_deleted_event_payload(reply, NOW_SECONDS, zone).data}); break;
    case 3:
      for (const auto& reminder : ostrel::reminders::_parse_payload(reply).data) {
        (void)ostrel::reminders::_format_reminder_line(reminder, NOW_SECONDS, zone);
      }
      break;
    default:
      (void)ostrel::reminders::_format_reminder_line(ostrel::reminders::_parse_created_payload(reply).data, NOW_SECONDS,
                                                     zone);
      break;
  }
  return 0;
}
