/*
 * Answers calendar and reminder requests from Evolution Data Server through libecal and shapes the
 * results as JSON. The constructor settles the local zone and opens the source registry; a request
 * then picks its sources by name, opens a client for each and reads or writes iCalendar
 * components. Event reading and deletion share one path that expands series into single
 * occurrences, so both see the same times and order. Clients are kept by source UID for the life
 * of the object. One cancellable, owned by the caller, reaches the blocking store calls, and its
 * cancellation is reported as a "timeout" failure.
 */
#include "organizer_store.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include "local_time.h"

namespace ostrel::organizer {

namespace {

// GLib values released when they go out of scope.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// A `GPtr` owns one reference and drops it at the end of its scope, so it may wrap only a value
// that was handed over. A borrowed object needs `g_object_ref` first, as in `enabled`.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
struct GFreeDeleter {
  void operator()(gpointer data) const { g_free(data); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;
// Passes an error slot to a GLib call and frees whatever the call put there, also when an
// exception leaves the scope. GLib expects the slot to be empty at the start of a call, so each
// call gets a fresh holder.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() { g_clear_error(&error); }
  GError** out() { return &error; }
};

// Both limits count bytes, not characters.
constexpr std::size_t MAX_DETAIL = 300;
constexpr std::size_t MAX_TEXT = 4096;

std::string bounded(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `text[cut]` is the first byte to be dropped. If it continues a character, the cut moves back
  // to that character's first byte: with limit 4, "abcü" (5 bytes) has its cut inside the ü and
  // becomes "abc".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
  text.resize(cut);
  return text;
}

// Copies the text, so the result stays valid after the component or source is released; null
// becomes an empty string.
std::string text_of(const gchar* value) { return value ? bounded(value, MAX_TEXT) : std::string(); }

// A store call failed: a cancelled call means the time budget ran out.
[[noreturn]] void fail_store(const GError* error, const std::string& what) {
  // `error` may be null; the call is then reported as a store error with a general message.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    throw RequestFailure("timeout", "Takvim deposu zaman sinirinda yanit vermedi.");
  const std::string message = error && error->message ? error->message : "bilinmeyen hata";
  throw RequestFailure("store_error", what + ": " + bounded(message, MAX_DETAIL));
}

// Case-insensitive comparison that also treats composed and decomposed letters alike.
std::string fold(const std::string& text) {
  // The GLib functions below need valid UTF-8; other text is compared byte for byte, untrimmed.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GText normal(g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_DEFAULT_COMPOSE));
  if (!normal) return text;
  GText folded(g_utf8_casefold(normal.get(), -1));
  std::string result = folded ? folded.get() : text;
  // Turkish dotted and dotless i fold to different letters; a title spoken either way matches.
  std::string plain;
  // After case folding, "IŞIK" is "işik" while "ışık" keeps its dotless letters; mapping those to
  // plain i makes both "işik". A capital İ folds to i plus a combining dot, and the dot is dropped
  // here. Near the end of the text `compare` just sees a shorter piece and finds no match.
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result.compare(i, 2, "\xC4\xB1") == 0) {  // dotless i
      plain += 'i';
      ++i;
    } else if (result.compare(i, 3, "i\xCC\x87") == 0) {  // i with combining dot above
      plain += 'i';
      // Skips two of the three matched bytes; the loop's own step skips the third.
      i += 2;
    } else {
      plain += result[i];
    }
  }
  // Outer blanks are ignored in a comparison, and text made only of blanks folds to the empty
  // string.
  const auto first = plain.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return plain.substr(first, plain.find_last_not_of(" \t\r\n") - first + 1);
}

// A missing key, a value of another type and a blank string all give an empty string, so callers
// have a single test for "not given".
std::string string_field(const ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::string();
  std::string value = it->get<std::string>();
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  // Trimmed before it is bounded, so leading blanks do not use up the byte limit.
  return bounded(value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1), MAX_TEXT);
}

