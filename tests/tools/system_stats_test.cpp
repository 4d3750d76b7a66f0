// The Linux statistics readers against fixture /proc and /sys trees.
#include <gtest/gtest.h>

#include "platform/system_stats.h"
#include "tool_test_support.h"

namespace ostrel {
namespace {

using testing::roots_of;
using testing::TempDir;
using testing::write_sample_machine;

TEST(SystemStats, ReadsTheSampleMachine) {
  TempDir dir;
  write_sample_machine(dir);
  SystemStats stats(roots_of(dir));

  const auto battery = stats.battery();
  ASSERT_TRUE(battery);
  EXPECT_DOUBLE_EQ(battery->percent, 57.0);
  EXPECT_TRUE(battery->plugged);

  EXPECT_EQ(stats.logical_cpu_count(), 4);
  EXPECT_DOUBLE_EQ(stats.cpu_frequency_mhz().value_or(0), 2500.0);  // policies averaged

  const auto memory = stats.memory();
  ASSERT_TRUE(memory);
  // The kB of meminfo are 1024 bytes. The ull suffix matters, because 16384000 * 1024 does not fit
  // in 32 bits.
  EXPECT_EQ(memory->total, 16384000ull * 1024);
  EXPECT_EQ(memory->available, 4096000ull * 1024);
  // Used is total less available: 16384000 - 4096000 = 12288000 kB, which is 75 % of the total.
  EXPECT_EQ(memory->used, 12288000ull * 1024);
  EXPECT_DOUBLE_EQ(memory->percent, 75.0);

  const auto net = stats.net_io();
  ASSERT_TRUE(net);
  EXPECT_EQ(net->bytes_recv, 5001000u);  // every interface, loopback included
  EXPECT_EQ(net->bytes_sent, 201000u);

  EXPECT_EQ(stats.default_route_ipv4(), "127.0.0.1");
}

struct BatteryCase {
  // Becomes part of the test's name through the generator at the end of the suite, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // below sys/class/power_supply
  // When this is empty the test returns early and plugged is not looked at.
  std::optional<double> percent;                           // nothing: no battery reported
  bool plugged;
};

// GoogleTest finds this through the type's own namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

class BatteryReader : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryReader, ReadsChargeAndCharger) {
  const BatteryCase& c = GetParam();
  TempDir dir;
  // Creates the supply folder itself, with a plain file in it that the reader has to pass over.
  dir.write("sys/class/power_supply/.keep", "");
  for (const auto& [file, text] : c.files) dir.write(std::string("sys/class/power_supply/") + file, text);
  const auto battery = SystemStats(roots_of(dir)).battery();
  if (!c.percent) {
    // The message is evaluated only when the check fails, that is when a battery is there, so
    // reading through the optional is valid.
    EXPECT_FALSE(battery) << "percent " << battery->percent;
    return;
  }
  ASSERT_TRUE(battery);
  EXPECT_NEAR(battery->percent, *c.percent, 1e-9);
  EXPECT_EQ(battery->plugged, c.plugged);
}

// The cases fix which source wins. The ratio beats the gauge: 30000000 / 60000000 gives 50, not
// the 49 in capacity. The mains entry beats the battery's status: offline means unplugged even
// with "Charging". Without mains the status decides, and without either the answer is unplugged. A
// ratio of 61000 / 60000 is cut to 100, and a battery with scope "Device" is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryReader,
    ::testing::Values(
        BatteryCase{"energy_ratio_on_battery",
                    {{"AC/type", "Mains\n"},
                     {"AC/online", "0\n"},
                     {"BAT0/type", "Battery\n"},
                     {"BAT0/energy_now", "30000000\n"},
                     {"BAT0/energy_full", "60000000\n"},
                     {"BAT0/capacity", "49\n"},
                     {"BAT0/status", "Charging\n"}},
                    50.0,
                    false},
        BatteryCase{"charge_ratio_on_mains",
                    {{"ADP1/type", "Mains\n"},
                     {"ADP1/online", "1\n"},
                     {"BAT1/type", "Battery\n"},
                     {"BAT1/charge_now", "1000\n"},
                     {"BAT1/charge_full", "4000\n"}},
                    25.0,
                    true},
        BatteryCase{"status_decides_without_mains",
                    {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "80\n"}, {"BAT0/status", "Discharging\n"}},
                    80.0,
                    false},
        BatteryCase{"full_counts_as_plugged",
                    {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "100\n"}, {"BAT0/status", "Full\n"}},
                    100.0,
                    true},
        BatteryCase{"overfull_gauge_is_capped",
                    {{"BAT0/type", "Battery\n"}, {"BAT0/energy_now", "61000\n"}, {"BAT0/energy_full", "60000\n"}},
                    100.0,
                    false},
        BatteryCase{"mouse_battery_is_not_the_system_battery",
                    {{"hid-mouse/type", "Battery\n"},
                     {"hid-mouse/scope", "Device\n"},
                     {"hid-mouse/capacity", "30\n"},
                     {"AC/type", "Mains\n"},
                     {"AC/online", "1\n"}},
                    std::nullopt,
                    false},
        BatteryCase{"desktop_without_battery", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}}, std::nullopt, false},
        BatteryCase{"battery_without_readable_charge",
                    {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "n/a\n"}},
                    std::nullopt,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemStats, ProcessorLoadSinceThePreviousReading) {
  TempDir dir;
  // user nice system idle iowait irq softirq steal: busy 150 of 1000.
  dir.write("proc/stat", "cpu  100 0 50 800 50 0 0 0 0 0\n");
  // One object serves the whole test, because it remembers the last reading; a new one would start
  // from boot again.
  SystemStats stats(roots_of(dir));
  // Busy is 100 user + 50 system; the 800 idle and 50 iowait ticks count as not busy, so 150 /
  // 1000 is 15 %. The -1 stands for a missing value and cannot pass the check.
  EXPECT_NEAR(stats.cpu_percent_since_last().value_or(-1), 15.0, 1e-9);  // first reading: since boot

  // 100 more ticks, 60 of them busy (40 user, 10 system, 10 irq), 40 idle or waiting.
  dir.write("proc/stat", "cpu  140 0 60 830 60 10 0 0 0 0\n");
  // The total goes from 1000 to 1100 and the busy part from 150 to 210, so the load is 60 / 100.
  // Measured since boot it would be only about 19 %.
  EXPECT_NEAR(stats.cpu_percent_since_last().value_or(-1), 60.0, 1e-9);

  // No time passed: no load rather than a division by zero.
  EXPECT_NEAR(stats.cpu_percent_since_last().value_or(-1), 0.0, 1e-9);

  dir.write("proc/stat", "intr 1 2 3\n");
  // Without the "cpu" line there is no reading, and both calls report nothing instead of 0, which
  // would look like an idle machine.
  EXPECT_FALSE(stats.cpu_percent_since_last());
  EXPECT_FALSE(stats.cpu_percent(std::chrono::milliseconds(1)));
}

