// ostrel-organizer-helper: answers one calendar or reminders request of the assistant from the
// desktop's calendar store (Evolution Data Server) and exits.
//
//   ostrel-organizer-helper MODE [PAYLOAD_FILE] OUTPUT_FILE
//
// The reply is one JSON object written over OUTPUT_FILE: "ok", and "detail"/"error" on failure,
// plus the mode's own fields ("events", "created", "deleted", "matches", "reminders"). The
// helper keeps to a time budget shorter than the assistant's wait (18 s for reading the
// calendar, 23 s for the rest; OSTREL_ORGANIZER_HELPER_BUDGET_MS replaces both) and then
// answers with a time-out of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "local_time.h"
#include "organizer_store.h"
#include "platform/session_bus.h"

namespace {

using ostrel::organizer::ordered_json;
using ostrel::organizer::RequestFailure;
using namespace std::chrono_literals;

constexpr std::uintmax_t MAX_PAYLOAD_BYTES = std::uintmax_t{1024} * 1024;
constexpr int MAX_PAYLOAD_DEPTH = 16;

// Writes the reply once: the main thread's answer or the budget's time-out, whichever is first.
class ReplyChannel {
 public:
  explicit ReplyChannel(std::string path) : path_(std::move(path)) {}

  bool send(const ordered_json& reply) {
    std::lock_guard lock(mutex_);
    if (sent_) return false;
    sent_ = true;
    const std::string text = reply.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text << '\n';
    out.close();
    if (!out) std::fputs((text + "\n").c_str(), stdout);  // the second channel
    std::fflush(stdout);
    return true;
  }

 private:
  std::string path_;
  std::mutex mutex_;
  bool sent_ = false;
};

ordered_json failure_reply(const std::string& code, const std::string& detail) {
  return ordered_json{{"ok", false}, {"error", code}, {"detail", detail}};
}

// Cancels the store calls when the budget is spent; if they do not return soon after, answers
// with the time-out itself and ends the process.
class Budget {
 public:
  Budget(std::chrono::milliseconds budget, GCancellable* cancellable, ReplyChannel& reply)
      : cancellable_(cancellable),
        reply_(reply),
        deadline_(std::chrono::steady_clock::now() + budget),
        watcher_([this] { watch(); }) {}
  ~Budget() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_until(lock, deadline_, [this] { return done_; })) return;
    g_cancellable_cancel(cancellable_);
    if (wake_.wait_for(lock, 1500ms, [this] { return done_; })) return;
    reply_.send(failure_reply("timeout", "Takvim deposu zaman sinirinda yanit vermedi."));
    std::_Exit(3);
  }

  GCancellable* cancellable_;
  ReplyChannel& reply_;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watcher_;
};

// Nesting depth of a JSON text, brackets inside strings not counted.
int json_depth(const std::string& text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

ordered_json read_payload(const char* path) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
    throw RequestFailure("invalid_request", "Istek dosyasi okunamadi.");
  if (static_cast<std::uintmax_t>(info.st_size) > MAX_PAYLOAD_BYTES)
    throw RequestFailure("invalid_request", "Istek dosyasi cok buyuk.");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (json_depth(text) > MAX_PAYLOAD_DEPTH) throw RequestFailure("invalid_request", "Istek cok derin.");
  ordered_json payload = ordered_json::parse(text, nullptr, false);
  if (payload.is_discarded() || !payload.is_object())
    throw RequestFailure("invalid_request", "Istek gecerli bir JSON nesnesi degil.");
  return payload;
}

bool is_read_mode(const std::string& mode) {
  return mode == "today" || mode == "tomorrow" || mode == "week" || mode == "next" || mode == "agenda" ||
         mode == "range";
}

bool needs_payload(const std::string& mode) {
  return mode == "range" || mode == "create_event" || mode == "delete_event" || mode == "reminders_list" ||
         mode == "create_reminder";
}

std::chrono::milliseconds budget_for(const std::string& mode) {
  if (const char* text = std::getenv("OSTREL_ORGANIZER_HELPER_BUDGET_MS"); text && *text) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end && *end == '\0' && value > 0 && value <= 60000) return std::chrono::milliseconds(value);
  }
  return is_read_mode(mode) ? 18s : 23s;
}

ordered_json answer(const std::string& mode, const ordered_json& payload, GCancellable* cancellable) {
  using ostrel::organizer::local_day_start;
  using ostrel::organizer::parse_request_time;
  // Without a bus the store cannot answer, and none is started on the helper's behalf (an
  // autolaunched bus would outlive the request).
  if (!ostrel::has_session_bus())
    throw RequestFailure(ostrel::organizer::STORE_UNAVAILABLE,
                         "Takvim deposuna ulasilamadi: oturum veri yolu (D-Bus) yok.");
  ostrel::organizer::OrganizerStore store(cancellable);
  const std::time_t now = std::time(nullptr);
  if (mode == "today") return store.list_events(local_day_start(now, 0), local_day_start(now, 1));
  if (mode == "tomorrow") return store.list_events(local_day_start(now, 1), local_day_start(now, 2));
  if (mode == "week") return store.list_events(now, local_day_start(now, 7));
  // Ongoing events too: the assistant drops the ones already over.
  if (mode == "next" || mode == "agenda") return store.list_events(local_day_start(now, -1), local_day_start(now, 31));
  if (mode == "range") {
    const auto start = parse_request_time(payload.value("start_iso", std::string()));
    const auto end = parse_request_time(payload.value("end_iso", std::string()));
    if (!start || !end) throw RequestFailure("invalid_time", "Tarih araligi anlasilamadi.");
    if (end->when <= start->when) return ordered_json{{"ok", true}, {"events", ordered_json::array()}};
    return store.list_events(start->when, end->when);
  }
  if (mode == "create_event") return store.create_event(payload);
  if (mode == "delete_event") return store.delete_event(payload);
  if (mode == "reminders_list") return store.list_reminders(payload, now);
  if (mode == "create_reminder") return store.create_reminder(payload);
  throw RequestFailure("unknown_mode", "Bilinmeyen istek: " + mode.substr(0, 40));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("kullanim: ostrel-organizer-helper MODE [PAYLOAD_FILE] OUTPUT_FILE\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  ReplyChannel reply(argv[argc - 1]);
  GCancellable* cancellable = g_cancellable_new();
  ordered_json result;
  {
    Budget budget(budget_for(mode), cancellable, reply);
    try {
      ordered_json payload = ordered_json::object();
      if (argc == 4) payload = read_payload(argv[2]);
      else if (needs_payload(mode)) throw RequestFailure("invalid_request", "Bu istek bir istek dosyasi bekler.");
      result = answer(mode, payload, cancellable);
    } catch (const RequestFailure& failure) {
      result = failure_reply(failure.code(), failure.what());
      for (const auto& [key, value] : failure.extra().items()) result[key] = value;
    } catch (const std::exception& error) {
      result = failure_reply("internal_error", std::string("Beklenmeyen hata: ") + error.what());
    }
  }
  reply.send(result);
  g_object_unref(cancellable);
  return result.value("ok", false) ? 0 : 1;
}