// Only a JSON `true` counts; the string "true" or the number 1 reads as false.
bool bool_field(const ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The local zone for date values and for the store's expansion of floating times: TZ, else the
// zone /etc/localtime points at, else UTC.
ICalTimezone* local_zone() {
  std::string name;
  // TZ may begin with a colon: ":Europe/Istanbul" gives "Europe/Istanbul".
  if (const char* tz = std::getenv("TZ"); tz && *tz) name = tz[0] == ':' ? tz + 1 : tz;
  if (name.empty() || name.find('/') == std::string::npos) {
    char target[PATH_MAX];
    // `readlink` adds no terminating zero, so the string is built from the returned length. When
    // the path is not a link the call returns -1 and the name stays as it was.
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
      const std::string link(target, static_cast<std::size_t>(length));
      const auto at = link.find("zoneinfo/");
      // 9 is the length of "zoneinfo/": "/usr/share/zoneinfo/Europe/Istanbul" gives
      // "Europe/Istanbul".
      if (at != std::string::npos) name = link.substr(at + 9);
    }
  }
  if (name == "UTC" || name == "Etc/UTC" || name.empty()) return i_cal_timezone_get_utc_timezone();
  // The built-in zones belong to the library, so the returned pointer is never released here. A
  // name the library does not know gives UTC.
  ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(name.c_str());
  return zone ? zone : i_cal_timezone_get_utc_timezone();
}

std::time_t to_time(const ICalTime* value, ICalTimezone* local) {
  // 0 stands for "no time" in the records built from this.
  if (!value || i_cal_time_is_null_time(value)) return 0;
  // A date has no zone, and a floating time carries none; both are read in the local zone. A time
  // with a zone of its own keeps it.
  ICalTimezone* zone = i_cal_time_is_date(value) ? nullptr : i_cal_time_get_timezone(value);
  return i_cal_time_as_timet_with_zone(value, zone ? zone : local);
}

GPtr<ICalTime> date_value(int year, int month, int day) {
  GPtr<ICalTime> value(i_cal_time_new_null_time());
  i_cal_time_set_date(value.get(), year, month, day);
  // The flag makes this a whole-day date; without it the value would be a time of day.
  i_cal_time_set_is_date(value.get(), TRUE);
  return value;
}

// The local calendar day that holds `when`, as a date without a time.
GPtr<ICalTime> date_of(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  return date_value(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

GPtr<ICalTime> utc_value(std::time_t when) {
  // The 0 says the value is a time, not a date. A UTC value needs no zone definition stored beside
  // it.
  return GPtr<ICalTime>(i_cal_time_new_from_timet_with_zone(when, 0, i_cal_timezone_get_utc_timezone()));
}

// One happening of an event; a weekly series gives one of these for each week in the window. `uid`
// names the event within its calendar and `rid` the single happening within its series. An empty
// `rid` means a plain event or, in `delete_event`, the series as a whole.
struct Occurrence {
  std::time_t start = 0, end = 0;
  std::string calendar, title, location, uid, rid;
  std::string source_uid;  // the calendar it was found in (display names need not be unique)
  bool all_day = false;
  bool recurring = false;
};

// Only what the assistant shows or compares goes out; the identifiers used for deletion stay
// inside. Times are seconds since 1970.
ordered_json event_record(const Occurrence& event) {
  return ordered_json{{"start_ts", static_cast<long long>(event.start)},
                      {"end_ts", static_cast<long long>(event.end)},
                      {"calendar", event.calendar},
                      {"title", event.title},
                      {"location", event.location},
                      {"all_day", event.all_day}};
}

bool is_recurring(ICalComponent* component) {
  // A rule or a list of extra dates marks a series. A recurrence ID marks one happening that was
  // changed on its own and is stored as a separate component.
  for (ICalPropertyKind kind : {I_CAL_RRULE_PROPERTY, I_CAL_RDATE_PROPERTY, I_CAL_RECURRENCEID_PROPERTY}) {
    GPtr<ICalProperty> property(i_cal_component_get_first_property(component, kind));
    if (property) return true;
  }
  return false;
}

// Travels through the callback's untyped pointer. It lives on the stack of `occurrences`, which is
// enough because the expansion is synchronous; `into` and `local` are borrowed.
struct ExpandContext {
  std::vector<Occurrence>* into;
  std::string calendar;
  std::string source_uid;
  ICalTimezone* local;
};

// Called by the store for each happening. `start` and `end` are the times of this happening, while
// the component supplies the texts.
gboolean collect_instance(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                          GError**) {
  auto* context = static_cast<ExpandContext*>(data);
  Occurrence event;
  event.calendar = context->calendar;
  event.source_uid = context->source_uid;
  event.title = text_of(i_cal_component_get_summary(component));
  event.location = text_of(i_cal_component_get_location(component));
  event.uid = text_of(i_cal_component_get_uid(component));
  event.all_day = start && i_cal_time_is_date(start);
  event.start = to_time(start, context->local);
  event.end = to_time(end, context->local);
  // An end that is missing (0) or lies before the start becomes the start, which gives an event of
  // zero length.
  if (event.end < event.start) event.end = event.start;
  event.recurring = is_recurring(component);
  if (event.recurring) {
    // The component's own recurrence ID is preferred, since a moved happening keeps the ID of its
    // original slot. Otherwise the start names the happening, written as iCalendar text such as
    // "20240310T090000" or, for a date, "20240310".
    GPtr<ICalTime> rid(i_cal_component_get_recurrenceid(component));
    if (rid && !i_cal_time_is_null_time(rid.get())) {
      GText text(i_cal_time_as_ical_string(rid.get()));
      event.rid = text_of(text.get());
    } else if (start) {
      GText text(i_cal_time_as_ical_string(start));
      event.rid = text_of(text.get());
    }
  }
  context->into->push_back(std::move(event));
  // TRUE asks for the next happening; FALSE would end the expansion early.
  return TRUE;
}

// Equal starts are ordered by title, and remaining ties keep the order in which the calendars were
// read. `delete_event` relies on this order when it reports the first match.
void sort_by_start(std::vector<Occurrence>& events) {
  std::stable_sort(events.begin(), events.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.title < b.title;
  });
}

struct Task {
  std::string title, list_name, notes;
  bool completed = false;
  // iCalendar's scale: 1 is the highest, 9 the lowest, 0 means none given.
  long long priority = 0;
  // 0 means the task has no due date.
  std::time_t due = 0;
  bool all_day = false;
};

ordered_json reminder_record(const Task& task) {
  return ordered_json{{"title", task.title},       {"list_name", task.list_name},
                      {"notes", task.notes},       {"completed", task.completed},
                      {"priority", task.priority}, {"due_ts", static_cast<long long>(task.due)},
                      {"all_day", task.all_day}};
}

}  // namespace