TEST(SystemStats, ProcessorLoadArithmetic) {
  // Each argument is a {busy, total} pair: 50 busy ticks out of 100 give 50 %.
  EXPECT_DOUBLE_EQ(cpu_percent_between({100, 1000}, {150, 1100}), 50.0);
  // Equal totals would mean a division by zero, so the result is set to 0.
  EXPECT_DOUBLE_EQ(cpu_percent_between({100, 1000}, {100, 1000}), 0.0);
  EXPECT_DOUBLE_EQ(cpu_percent_between({100, 1000}, {90, 1100}), 0.0);     // counter went back
  // 200 busy ticks in 100 would be 200 %, which is cut to 100.
  EXPECT_DOUBLE_EQ(cpu_percent_between({100, 1000}, {300, 1100}), 100.0);  // never above 100
}

TEST(SystemStats, ProcessorCountAndClockFallbacks) {
  TempDir dir;
  // No cpuinfo: the per-processor lines of /proc/stat give the count.
  dir.write("proc/stat", "cpu  1 2 3 4\ncpu0 1 1 1 1\ncpu1 1 1 1 1\ncpu2 1 1 1 1\nctxt 5\n");
  SystemStats stats(roots_of(dir));
  // The line "cpu" without a number is the sum over all processors and must not be counted, or the
  // answer would be 4.
  EXPECT_EQ(stats.logical_cpu_count(), 3);
  EXPECT_FALSE(stats.cpu_frequency_mhz());

  // Per-processor cpufreq when there are no policies.
  dir.write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1200000\n");
  dir.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "1400000\n");
  // cpufreq files hold kHz: the mean of 1200000 and 1400000 is 1300000 kHz, or 1300 MHz.
  EXPECT_DOUBLE_EQ(stats.cpu_frequency_mhz().value_or(0), 1300.0);

  // Virtual machines often have neither; cpuinfo's "cpu MHz" then answers.
  TempDir vm;
  vm.write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2695.948\n\nprocessor\t: 1\ncpu MHz\t\t: 2695.950\n");
  SystemStats vm_stats(roots_of(vm));
  EXPECT_EQ(vm_stats.logical_cpu_count(), 2);
  // Two "processor" entries give the count, and the mean of their two clocks is 2695.949.
  EXPECT_NEAR(vm_stats.cpu_frequency_mhz().value_or(0), 2695.949, 1e-6);

  TempDir empty;
  // No source at all gives no value, so a caller cannot mistake it for a count of 0.
  EXPECT_FALSE(SystemStats(roots_of(empty)).logical_cpu_count());
}

