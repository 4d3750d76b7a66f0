#pragma once
// The organizer requests against the desktop's calendar store (Evolution Data Server, reached
// on the session bus through libecal / libedataserver). Each function answers one request with
// the reply object the assistant reads; a failure is thrown as RequestFailure.
// One thread: the store calls block it; `cancellable` ends them early when the time budget is
// spent (it may be cancelled from another thread).
#include <ctime>
#include <stdexcept>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace ostrel::organizer {

using ordered_json = nlohmann::ordered_json;

// A request that cannot be answered: `code` goes to the reply's "error", `what()` to "detail";
// `extra` fields (for example "matches") are added to the reply.
class RequestFailure : public std::runtime_error {
 public:
  RequestFailure(std::string code, const std::string& detail, ordered_json extra = ordered_json::object())
      : std::runtime_error(detail), code_(std::move(code)), extra_(std::move(extra)) {}
  const std::string& code() const { return code_; }
  const ordered_json& extra() const { return extra_; }

 private:
  std::string code_;
  ordered_json extra_;
};

// The "error" code of a store that does not answer on the session bus.
inline constexpr const char* STORE_UNAVAILABLE = "calendar_store_unavailable";

class OrganizerStore {
 public:
  // Connects to the source registry; throws RequestFailure(STORE_UNAVAILABLE) when no store
  // answers on the session bus.
  explicit OrganizerStore(GCancellable* cancellable);
  ~OrganizerStore();
  OrganizerStore(const OrganizerStore&) = delete;
  OrganizerStore& operator=(const OrganizerStore&) = delete;

  // {"ok":true,"events":[...]}: occurrences of every enabled calendar overlapping [from, to),
  // recurring events expanded, sorted by start.
  ordered_json list_events(std::time_t from, std::time_t to);
  ordered_json create_event(const ordered_json& payload);
  ordered_json delete_event(const ordered_json& payload);
  ordered_json list_reminders(const ordered_json& payload, std::time_t now);
  ordered_json create_reminder(const ordered_json& payload);

 private:
  struct Impl;
  Impl* impl_;
};

// The iCalendar priority for the model's text: high 1, medium 5, low 9 (also Turkish words and
// the digits 0-9); empty or unknown text is 0, no priority.
int priority_from_text(const std::string& text);

}  // namespace ostrel::organizer
