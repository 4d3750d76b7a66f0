// The system figures on Windows, read from the running system (Wine's answers under Wine):
// each reading is either nothing or within its range, and the figures agree with each other.
#include "platform/system_stats.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

TEST(WindowsSystemStats, ProcessorAndMemory) {
  SystemStats stats;
  const std::optional<int> cpus = stats.logical_cpu_count();
  // An empty optional ends the test here, before the value is read below.
  ASSERT_TRUE(cpus.has_value());
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(*cpus, static_cast<int>(info.dwNumberOfProcessors));

  const std::optional<CpuTimes> before = stats.cpu_times();
  ASSERT_TRUE(before.has_value());
  // Busy time is a part of total time; a share computed from the two stays within 0 to 100 only
  // while this holds.
  EXPECT_LE(before->busy, before->total);
  const std::optional<double> load = stats.cpu_percent(std::chrono::milliseconds(100));
  ASSERT_TRUE(load.has_value());
  EXPECT_GE(*load, 0.0);
  EXPECT_LE(*load, 100.0);

  // The frequency is optional: a system that gives none passes, but a reported value has to be
  // above zero.
  if (const std::optional<double> mhz = stats.cpu_frequency_mhz()) {
    EXPECT_GT(*mhz, 0.0);
  }

  const std::optional<MemoryUsage> memory = stats.memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->total, 0u);
  // The sum must match exactly, which needs figures that belong to one moment: values read
  // separately could drift apart while memory use changes.
  EXPECT_EQ(memory->used + memory->available, memory->total);
  EXPECT_GE(memory->percent, 0.0);
  EXPECT_LE(memory->percent, 100.0);
}

TEST(WindowsSystemStats, DiskOfAFolderAndOfTheCurrentDrive) {
  SystemStats stats;
  testing::TempDir temp;
  // On Windows "/" names no drive and means the root of the current one, so this covers a path
  // without a drive letter next to a full path.
  for (const std::filesystem::path& path : {temp.path(), std::filesystem::path("/")}) {
    const std::optional<DiskUsage> disk = stats.disk_usage(path);
    ASSERT_TRUE(disk.has_value()) << path;
    EXPECT_GT(disk->total, 0u) << path;
    // Used and free space are each held against the total only; the test does not require them to
    // add up to it.
    EXPECT_LE(disk->used, disk->total) << path;
    EXPECT_LE(disk->free, disk->total) << path;
    EXPECT_GE(disk->percent, 0.0);
    EXPECT_LE(disk->percent, 100.0);
  }
  // A path that does not exist must give nothing, not the figures of the drive it would be on.
  EXPECT_FALSE(stats.disk_usage(temp / "no" / "such" / "folder").has_value());
}

TEST(WindowsSystemStats, BatteryNetworkAndRoute) {
  SystemStats stats;
  // A desktop (and Wine) has no battery: nothing, never a made-up charge.
  if (const std::optional<BatteryState> battery = stats.battery()) {
    EXPECT_GE(battery->percent, 0.0);
    EXPECT_LE(battery->percent, 100.0);
  }
  const std::optional<NetCounters> first = stats.net_io();
  // The skip leaves the whole test, so the route check at the end does not run either.
  if (!first) GTEST_SKIP() << "this system gives no interface table (GetIfTable2)";
  const std::optional<NetCounters> second = stats.net_io();
  ASSERT_TRUE(second.has_value());
  // The counters are running totals, so a later reading may be equal when no traffic passed in
  // between, but not smaller.
  EXPECT_GE(second->bytes_sent, first->bytes_sent);
  EXPECT_GE(second->bytes_recv, first->bytes_recv);
  if (const std::optional<std::string> address = stats.default_route_ipv4()) {
    // Three dots separate the four numbers of an IPv4 address; the numbers themselves are not
    // checked.
    EXPECT_EQ(std::count(address->begin(), address->end(), '.'), 3) << *address;
  }
}

}  // namespace
}  // namespace ostrel