// A single digit is taken as it is, and words map to 1, 5 or 9. Turkish words are listed with and
// without their special letters because `fold` unifies only the two kinds of i. Text that matches
// nothing, such as "10" or an empty string, gives 0.
int priority_from_text(const std::string& text) {
  const std::string value = fold(text);
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') return value[0] - '0';
  if (value == "high" || value == "yuksek" ||
      value ==
          "y\xC3\xBC"
          "ksek" ||
      value == "acil" || value == "important")
    return 1;
  if (value == "medium" || value == "normal" || value == "orta") return 5;
  if (value == "low" || value == "dusuk" ||
      value ==
          "d\xC3\xBC\xC5\x9F\xC3\xBC"
          "k")
    return 9;
  return 0;
}

// The state behind the public methods. `cancellable` and `local` are borrowed; the registry and
// the clients are owned and released with this object.
struct OrganizerStore::Impl {
  GCancellable* cancellable = nullptr;
  GPtr<ESourceRegistry> registry;
  ICalTimezone* local = nullptr;
  std::map<std::string, GPtr<ECalClient>> clients;  // by source UID

  // A held reference to the source, with its display name already copied and bounded.
  struct Source {
    GPtr<ESource> source;
    std::string name;
  };

  std::vector<Source> enabled(const char* extension) {
    std::vector<Source> sources;
    GList* list = e_source_registry_list_enabled(registry.get(), extension);
    for (GList* item = list; item; item = item->next) {
      auto* source = static_cast<ESource*>(item->data);
      // The list holds a reference to each source and releases it below, so the kept copy takes
      // one of its own.
      sources.push_back({GPtr<ESource>(E_SOURCE(g_object_ref(source))), text_of(e_source_get_display_name(source))});
    }
    g_list_free_full(list, g_object_unref);
    return sources;
  }

  // The enabled source named `name` (case-insensitive), or the default one for an empty name.
  Source pick(const char* extension, const std::string& name, bool tasks) {
    if (name.empty()) {
      // The desktop's default comes first; if none is set, the first enabled source stands in, and
      // only an empty list is an error.
      GPtr<ESource> source(tasks ? e_source_registry_ref_default_task_list(registry.get())
                                 : e_source_registry_ref_default_calendar(registry.get()));
      if (source) {
        // Read before the source is moved into the result.
        std::string display = text_of(e_source_get_display_name(source.get()));
        return {std::move(source), std::move(display)};
      }
      std::vector<Source> all = enabled(extension);
      if (all.empty())
        throw RequestFailure("not_found", tasks ? "Hicbir animsatici listesi yok." : "Hicbir takvim yok.");
      return std::move(all.front());
    }
    const std::string wanted = fold(name);
    // If several sources share the name, the first one gets the new item. Reading and deleting use
    // `named`, which takes them all.
    for (Source& source : enabled(extension))
      if (fold(source.name) == wanted) return std::move(source);
    throw RequestFailure("not_found", tasks ? "'" + name + "' adli animsatici listesi bulunamadi."
                                            : "'" + name + "' adli takvim bulunamadi.");
  }

