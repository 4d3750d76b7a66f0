// System statistics shared by every operating system: the processor load arithmetic.
// The readings themselves live in system_stats_<os>.cpp.
#include "platform/system_stats.h"

#include <thread>

namespace ostrel {

double cpu_percent_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0.0;
  const double total = static_cast<double>(after.total - before.total);
  const double busy = after.busy > before.busy ? static_cast<double>(after.busy - before.busy) : 0.0;
  const double percent = busy / total * 100.0;
  return percent > 100.0 ? 100.0 : percent;
}

SystemStats::SystemStats(StatsRoots roots) : roots_(std::move(roots)) {}

std::optional<double> SystemStats::cpu_percent(std::chrono::milliseconds interval) const {
  const auto before = cpu_times();
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(interval);
  const auto after = cpu_times();
  if (!after) return std::nullopt;
  return cpu_percent_between(*before, *after);
}

std::optional<double> SystemStats::cpu_percent_since_last() {
  const auto now = cpu_times();
  if (!now) return std::nullopt;
  std::lock_guard lock(cpu_mutex_);
  const CpuTimes before = last_cpu_.value_or(CpuTimes{});
  last_cpu_ = now;
  return cpu_percent_between(before, *now);
}

}  // namespace ostrel
