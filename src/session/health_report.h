#pragma once
// How the session is doing, as the window's health card shows it: the connection (up since
// when, how many handovers to a next connection), the audio devices in use with their levels,
// the last tool's outcome, the round-trip time to the service and the size of the long-term
// memory. The session gathers a report every few seconds (OstrelLive) and hands it to the
// window (WindowInterface::show_health); health_card_lines turns it into the card's lines.
// Plain values and pure functions; any thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_result.h"

namespace ostrel {

inline constexpr std::chrono::seconds HEALTH_REPORT_PERIOD{3};
// A round-trip time older than this is not shown as current (no ping went out since: the
// microphone was muted, shut while the answer played, or missing).
inline constexpr std::chrono::seconds ROUND_TRIP_MAX_AGE{30};

struct HealthReport {
  bool connected = false;                 // a connection is set up
  std::chrono::seconds connected_for{0};  // since it was set up (handovers do not restart it)
  unsigned handovers = 0;                 // next connections taken over since then (goAway)
  std::string microphone;                 // the devices' names while a stream is open, else empty
  std::string speaker;
  double microphone_level = 0;  // 0 to 1: the loudest chunk since the last report
  double speaker_level = 0;
  std::string last_tool;  // empty until a tool ran
  std::optional<ToolOutcome> last_tool_outcome;
  std::optional<std::chrono::milliseconds> round_trip;  // a recent measure only
  std::optional<std::uintmax_t> memory_bytes;           // nothing when the files cannot be read
};

// One line of the health card: its text and, for an audio device, the level its bar shows.
struct HealthLine {
  std::string text;
  std::optional<double> level;  // 0 to 1
  bool operator==(const HealthLine&) const = default;
};

// The card's five lines, most important first (the card drops them from the last):
// the connection, the microphone, the speaker, the last tool, the round trip and the memory.
std::vector<HealthLine> health_card_lines(const HealthReport& report);

// The level of 16-bit little-endian PCM as a bar shows it: its RMS on a 60 dB scale, 0 for
// silence (-60 dBFS and below) to 1 for full scale.
double pcm_level(std::string_view pcm);

// "45 sn", "12 dk", "2 sa 5 dk".
std::string health_duration_text(std::chrono::seconds duration);
// "812 B", "14 KB", "1.2 MB", "3.4 GB".
std::string health_size_text(std::uintmax_t bytes);

}  // namespace ostrel