  // Every enabled source of that display name (names need not be unique), or all of them for
  // an empty name.
  std::vector<Source> named(const char* extension, const std::string& name, bool tasks) {
    if (name.empty()) return enabled(extension);
    const std::string wanted = fold(name);
    std::vector<Source> found = enabled(extension);
    // Names are compared folded, so "İş" and "iş" are the same calendar name.
    std::erase_if(found, [&](const Source& source) { return fold(source.name) != wanted; });
    if (found.empty()) pick(extension, name, tasks);  // throws its not-found reply
    return found;
  }

  ECalClient* client(ESource* source, bool tasks) {
    const std::string uid = text_of(e_source_get_uid(source));
    // A source opened earlier in the request is reused: a deletion first opens the calendars to
    // search them, then asks for the same clients again to remove the matches.
    if (auto it = clients.find(uid); it != clients.end()) return it->second.get();
    GErrorHolder error;
    // No wait for the backend to report itself online: the wait ignores the cancellable, and
    // without a network a remote calendar would hold the request to the end of the budget;
    // an offline backend still answers from its cache, a local one in full.
    EClient* connected =
        e_cal_client_connect_sync(source, tasks ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                  G_MAXUINT32, cancellable, error.out());
    if (!connected) fail_store(error.error, "'" + text_of(e_source_get_display_name(source)) + "' acilamadi");
    ECalClient* calendar = E_CAL_CLIENT(connected);
    // Set before the client is used, because the expansion of series reads floating times in this
    // zone.
    e_cal_client_set_default_timezone(calendar, local);
    // The map takes over the reference from the connect call. The raw pointer returned here
    // therefore stays valid as long as the `Impl` does, and callers must not release it.
    clients.emplace(uid, GPtr<ECalClient>(calendar));
    return calendar;
  }

  // Collects the happenings that overlap the window from `from` up to, but not including, `to`,
  // sorted by start. An empty name searches the enabled calendars together.
  std::vector<Occurrence> occurrences(std::time_t from, std::time_t to, const std::string& calendar_name) {
    std::vector<Occurrence> events;
    std::vector<Source> sources = named(E_SOURCE_EXTENSION_CALENDAR, calendar_name, false);
    for (Source& source : sources) {
      ECalClient* calendar = client(source.source.get(), false);
      // The UID is stored beside the name because a later deletion must find exactly this calendar
      // again.
      ExpandContext context{&events, source.name, text_of(e_source_get_uid(source.source.get())), local};
      e_cal_client_generate_instances_sync(calendar, from, to, cancellable, collect_instance, &context);
      // The expansion call hands back no error, so a spent budget is read from the cancellable
      // itself. Without this test a list cut short would pass as a complete answer.
      if (g_cancellable_is_cancelled(cancellable))
        throw RequestFailure("timeout", "Takvim deposu zaman sinirinda yanit vermedi.");
    }
    // The store reports occurrences touching the window's edges; keep the ones inside it.
    std::erase_if(events, [&](const Occurrence& event) {
      // With a window of 1000 to 2000, an event from 900 to 1100 stays, one from 900 to 1000 has
      // already ended and goes, and one from 2000 to 2100 belongs to the next window. An event of
      // zero length at exactly 1000 stays, although its end is not after `from`.
      return event.start >= to || (event.end <= from && !(event.end == event.start && event.start == from));
    });
    sort_by_start(events);
    return events;
  }

  // Reads the tasks of the named lists, finished ones included; filtering and sorting are left to
  // `list_reminders`. A list that cannot be read fails the whole request.
  std::vector<Task> tasks(const std::string& list_name) {
    std::vector<Task> found;
    std::vector<Source> sources = named(E_SOURCE_EXTENSION_TASK_LIST, list_name, true);
    for (Source& source : sources) {
      ECalClient* list = client(source.source.get(), true);
      GSList* components = nullptr;
      GErrorHolder error;
      // "#t" is the store's query for "everything".
      if (!e_cal_client_get_object_list_sync(list, "#t", &components, cancellable, error.out()))
        fail_store(error.error, "'" + source.name + "' okunamadi");
      for (GSList* item = components; item; item = item->next) {
        auto* component = static_cast<ICalComponent*>(item->data);
        if (i_cal_component_isa(component) != I_CAL_VTODO_COMPONENT) continue;
        // The task copies its texts, so the components can be released after the loop.
        found.push_back(task_of(component, source.name));
      }
      g_slist_free_full(components, g_object_unref);
    }
    return found;
  }

