// The model's free-text calendar and reminder queries and due dates: the calendar plan (its
// range must be a readable ISO text), the reminder mode, the due-date normalisation and the
// ISO date-time reader under them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "tools/calendar_query.h"
#include "tools/organizer_time.h"
#include "tools/reminders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = ostrel::fuzz::as_text(data, size);
  const ostrel::CivilDateTime now{2025, 12, 31, 23, 59, 59, 999999};
  const ostrel::calendar::CalendarQueryPlan plan = ostrel::calendar::_normalize_query(text, now);
  if (plan.payload) {
    if (!ostrel::parse_iso_date_time(plan.payload->start_iso) || !ostrel::parse_iso_date_time(plan.payload->end_iso)) {
      std::abort();  // the helper would get a range it cannot read
    }
  }
  (void)ostrel::reminders::_normalize_query(text);
  (void)ostrel::reminders::_normalize_due_iso(text);
  if (auto parsed = ostrel::parse_iso_date_time(text)) {
    (void)ostrel::unix_seconds_at_offset(parsed->local, parsed->offset_minutes.value_or(0));
    (void)ostrel::format_iso_seconds(parsed->local);
  }
  return 0;
}
