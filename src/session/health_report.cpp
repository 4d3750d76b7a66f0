/*
 * Turns a health report into the Turkish lines of a card and measures the loudness of 16-bit audio
 * for its level bars. The card builder combines the small formatters for durations, sizes, devices
 * and outcomes, and puts a dash or a short phrase where a value is absent. Nothing here keeps
 * state.
 */
#include "session/health_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel {
namespace {

const char* outcome_text(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::done: return "tamam";
    case ToolOutcome::failed: return "başarısız";
    case ToolOutcome::unsupported: return "desteklenmiyor";
    case ToolOutcome::refused: return "reddedildi";
    case ToolOutcome::asked: return "kullanıcıya soruldu";
  }
  // Reached only by a value outside the enumeration; with no default case, compilers can warn when
  // a new outcome is not handled.
  return "?";
}

HealthLine device_line(const char* label, const std::string& name, double level) {
  // An empty name means no device: the line then has no level at all, which differs from a silent
  // device's 0.
  if (name.empty()) return {std::string(label) + ": yok", std::nullopt};
  return {std::string(label) + ": " + name, std::clamp(level, 0.0, 1.0)};
}

}  // namespace

std::string health_duration_text(std::chrono::seconds duration) {
  // A negative duration counts as 0. Units are cut, not rounded: 3725 s gives "1 sa 2 dk", and
  // 7200 s gives "2 sa" without minutes.
  const long long s = std::max<long long>(0, duration.count());
  if (s < 60) return std::to_string(s) + " sn";
  if (s < 3600) return std::to_string(s / 60) + " dk";
  const long long minutes = (s % 3600) / 60;
  return std::to_string(s / 3600) + " sa" + (minutes > 0 ? " " + std::to_string(minutes) + " dk" : "");
}

std::string health_size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Stops at the last unit, so huge sizes stay in TB. 1536 bytes give "1.5 KB"; 10240 give "10
  // KB", as the decimal is dropped from 10 up.
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char buffer[32];
  if (value < 10) std::snprintf(buffer, sizeof buffer, "%.1f %s", value, units[unit]);
  else std::snprintf(buffer, sizeof buffer, "%.0f %s", value, units[unit]);
  return buffer;
}

std::vector<HealthLine> health_card_lines(const HealthReport& report) {
  std::vector<HealthLine> lines;
  lines.push_back({report.connected ? "Bağlantı " + health_duration_text(report.connected_for) + " açık · " +
                                          std::to_string(report.handovers) + " devir"
                                    : "Bağlantı yok",
                   std::nullopt});
  lines.push_back(device_line("Mikrofon", report.microphone, report.microphone_level));
  lines.push_back(device_line("Hoparlör", report.speaker, report.speaker_level));
  std::string tool = "Son araç: ";
  if (report.last_tool.empty()) tool += "henüz yok";
  else
    tool += report.last_tool +
            (report.last_tool_outcome ? " · " + std::string(outcome_text(*report.last_tool_outcome)) : "");
  lines.push_back({tool, std::nullopt});
  const std::string round_trip = report.round_trip ? std::to_string(report.round_trip->count()) + " ms" : "—";
  const std::string memory = report.memory_bytes ? health_size_text(*report.memory_bytes) : "—";
  lines.push_back({"Gecikme " + round_trip + " · Hafıza " + memory, std::nullopt});
  return lines;
}

// Maps the RMS level from -60..0 dB of full scale onto 0..1. An RMS of a tenth of full scale is
// -20 dB, so (−20 + 60) / 60 gives about 0.67.
double pcm_level(std::string_view pcm) {
  const std::size_t samples = pcm.size() / 2;
  if (samples == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Bytes are read as unsigned, low byte first; a signed low byte would spread its sign over the
    // high one. 0x00, 0x80 becomes -32768.
    const auto low = static_cast<unsigned char>(pcm[2 * i]);
    const auto high = static_cast<unsigned char>(pcm[2 * i + 1]);
    const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    sum += static_cast<double>(sample) * sample;
  }
  const double rms = std::sqrt(sum / static_cast<double>(samples)) / 32768.0;
  // Pure silence returns before the logarithm, which would be minus infinity.
  if (rms <= 0) return 0;
  return std::clamp((20 * std::log10(rms) + 60) / 60, 0.0, 1.0);
}

}  // namespace ostrel