  Task task_of(ICalComponent* component, const std::string& list_name) const {
    Task task;
    task.title = text_of(i_cal_component_get_summary(component));
    task.notes = text_of(i_cal_component_get_description(component));
    task.list_name = list_name;
    GPtr<ICalProperty> completed(i_cal_component_get_first_property(component, I_CAL_COMPLETED_PROPERTY));
    GPtr<ICalProperty> percent(i_cal_component_get_first_property(component, I_CAL_PERCENTCOMPLETE_PROPERTY));
    // One sign of completion is enough: the status, a completion time, or a percentage of 100,
    // since a task need not carry all three.
    task.completed = i_cal_component_get_status(component) == I_CAL_STATUS_COMPLETED || completed ||
                     (percent && i_cal_property_get_percentcomplete(percent.get()) >= 100);
    GPtr<ICalProperty> priority(i_cal_component_get_first_property(component, I_CAL_PRIORITY_PROPERTY));
    // Values outside iCalendar's range are pulled to its nearest end.
    if (priority) task.priority = std::clamp(i_cal_property_get_priority(priority.get()), 0, 9);
    GPtr<ICalProperty> due_property(i_cal_component_get_first_property(component, I_CAL_DUE_PROPERTY));
    // Without a DUE property of its own the task keeps `due` at 0 and counts as undated.
    if (due_property) {
      GPtr<ICalTime> due(i_cal_component_get_due(component));
      if (due && !i_cal_time_is_null_time(due.get())) {
        task.all_day = i_cal_time_is_date(due.get());
        // A date becomes local midnight at the start of that day; `all_day` tells users of the
        // value that the whole day is meant.
        task.due = to_time(due.get(), local);
      }
    }
    return task;
  }
};

// Blocks until the registry answers or the cancellable fires. A cancelled start is reported as
// "timeout" and another failure as an unavailable store.
OrganizerStore::OrganizerStore(GCancellable* cancellable) : impl_(new Impl) {
  impl_->cancellable = cancellable;
  impl_->local = local_zone();
  GErrorHolder error;
  impl_->registry.reset(e_source_registry_new_sync(cancellable, error.out()));
  if (!impl_->registry) {
    const bool cancelled = error.error && g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const std::string reason = error.error && error.error->message ? error.error->message : "";
    // A destructor does not run for an object whose constructor throws, so the state is released
    // by hand before either throw.
    delete impl_;
    if (cancelled) throw RequestFailure("timeout", "Takvim deposu zaman sinirinda yanit vermedi.");
    throw RequestFailure(STORE_UNAVAILABLE,
                         "Takvim deposuna ulasilamadi: oturum veri yolunda Evolution Data Server yanit vermiyor (" +
                             bounded(reason, MAX_DETAIL) + ").");
  }
}

OrganizerStore::~OrganizerStore() { delete impl_; }

// The empty name searches the enabled calendars together. A window without events gives "ok" with
// an empty array, not a failure.
ordered_json OrganizerStore::list_events(std::time_t from, std::time_t to) {
  ordered_json events = ordered_json::array();
  for (const Occurrence& event : impl_->occurrences(from, to, std::string())) events.push_back(event_record(event));
  return ordered_json{{"ok", true}, {"events", std::move(events)}};
}