TEST(SystemStats, MemoryWithoutMemAvailable) {
  TempDir dir;
  // Older kernels: free memory plus the caches the kernel can give back.
  dir.write("proc/meminfo",
            "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\nSReclaimable: 50 kB\n");
  const auto memory = SystemStats(roots_of(dir)).memory();
  ASSERT_TRUE(memory);
  // 100 free + 50 buffers + 200 cached + 50 reclaimable make 400 kB; the other 600 of 1000 are
  // used, which is 60 %.
  EXPECT_EQ(memory->available, 400u * 1024);
  EXPECT_EQ(memory->used, 600u * 1024);
  EXPECT_DOUBLE_EQ(memory->percent, 60.0);

  dir.write("proc/meminfo", "MemFree: 100 kB\n");
  // Without MemTotal neither the used amount nor the share can be worked out, so the whole reading
  // is dropped.
  EXPECT_FALSE(SystemStats(roots_of(dir)).memory());
}

TEST(SystemStats, NetworkCountersNeedTheDeviceTable) {
  TempDir dir;
  // Only the heading lines, with no interface below them. That must read as no counters, not as
  // zero bytes.
  dir.write("proc/net/dev", "Inter-|   Receive\n face |bytes\n");
  EXPECT_FALSE(SystemStats(roots_of(dir)).net_io());
  TempDir empty;
  EXPECT_FALSE(SystemStats(roots_of(empty)).net_io());
}

TEST(SystemStats, DefaultRouteNeedsAnUpDefaultEntry) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  TempDir dir;
  // Kept across all the rewrites below, so each call has to read the route table afresh.
  SystemStats stats(roots_of(dir));

  // Addresses are hexadecimal with the first byte last: 0000007F is 127.0.0.0. The entry is up
  // (flag 1), but its destination is a network and not the all-zero default.
  dir.write("proc/net/route", header + "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n");
  EXPECT_FALSE(stats.default_route_ipv4()) << "no default route";

  // Flags are bits: 1 is up and 2 is gateway. 0002 therefore lacks the up bit, while 0003 below
  // has both.
  dir.write("proc/net/route", header + "lo\t00000000\t0100007F\t0002\t0\t0\t0\t00000000\t0\t0\t0\n");
  EXPECT_FALSE(stats.default_route_ipv4()) << "default route that is down";

  // The route is valid, but the answer is the interface's own address, and this interface does not
  // exist.
  dir.write("proc/net/route", header + "no-such-if0\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  EXPECT_FALSE(stats.default_route_ipv4()) << "interface without an address";

  // Two default routes: the lower metric wins.
  dir.write("proc/net/route", header + "no-such-if0\t00000000\t0100007F\t0003\t0\t0\t600\t00000000\t0\t0\t0\n" +
                                  "lo\t00000000\t0100007F\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
  // The route with metric 600 stands first in the file and its interface has no address, so
  // picking by position would give nothing.
  EXPECT_EQ(stats.default_route_ipv4(), "127.0.0.1");
}

TEST(SystemStats, DiskUsageOfARealFileSystem) {
  // Built without fixture roots, so it reads the machine that runs the test.
  SystemStats stats;
  const auto disk = stats.disk_usage("/");
  ASSERT_TRUE(disk);
  EXPECT_GT(disk->total, 0u);
  // Used and free are each held against the total but not added up, since a file system may keep
  // blocks back that count as neither.
  EXPECT_LE(disk->used, disk->total);
  EXPECT_LE(disk->free, disk->total);
  EXPECT_GE(disk->percent, 0.0);
  EXPECT_LE(disk->percent, 100.0);
  EXPECT_FALSE(stats.disk_usage("/no/such/folder/anywhere"));
}

TEST(SystemStats, RealMachineAnswers) {
  // The real /proc of the machine running the tests: the readers understand today's kernel.
  SystemStats stats;
  // Only what a running Linux kernel can be expected to offer is asked for. Battery, clock speed
  // and default route are left out, as a virtual machine or container may have none of them.
  EXPECT_TRUE(stats.cpu_times());
  EXPECT_GE(stats.logical_cpu_count().value_or(0), 1);
  EXPECT_TRUE(stats.memory());
  EXPECT_TRUE(stats.net_io());
}

}  // namespace
}  // namespace ostrel
