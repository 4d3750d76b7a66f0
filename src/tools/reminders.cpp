/*
 * Lists and adds reminders by sending a small JSON request through the helper bridge and turning
 * the JSON reply into one Turkish text. Both tools take the same path: check that a helper can be
 * used, clean the arguments, run the helper for at most 25 seconds, parse the reply, format it.
 * Nothing is kept between calls; the clock, the time zone and the bridge come from the
 * OrganizerContext. The parsers set `ok` as their last step, so an early return is a failure with
 * its `detail`, and `data` is to be read only after `ok` was checked.
 */
#include "tools/reminders.h"

#include <algorithm>
#include <initializer_list>

#include "platform/platform_name.h"
#include "platform/text.h"
#include "tools/organizer_helper.h"
#include "tools/organizer_reply.h"

namespace ostrel {

using namespace std::chrono_literals;

namespace reminders {

namespace {

ToolResult no_apple_reminders() {
  return ToolResult::unsupported(platform_display_name() + " üzerinde Apple Reminders desteği yok.");
}
constexpr const char* BAD_DUE = "Animsatici tarihi gecersiz. due_iso icin 'YYYY-MM-DD' veya 'YYYY-MM-DDTHH:MM' kullan.";

// Plain substring search: a word also matches inside a longer one, so "bugun" is found in
// "bugunku" and Turkish endings need no entries of their own.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != text.npos; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Matches the whole text against a layout: Y is a four-digit year; m, d, H, M, S are one or two
// digits; a blank matches one or more blanks; any other character stands for itself.
std::optional<CivilDateTime> match_layout(std::string_view text, std::string_view layout) {
  // Walks the text once, with `at` as the read position, and never steps back. With the layout
  // "d.m.Y H:M" the text "9.3.2025 8:05" gives day 9, month 3, year 2025, hour 8 and minute 5.
  // Fields the layout does not name keep their defaults.
  CivilDateTime out;
  std::size_t at = 0;
  for (const char field : layout) {
    if (field == ' ') {
      if (at >= text.size() || text[at] != ' ') return std::nullopt;
      while (at < text.size() && text[at] == ' ') ++at;
      continue;
    }
    // A character outside the six field letters is a literal, which is how the "T" in "Y-m-dTH:M"
    // has to appear in the text itself.
    if (std::string_view("YmdHMS").find(field) == std::string_view::npos) {
      if (at >= text.size() || text[at] != field) return std::nullopt;
      ++at;
      continue;
    }
    const std::size_t most = field == 'Y' ? 4 : 2;
    const std::size_t least = field == 'Y' ? 4 : 1;
    std::size_t digits = 0;
    int value = 0;
    // Stops at `most` digits even if more follow; the surplus digit then fails the next literal or
    // the end check. "123.4.2025" reads day 12, meets "3" where a dot is due and is refused.
    while (at < text.size() && digits < most && is_digit(text[at])) {
      value = value * 10 + (text[at++] - '0');
      ++digits;
    }
    if (digits < least) return std::nullopt;
    switch (field) {
      case 'Y': out.year = value; break;
      case 'm': out.month = value; break;
      case 'd': out.day = value; break;
      case 'H': out.hour = value; break;
      case 'M': out.minute = value; break;
      default: out.second = value; break;
    }
  }
  // Text left over means no match. Without this "2025-03-04 10:00" would pass as the bare date
  // layout and lose its time.
  if (at != text.size()) return std::nullopt;
  // The fields were only read as digits so far, so the calendar is checked here: 31.2.2025 fits
  // the layout but is no date. A leap second (60) is refused as well.
  if (out.year < 1 || !is_valid_date(out.year, out.month, out.day)) return std::nullopt;
  if (out.hour > 23 || out.minute > 59 || out.second > 59) return std::nullopt;
  return out;
}

// Both helpers cut the ISO text by position: 10 characters are "YYYY-MM-DD", 16 reach to the
// minutes, "YYYY-MM-DDTHH:MM".
std::string date_text(const CivilDateTime& when) { return format_iso_seconds(when).substr(0, 10); }
std::string minutes_text(const CivilDateTime& when) { return format_iso_seconds(when).substr(0, 16); }

// "YYYY-MM-DDTHH:MM" at the start of the text, digits and separators only.
bool starts_with_date_and_minutes(std::string_view text) {
  static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd";
  if (text.size() < SHAPE.size()) return false;
  for (std::size_t i = 0; i < SHAPE.size(); ++i) {
    // The conditional picks the test for each position: a digit where SHAPE has 'd', the very same
    // character elsewhere. The size check above keeps the index inside the text; what follows the
    // 16th character is not looked at.
    if (SHAPE[i] == 'd' ? !is_digit(text[i]) : text[i] != SHAPE[i]) return false;
  }
  return true;
}

// A reply field as a whole number where null or missing count as 0.
std::optional<std::int64_t> number_or_zero(const ordered_json& item, const char* name) {
  // The result has three cases: 0 for an absent or null field, the number itself, and nullopt for
  // a value that is there but not usable as a whole number. Callers treat nullopt as a damaged
  // record, not as 0.
  const auto found = item.find(name);
  if (found == item.end() || found->is_null()) return 0;
  return whole_number(*found);
}

// Fills the text and flag fields only. `due_ts` and `priority` stay 0 for the caller, since the
// list and the created record treat unreadable numbers differently.
ReminderRecord read_texts(const ordered_json& item) {
  ReminderRecord reminder;
  reminder.title = text_field(item, "title");
  if (reminder.title.empty()) reminder.title = "Adsiz animsatici";
  reminder.list_name = text_field(item, "list_name");
  reminder.notes = text_field(item, "notes");
  reminder.completed = flag_field(item, "completed");
  reminder.all_day = flag_field(item, "all_day");
  return reminder;
}

// A template because the two parsers return different Parsed types; only `failure.detail` is
// written, and only when nullopt is returned. The object check comes before any field lookup,
// which the callers then do without testing the type again.
template <typename T>
std::optional<ordered_json> reply_object(std::string_view raw, calendar::Parsed<T>& failure) {
  std::optional<ordered_json> reply = parse_helper_reply(raw);
  if (!reply) {
    failure.detail = "Gecersiz animsatici yaniti alindi.";
    return std::nullopt;
  }
  if (!reply->is_object()) {
    failure.detail = "Animsatici verisi beklenen formatta degil.";
    return std::nullopt;
  }
  return reply;
}

// Whole seconds since the Unix epoch, the unit in which due times are compared with the current
// time.
std::int64_t seconds_of(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

std::pair<std::string, int> _normalize_query(std::string_view query) {
  // Folded first, so "Bugün", "BUGUN" and "bugun" are one word.
  const std::string text = fold_for_lookup(query);
  // The order decides when several words occur: "bugun geciken" is "today", because that test
  // comes first. A query with none of the words, the empty one included, ends as "upcoming".
  if (contains_any(text, {"bugun", "today"})) return {"today", 8};
  if (contains_any(text, {"geciken", "gecikmis", "gecmis", "overdue"})) return {"overdue", 8};
  if (contains_any(text, {"siradaki", "next"})) return {"next", 1};
  if (contains_any(text, {"hepsi", "tum", "all", "listele"})) return {"all", 10};
  return {"upcoming", 8};
}

// Tries the forms from the most exact to the loosest and returns at the first that fits. Text that
// names an instant keeps its offset; the layouts further down give local text without one. Empty
// input is accepted and means no due time.
DueText _normalize_due_iso(std::string_view due_iso) {
  const std::string text = trim(due_iso);
  if (text.empty()) return {true, "", false, ""};
  // The "Z" is rewritten as "+00:00" before parsing, and the same offset is put back on the
  // result. This branch keeps seconds and fraction, unlike the later ones. If the text cannot be
  // parsed it falls through to the other forms.
  if (text.back() == 'Z') {
    const std::string utc = text.substr(0, text.size() - 1) + "+00:00";
    if (const std::optional<IsoDateTime> moment = parse_iso_date_time(utc)) {
      std::string full = format_iso_seconds(moment->local);
      if (moment->has_fraction) {
        std::string micro = std::to_string(moment->local.microsecond);
        // Pads on the left to six digits, so 4500 microseconds become ".004500" and not ".4500",
        // which would be 450000. The subtraction is unsigned and relies on the value having at
        // most six digits.
        full += "." + std::string(6 - micro.size(), '0') + micro;
      }
      return {true, full + "+00:00", false, ""};
    }
  }
  if (starts_with_date_and_minutes(text)) {
    if (const std::optional<IsoDateTime> moment = parse_iso_date_time(text)) {
      // Seconds are dropped, but an offset is put back after the cut: "2025-03-04T09:30:45+03:00"
      // keeps its +03:00 behind "2025-03-04T09:30". Losing it would move the reminder to another
      // instant.
      std::string cut = minutes_text(moment->local);
      if (moment->offset_minutes) cut += format_offset(*moment->offset_minutes);
      return {true, cut, false, ""};
    }
  }
  // Layouts with a time come before the bare dates below, and only the bare dates set `all_day`.
  // Since a layout must match the whole text, at most one kind can fit.
  static constexpr std::string_view TIMED[] = {"Y-m-dTH:M:S", "Y-m-dTH:M", "Y-m-d H:M:S", "Y-m-d H:M", "d.m.Y H:M"};
  for (std::string_view layout : TIMED) {
    if (const auto when = match_layout(text, layout)) return {true, minutes_text(*when), false, ""};
  }
  for (std::string_view layout : {std::string_view("Y-m-d"), std::string_view("d.m.Y")}) {
    if (const auto when = match_layout(text, layout)) return {true, date_text(*when), true, ""};
  }
  return {false, "", false, BAD_DUE};
}

calendar::Parsed<std::vector<ReminderRecord>> _parse_payload(std::string_view raw) {
  calendar::Parsed<std::vector<ReminderRecord>> parsed;
  const std::optional<ordered_json> reply = reply_object(raw, parsed);
  if (!reply) return parsed;
  if (!reply_ok(*reply)) {
    parsed.detail = failure_detail(*reply, "Animsatici erisimi basarisiz.");
    return parsed;
  }
  const auto list = reply->find("reminders");
  // A missing "reminders" field counts as an empty list and still succeeds; a field of another
  // type, null included, is a failure.
  if (list != reply->end() && !list->is_array()) {
    parsed.detail = "Animsatici listesi okunamadi.";
    return parsed;
  }
  std::vector<std::pair<std::string, ReminderRecord>> keyed;
  if (list != reply->end()) {
    for (const ordered_json& item : *list) {
      if (!item.is_object()) continue;
      const std::optional<std::int64_t> due = number_or_zero(item, "due_ts");
      const std::optional<std::int64_t> priority = number_or_zero(item, "priority");
      // One damaged entry is skipped instead of failing the whole list, so the user still gets the
      // others.
      if (!due || !priority) continue;
      ReminderRecord reminder = read_texts(item);
      reminder.due_ts = *due;
      reminder.priority = *priority;
      // The lower-case title is stored as a sort key, so it is not computed again in each
      // comparison. It is built before emplace_back moves the record, so reading the title here is
      // sound.
      keyed.emplace_back(lower_neutral(reminder.title), std::move(reminder));
    }
  }
  // Dated reminders come first, earliest first; undated ones follow by title. Due times 200 "b",
  // 100 "z" and none "a" end as z, b, a. Equal dates fall back to the title, and full ties keep
  // the order of the reply. The "next" mode depends on this, as it reports the first record.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool a_due = a.second.due_ts > 0;
    const bool b_due = b.second.due_ts > 0;
    if (a_due != b_due) return a_due;
    if (a_due && a.second.due_ts != b.second.due_ts) return a.second.due_ts < b.second.due_ts;
    return a.first < b.first;
  });
  for (auto& [key, reminder] : keyed) parsed.data.push_back(std::move(reminder));
  parsed.ok = true;
  return parsed;
}

calendar::Parsed<ReminderRecord> _parse_created_payload(std::string_view raw) {
  calendar::Parsed<ReminderRecord> parsed;
  const std::optional<ordered_json> reply = reply_object(raw, parsed);
  if (!reply) return parsed;
  if (!reply_ok(*reply)) {
    parsed.detail = failure_detail(*reply, "Animsatici eklenemedi.");
    return parsed;
  }
  const auto created = reply->find("created");
  // Without a "created" field an empty object stands in, so the answer is built from defaults: the
  // placeholder title and no due time.
  const ordered_json item = created == reply->end() ? ordered_json::object() : *created;
  if (!item.is_object()) {
    parsed.detail = "Animsatici kaydi okunamadi.";
    return parsed;
  }
  parsed.data = read_texts(item);
  const std::optional<std::int64_t> due = number_or_zero(item, "due_ts");
  const std::optional<std::int64_t> priority = number_or_zero(item, "priority");
  // Both numbers are taken or neither. Unlike in the list, an unreadable one is no failure: the
  // helper has already said that the reminder was added, and the answer merely shows it without a
  // time.
  if (due && priority) {
    parsed.data.due_ts = *due;
    parsed.data.priority = *priority;
  }
  parsed.ok = true;
  return parsed;
}

std::string _format_due(const ReminderRecord& reminder, std::int64_t now_seconds, const LocalZone& zone) {
  // Tested first because 0 stands for no due time and would otherwise be shown as a day in 1970.
  if (reminder.due_ts <= 0) return "zaman atanmamis";
  const std::string label = day_label(reminder.due_ts, now_seconds, zone);
  if (reminder.all_day) return label + " tum gun";
  const CivilDateTime due = zone.local_time(reminder.due_ts);
  return label + " " + two_digits(due.hour) + ":" + two_digits(due.minute);
}

std::string _format_reminder_line(const ReminderRecord& reminder, std::int64_t now_seconds, const LocalZone& zone) {
  std::string line = _format_due(reminder, now_seconds, zone) + " - " + reminder.title;
  if (!reminder.list_name.empty()) line += " [" + reminder.list_name + "]";
  if (reminder.priority == 1) line += " (yuksek oncelik)";
  return line;
}

std::string _permission_message() {
  if (!is_macos()) {
    return "Animsatici erisim izni gerekiyor. " + platform_display_name() +
           " uzerinde gorev deposu OSTREL'in erisimini reddetti; oturumun takvim servisine erisim izni verip yeniden "
           "dene.";
  }
  return "Animsatici erisim izni gerekiyor. Ilk denemede macOS izin penceresi gelirse onayla; gelmediyse Sistem "
         "Ayarlari > Gizlilik ve Guvenlik > Animsaticilar bolumunde 'OSTREL Calendar Helper' uygulamasina izin ver.";
}

}  // namespace reminders

using namespace reminders;

namespace {

// macOS always; Linux where the helper program is installed.
bool helper_road(const OrganizerContext& context) {
  // On macOS this returns without touching the bridge, so a helper that cannot be built shows up
  // later as a failure of the run. On Linux the binary is checked here, and its absence becomes
  // the "unsupported" answer.
  if (is_macos()) return true;
  return uses_linux_organizer_helper() && context.bridge().ensure_helper_binary().ok;
}

}  // namespace

ToolResult get_reminders(const std::string& query, int limit, const std::string& list_name,
                         const OrganizerContext& context) {
  if (!helper_road(context)) return no_apple_reminders();
  const auto [mode, default_limit] = _normalize_query(query);
  // A limit of 0 asks for the default of the mode; any other value is forced into 1 to 20, so -5
  // becomes 1 and 50 becomes 20.
  const int sent_limit = std::clamp(limit == 0 ? default_limit : limit, 1, 20);
  ordered_json payload = ordered_json::object();
  payload["query"] = mode;
  payload["limit"] = sent_limit;
  payload["list_name"] = trim(list_name);
  const HelperOutcome run = context.bridge().run_helper("reminders_list", payload, 25s);
  if (!run.ok) return helper_failure(run.text, true, "Animsaticilar okunamadi: ", _permission_message());
  const auto parsed = _parse_payload(run.text);
  if (!parsed.ok) return helper_failure(parsed.detail, false, "Animsaticilar okunamadi: ", _permission_message());

  const std::vector<ReminderRecord>& found = parsed.data;
  // An empty list is a successful answer, with its own sentence for each mode. The return here
  // also guarantees that `found.front()` below has an element.
  if (found.empty()) {
    if (mode == "today") return ToolResult::done("Bugun icin animsatici gorunmuyor.");
    if (mode == "overdue") return ToolResult::done("Geciken animsatici gorunmuyor.");
    if (mode == "next") return ToolResult::done("Siradaki animsaticiyi bulamadim.");
    if (mode == "all") return ToolResult::done("Kayitli acik animsatici gorunmuyor.");
    return ToolResult::done("Yaklasan animsatici gorunmuyor.");
  }
  const std::int64_t now_seconds = seconds_of(context.now());
  // Even when the caller asked for a larger limit, "next" reports only the first record of the
  // sorted list.
  if (mode == "next") {
    return ToolResult::done("Siradaki animsatici: " + _format_reminder_line(found.front(), now_seconds, *context.zone) +
                            ".");
  }
  const std::string n = std::to_string(found.size());
  std::string answer = mode == "today"     ? "Bugun icin " + n + " animsatici buldum:"
                       : mode == "overdue" ? "Gecikmis " + n + " animsatici buldum:"
                       : mode == "all"     ? "Acik " + n + " animsatici buldum:"
                                           : "Yaklasan " + n + " animsatici buldum:";
  for (const ReminderRecord& reminder : found) {
    answer += "\n- " + _format_reminder_line(reminder, now_seconds, *context.zone);
  }
  return ToolResult::done(std::move(answer));
}

ToolResult add_reminder(const std::string& title, const std::string& due_iso, const std::string& notes,
                        const std::string& list_name, const std::string& priority, bool all_day,
                        const OrganizerContext& context) {
  if (!helper_road(context)) return no_apple_reminders();
  const std::string clean_title = trim(title);
  if (clean_title.empty()) return ToolResult::failed("Animsatici basligi bos olamaz.");
  DueText due{true, "", false, ""};
  // Only text that is not blank is normalised; otherwise `due` keeps its initial value, a valid
  // "no due time". Title and date are both checked before the helper runs, so a refused call
  // stores nothing.
  if (!trim(due_iso).empty()) {
    due = _normalize_due_iso(due_iso);
    if (!due.ok) return ToolResult::failed(due.message);
  }
  ordered_json payload = ordered_json::object();
  payload["title"] = clean_title;
  payload["due_iso"] = due.due_iso;
  payload["notes"] = trim(notes);
  payload["list_name"] = trim(list_name);
  payload["priority"] = trim(priority);
  // A bare date makes the reminder all-day even if the caller did not ask for it. A flag set by
  // the caller wins too, and then `due_iso` may still carry a time.
  payload["all_day"] = all_day || due.all_day;
  const HelperOutcome run = context.bridge().run_helper("create_reminder", payload, 25s);
  if (!run.ok) return helper_failure(run.text, true, "Animsatici eklenemedi: ", _permission_message());
  const auto parsed = _parse_created_payload(run.text);
  if (!parsed.ok) return helper_failure(parsed.detail, false, "Animsatici eklenemedi: ", _permission_message());
  const ReminderRecord& created = parsed.data;
  // The answer is built from the record the helper returned, not from the arguments, so it shows
  // the title, time and list as reported back.
  std::string answer =
      "Animsatici eklendi: " + _format_due(created, seconds_of(context.now()), *context.zone) + " - " + created.title;
  if (!created.list_name.empty()) answer += " [" + created.list_name + "]";
  return ToolResult::done(std::move(answer));
}

}  // namespace ostrel
