// System statistics shared by the operating systems: the processor load arithmetic and, on
// Linux and macOS alike, the disk usage from statvfs. The other readings live in
// system_stats_<os>.cpp.
#include "platform/system_stats.h"

#ifndef _WIN32
#include <sys/statvfs.h>
#endif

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

#ifndef _WIN32
std::optional<DiskUsage> SystemStats::disk_usage(const std::filesystem::path& path) const {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  DiskUsage usage;
  usage.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
  usage.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
  // Blocks kept for the superuser are neither used nor free; like df, the percentage is of
  // what an ordinary user can reach (used + free).
  usage.used = static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * unit;
  const std::uint64_t visible = usage.used + usage.free;
  usage.percent = visible ? static_cast<double>(usage.used) / static_cast<double>(visible) * 100.0 : 0.0;
  return usage;
}
#endif

}  // namespace ostrel
