// The health reports the window's health card shows: gathered on the session loop from the
// controller's own state, the memory files' sizes read on a worker.
#include "session/ostrel_live.h"

#include <filesystem>
#include <system_error>

#include "session/task_helpers.h"
#include "store/history_db.h"
#include "store/memory_manager.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

using session_tasks::on_worker;
using session_tasks::sleep_for;

// The long-term memory on disk: the document and the history with its journal. Nothing when
// none can be read; never throws (a report must not end the session).
std::optional<std::uintmax_t> memory_size() noexcept {
  try {
    const std::filesystem::path history = history_file();
    std::uintmax_t total = 0;
    bool any = false;
    for (const std::filesystem::path& file :
         {memory_file(), history, std::filesystem::path(history.string() + "-wal")}) {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(file, error);
      if (error) continue;
      total += size;
      any = true;
    }
    if (any) return total;
  } catch (...) {
    // No data folder: nothing to tell.
  }
  return std::nullopt;
}

}  // namespace

void OstrelLive::note_microphone_level(const std::string& pcm) {
  microphone_peak_ = std::max(microphone_peak_, pcm_level(pcm));
}

void OstrelLive::note_speaker_level(const std::string& pcm) { speaker_peak_ = std::max(speaker_peak_, pcm_level(pcm)); }

HealthReport OstrelLive::gather_health() {
  const auto now = std::chrono::steady_clock::now();
  HealthReport report;
  report.connected = ready_;
  if (ready_) {
    report.connected_for = std::chrono::duration_cast<std::chrono::seconds>(now - connected_since_);
    report.handovers = handovers_;
    if (const std::shared_ptr<LiveSession> live = rotation_ ? rotation_->current() : nullptr) {
      if (const auto measured = live->round_trip(); measured && now - measured->measured_at <= ROUND_TRIP_MAX_AGE)
        report.round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(measured->time);
    }
  }
  report.microphone = microphone_in_use_;
  report.speaker = speaker_in_use_;
  report.microphone_level = std::exchange(microphone_peak_, 0.0);
  report.speaker_level = std::exchange(speaker_peak_, 0.0);
  report.last_tool = last_tool_;
  report.last_tool_outcome = last_tool_outcome_;
  return report;
}

awaitable<void> OstrelLive::report_health() {
  for (;;) {
    HealthReport report = gather_health();
    report.memory_bytes = co_await on_worker(workers_, [] { return memory_size(); });
    ui.show_health(report);
    co_await sleep_for(health_period_);
  }
}

}  // namespace ostrel