// Title and time texts are checked before a calendar is opened, so a malformed request costs no
// store call. Nothing is saved until the create call near the end.
ordered_json OrganizerStore::create_event(const ordered_json& payload) {
  const std::string title = string_field(payload, "title");
  if (title.empty()) throw RequestFailure("invalid_request", "Etkinlik basligi bos olamaz.");
  const std::string start_text = string_field(payload, "start_iso");
  const std::optional<ParsedTime> start = parse_request_time(start_text);
  if (!start) throw RequestFailure("invalid_time", "Baslangic zamani anlasilamadi: " + bounded(start_text, 80));
  const std::string end_text = string_field(payload, "end_iso");
  // Stays empty when no end is given; the branches below then choose a length of one day or one
  // hour.
  std::optional<ParsedTime> end;
  if (!end_text.empty()) {
    end = parse_request_time(end_text);
    if (!end) throw RequestFailure("invalid_time", "Bitis zamani anlasilamadi: " + bounded(end_text, 80));
  }
  // A start without a time of day makes the event all-day even when the flag is missing.
  const bool all_day = bool_field(payload, "all_day") || start->date_only;

  Impl::Source target = impl_->pick(E_SOURCE_EXTENSION_CALENDAR, string_field(payload, "calendar_name"), false);
  ECalClient* calendar = impl_->client(target.source.get(), false);

  GPtr<ICalComponent> event(i_cal_component_new_vevent());
  // The UID is chosen here, not left to the store, and identifies the event in later requests.
  GText uid(e_util_generate_uid());
  i_cal_component_set_uid(event.get(), uid.get());
  i_cal_component_set_summary(event.get(), title.c_str());
  if (const std::string notes = string_field(payload, "notes"); !notes.empty())
    i_cal_component_set_description(event.get(), notes.c_str());
  if (const std::string location = string_field(payload, "location"); !location.empty())
    i_cal_component_set_location(event.get(), location.c_str());
  // iCalendar requires a creation stamp in UTC on each event.
  GPtr<ICalTime> stamp(utc_value(std::time(nullptr)));
  i_cal_component_set_dtstamp(event.get(), stamp.get());

  // The reply describes the values that were sent; the event is not read back from the store.
  Occurrence created;
  created.calendar = target.name;
  created.title = title;
  created.location = string_field(payload, "location");
  created.all_day = all_day;
  if (all_day) {
    // A date's events end at the start of the day after the last one (exclusive end); an end
    // date names the last day.
    GPtr<ICalTime> first = date_value(start->year, start->month, start->day);
    // With a start of 2024-05-10, an end of 2024-05-12 is stored as the 13th after the added day;
    // without an end date, the 11th is stored.
    GPtr<ICalTime> after = end ? date_value(end->year, end->month, end->day) : date_of(start->when);
    // An end before the first day is replaced by the first day, giving a one-day event. The timed
    // branch refuses such an end instead.
    if (i_cal_time_compare_date_only(after.get(), first.get()) < 0) {
      after.reset(i_cal_time_clone(first.get()));
    }
    // The arguments are days, hours, minutes and seconds; month ends carry over, so 31 May becomes
    // 1 June.
    i_cal_time_adjust(after.get(), 1, 0, 0, 0);
    i_cal_component_set_dtstart(event.get(), first.get());
    i_cal_component_set_dtend(event.get(), after.get());
    created.start = to_time(first.get(), impl_->local);
    created.end = to_time(after.get(), impl_->local);
  } else {
    const std::time_t begin = start->when;
    std::time_t finish = begin + 3600;  // one hour unless an end is given
    if (end) {
      // An end date without a time includes that day: "2024-05-10" ends the event at midnight
      // between the 10th and the 11th.
      finish = end->date_only ? local_day_start(end->when, 1) : end->when;
      // Equal times are refused as well, so a timed event created here has a length above zero.
      if (finish <= begin) throw RequestFailure("invalid_time", "Bitis zamani baslangictan sonra olmali.");
    }
    // Stored in UTC, whatever offset the request used; the instant stays the same.
    GPtr<ICalTime> first = utc_value(begin);
    GPtr<ICalTime> last = utc_value(finish);
    i_cal_component_set_dtstart(event.get(), first.get());
    i_cal_component_set_dtend(event.get(), last.get());
    created.start = begin;
    created.end = finish;
  }

  GErrorHolder error;
  // The store hands back a string that the caller must free. The reply does not need it.
  gchar* new_uid = nullptr;
  if (!e_cal_client_create_object_sync(calendar, event.get(), E_CAL_OPERATION_FLAG_NONE, &new_uid, impl_->cancellable,
                                       error.out()))
    fail_store(error.error, "Etkinlik kaydedilemedi");
  g_free(new_uid);
  return ordered_json{{"ok", true}, {"created", event_record(created)}};
}

