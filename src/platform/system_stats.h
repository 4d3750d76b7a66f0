#pragma once
// The machine's statistics: battery, processor, memory, disk, network counters and the address
// of the interface that carries the default route. One implementation per operating system
// (system_stats_linux.cpp, system_stats_macos.cpp, system_stats_windows.cpp).
//
// Every reading returns nothing when the system gives no answer; none throws.
// The Linux readers take their files from `StatsRoots`, so tests feed fixture /proc and /sys
// trees; the other systems ignore the roots, and disk_usage always asks the real file system.
// Thread safety: every member may be called from any thread; the previous processor reading
// behind cpu_percent_since_last() is guarded by a lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

struct StatsRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

struct BatteryState {
  double percent = 0;    // charge, 0..100
  bool plugged = false;  // the charger is connected
};

struct MemoryUsage {
  std::uint64_t total = 0;      // bytes of physical memory
  std::uint64_t available = 0;  // bytes that can be given to programs without swapping
  std::uint64_t used = 0;       // total - available
  double percent = 0;           // used / total * 100
};

struct DiskUsage {
  std::uint64_t total = 0;  // bytes
  std::uint64_t used = 0;   // bytes in use
  std::uint64_t free = 0;   // bytes available to an ordinary user
  double percent = 0;       // used / (used + free) * 100
};

struct NetCounters {
  std::uint64_t bytes_sent = 0;  // over all interfaces since boot
  std::uint64_t bytes_recv = 0;
};

// Cumulative processor time of all processors, in the system's own ticks.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// Share of busy time between two readings in percent (0 when no time passed).
double cpu_percent_between(const CpuTimes& before, const CpuTimes& after);

class SystemStats {
 public:
  explicit SystemStats(StatsRoots roots = {});

  // The first system battery; nothing when the machine has none (or it cannot be read).
  std::optional<BatteryState> battery() const;

  // Processor load over the interval; blocks for the interval.
  std::optional<double> cpu_percent(std::chrono::milliseconds interval) const;

  // Processor load since the previous call, without waiting. The first call measures from boot.
  std::optional<double> cpu_percent_since_last();

  std::optional<int> logical_cpu_count() const;
  std::optional<double> cpu_frequency_mhz() const;  // current clock, averaged over processors
  std::optional<MemoryUsage> memory() const;
  std::optional<DiskUsage> disk_usage(const std::filesystem::path& path = "/") const;
  std::optional<NetCounters> net_io() const;

  // IPv4 address of the interface that carries the default route, e.g. "192.168.1.20".
  std::optional<std::string> default_route_ipv4() const;

  std::optional<CpuTimes> cpu_times() const;

  const StatsRoots& roots() const { return roots_; }

 private:
  StatsRoots roots_;
  std::mutex cpu_mutex_;
  std::optional<CpuTimes> last_cpu_;
};

}  // namespace ostrel