// Searches first and removes afterwards, so the ambiguity check sees the complete list before
// anything is touched.
ordered_json OrganizerStore::delete_event(const ordered_json& payload) {
  const std::string title = string_field(payload, "title");
  if (title.empty()) throw RequestFailure("invalid_request", "Silinecek etkinligin basligi bos olamaz.");
  const std::string start_text = string_field(payload, "start_iso");
  std::optional<ParsedTime> start;
  if (!start_text.empty()) {
    start = parse_request_time(start_text);
    if (!start) throw RequestFailure("invalid_time", "Baslangic zamani anlasilamadi: " + bounded(start_text, 80));
  }
  const std::string calendar_name = string_field(payload, "calendar_name");
  const bool delete_all = bool_field(payload, "delete_all_matches");

  // With a start, the occurrence at that time (or on that day) is meant; without one, each
  // event of that title once, its series whole, looked for from a year back to two years ahead.
  const std::time_t now = std::time(nullptr);
  // The window is a day wider than needed on both sides, and the test below makes the exact
  // choice. For a start on the 10th it runs from midnight opening the 9th to midnight opening the
  // 12th.
  const std::time_t from = start ? local_day_start(start->when, -1) : local_day_start(now, -366);
  const std::time_t to = start ? local_day_start(start->when, 2) : local_day_start(now, 731);
  const std::string wanted = fold(title);
  std::vector<Occurrence> matches;
  for (Occurrence& event : impl_->occurrences(from, to, calendar_name)) {
    if (fold(event.title) != wanted) continue;
    if (start) {
      // For a date the event must begin on that local day; one that began the evening before does
      // not match. For a time whole minutes are compared, so a start stored as 10:00:40 matches a
      // request for 10:00.
      const bool same = start->date_only ? (event.start >= start->when && event.start < local_day_start(start->when, 1))
                                         : (event.start / 60 == start->when / 60);
      if (!same) continue;
    } else {
      // A weekly event appears in this window many times but counts as one match. The calendar is
      // compared too, because two calendars can hold an event with the same UID.
      const bool seen = std::any_of(matches.begin(), matches.end(), [&](const Occurrence& other) {
        return other.uid == event.uid && other.source_uid == event.source_uid;
      });
      if (seen) continue;
      event.rid.clear();  // the whole series
    }
    matches.push_back(std::move(event));
  }
  if (matches.empty()) throw RequestFailure("not_found", "'" + title + "' baslikli etkinlik bulunamadi.");
  // Several matches without the caller's consent to delete them all remove nothing. The failure
  // carries the list, from which a start time can be chosen for the next request.
  if (matches.size() > 1 && !delete_all) {
    ordered_json listed = ordered_json::array();
    for (const Occurrence& event : matches) listed.push_back(event_record(event));
    throw RequestFailure("ambiguous",
                         "'" + title + "' baslikli " + std::to_string(matches.size()) +
                             " etkinlik var; baslangic zamanini belirt ya da hepsini silmeyi iste.",
                         ordered_json{{"matches", std::move(listed)}});
  }
  for (const Occurrence& event : matches) {
    // Looked up by UID, since display names may repeat. The result is null if the calendar has
    // left the registry since the search.
    GPtr<ESource> source(e_source_registry_ref_source(impl_->registry.get(), event.source_uid.c_str()));
    if (!source) throw RequestFailure("not_found", "'" + event.calendar + "' adli takvim bulunamadi.");
    ECalClient* calendar = impl_->client(source.get(), false);
    GErrorHolder error;
    // With a recurrence ID only that happening is removed and the rest of the series stays.
    // Without one the event goes as a whole, together with its repetitions.
    const bool one_occurrence = !event.rid.empty();
    if (!e_cal_client_remove_object_sync(calendar, event.uid.c_str(), one_occurrence ? event.rid.c_str() : nullptr,
                                         one_occurrence ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                         E_CAL_OPERATION_FLAG_NONE, impl_->cancellable, error.out()))
      fail_store(error.error, "Etkinlik silinemedi");
  }
  // After several deletions only the earliest one is described.
  return ordered_json{{"ok", true}, {"deleted", event_record(matches.front())}};
}

// Reads the tasks, filters them by the query word, sorts them and only then applies the limit, so
// the soonest due ones survive the cut.
ordered_json OrganizerStore::list_reminders(const ordered_json& payload, std::time_t now) {
  const std::string query = fold(string_field(payload, "query"));
  long long limit = 10;
  if (const auto it = payload.find("limit"); it != payload.end() && it->is_number()) {
    const double value = it->get<double>();
    // Limits are pulled into 1 to 20 and fractions are dropped: 7.9 gives 7, 0 gives 1 and 50
    // gives 20. A missing limit or one that is not a number leaves 10.
    limit = value >= 1 && value <= 20 ? static_cast<long long>(value) : (value > 20 ? 20 : 1);
  }
  const std::time_t today = local_day_start(now, 0);
  const std::time_t tomorrow = local_day_start(now, 1);
  // An all-day due date counts until its day is over.
  auto due_until = [](const Task& task) { return task.all_day ? local_day_start(task.due, 1) : task.due; };

  std::vector<Task> kept;
  for (Task& task : impl_->tasks(string_field(payload, "list_name"))) {
    if (task.completed) continue;
    bool keep = true;
    // The `due > 0` tests keep undated tasks out; with 0 as their time they would look long
    // overdue. A task due all day on 10 May turns overdue at midnight opening the 11th, one due at
    // 14:00 turns overdue at 14:00. A word not listed here, or none, keeps each open task.
    if (query == "today") keep = task.due > 0 && task.due >= today && task.due < tomorrow;
    else if (query == "overdue") keep = task.due > 0 && due_until(task) <= now;
    else if (query == "next" || query == "upcoming") keep = task.due > 0 && due_until(task) > now;
    if (keep) kept.push_back(std::move(task));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Task& a, const Task& b) {
    // Undated tasks go last; a plain comparison would put their 0 first.
    if ((a.due == 0) != (b.due == 0)) return b.due == 0;
    if (a.due != b.due) return a.due < b.due;
    return a.title < b.title;
  });
  // Overrides a limit from the request: "next" means the single soonest task.
  if (query == "next") limit = 1;
  if (static_cast<long long>(kept.size()) > limit) kept.resize(static_cast<std::size_t>(limit));
  ordered_json reminders = ordered_json::array();
  for (const Task& task : kept) reminders.push_back(reminder_record(task));
  return ordered_json{{"ok", true}, {"reminders", std::move(reminders)}};
}

// Works like `create_event`: texts are checked first, then the list is opened, and the create call
// saves the finished component.
ordered_json OrganizerStore::create_reminder(const ordered_json& payload) {
  const std::string title = string_field(payload, "title");
  if (title.empty()) throw RequestFailure("invalid_request", "Animsatici basligi bos olamaz.");
  const std::string due_text = string_field(payload, "due_iso");
  std::optional<ParsedTime> due;
  if (!due_text.empty()) {
    due = parse_request_time(due_text);
    if (!due) throw RequestFailure("invalid_time", "Son tarih anlasilamadi: " + bounded(due_text, 80));
  }
  Impl::Source target = impl_->pick(E_SOURCE_EXTENSION_TASK_LIST, string_field(payload, "list_name"), true);
  ECalClient* list = impl_->client(target.source.get(), true);

  // Filled step by step as the component is built, and then used for the reply.
  Task task;
  task.title = title;
  task.notes = string_field(payload, "notes");
  task.list_name = target.name;
  task.priority = priority_from_text(string_field(payload, "priority"));

  GPtr<ICalComponent> todo(i_cal_component_new_vtodo());
  GText uid(e_util_generate_uid());
  i_cal_component_set_uid(todo.get(), uid.get());
  i_cal_component_set_summary(todo.get(), title.c_str());
  if (!task.notes.empty()) i_cal_component_set_description(todo.get(), task.notes.c_str());
  // Marks the task as open; `list_reminders` leaves out completed ones.
  i_cal_component_set_status(todo.get(), I_CAL_STATUS_NEEDSACTION);
  GPtr<ICalTime> stamp(utc_value(std::time(nullptr)));
  i_cal_component_set_dtstamp(todo.get(), stamp.get());
  // Priority 0 is the same as having none, so the property is left out. The component takes over
  // the new property, which therefore must not be released here.
  if (task.priority > 0)
    i_cal_component_take_property(todo.get(), i_cal_property_new_priority(static_cast<int>(task.priority)));
  if (due) {
    task.all_day = due->date_only || bool_field(payload, "all_day");
    // An all-day due date is stored as the calendar date that was written; a time is stored as an
    // instant in UTC.
    GPtr<ICalTime> value = task.all_day ? date_value(due->year, due->month, due->day) : utc_value(due->when);
    i_cal_component_set_due(todo.get(), value.get());
    // Uses the same conversion as reading a task, so the reply shows the due time that a later
    // listing would give.
    task.due = to_time(value.get(), impl_->local);
  }

  GErrorHolder error;
  gchar* new_uid = nullptr;
  if (!e_cal_client_create_object_sync(list, todo.get(), E_CAL_OPERATION_FLAG_NONE, &new_uid, impl_->cancellable,
                                       error.out()))
    fail_store(error.error, "Animsatici kaydedilemedi");
  g_free(new_uid);
  return ordered_json{{"ok", true}, {"created", reminder_record(task)}};
}

}  // namespace ostrel::organizer
