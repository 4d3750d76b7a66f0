// System statistics on macOS: sysctl, Mach host statistics, IOKit power sources and the
// routing sockets' interface list (disk usage: system_stats.cpp).
#include "platform/system_stats.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/ps/IOPSKeys.h>
#include <IOKit/ps/IOPowerSources.h>
#include <arpa/inet.h>
#include <mach/mach.h>
#include <net/if.h>
#include <net/if_dl.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace ostrel {
namespace {

// The size of T must equal the size of the system's value, or the reading is refused; this stops a
// narrower value from filling only part of T. Hence int for hw.logicalcpu and a 64-bit type for
// hw.memsize.
template <typename T>
std::optional<T> sysctl_value(const char* name) {
  T value{};
  size_t size = sizeof value;
  if (::sysctlbyname(name, &value, &size, nullptr, 0) != 0 || size != sizeof value) return std::nullopt;
  return value;
}

// Null is accepted because CFDictionaryGetValue returns it for a missing key, so callers can pass
// its result straight in. The type test must come before the cast, as CFStringCompare needs a real
// string.
bool cf_string_equals(CFTypeRef value, CFStringRef expected) {
  return value && CFGetTypeID(value) == CFStringGetTypeID() &&
         CFStringCompare(static_cast<CFStringRef>(value), expected, 0) == kCFCompareEqualTo;
}

// Gives nothing for null, for another Core Foundation type, and when the number cannot be
// converted to double without loss.
std::optional<double> cf_number(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  double number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number)) return std::nullopt;
  return number;
}

}  // namespace

// The snapshot and the list come from Copy functions and are released here. The descriptions are
// borrowed from the snapshot, so `info` must outlive the loop.
std::optional<BatteryState> SystemStats::battery() const {
  CFTypeRef info = IOPSCopyPowerSourcesInfo();
  if (!info) return std::nullopt;
  CFArrayRef sources = IOPSCopyPowerSourcesList(info);
  std::optional<BatteryState> state;
  if (sources) {
    // The loop ends at the first internal battery with usable capacities; one that lacks them is
    // passed over.
    for (CFIndex i = 0; i < CFArrayGetCount(sources) && !state; ++i) {
      CFDictionaryRef description = IOPSGetPowerSourceDescription(info, CFArrayGetValueAtIndex(sources, i));
      if (!description) continue;
      if (!cf_string_equals(CFDictionaryGetValue(description, CFSTR(kIOPSTypeKey)), CFSTR(kIOPSInternalBatteryType)))
        continue;
      const auto current = cf_number(CFDictionaryGetValue(description, CFSTR(kIOPSCurrentCapacityKey)));
      const auto maximum = cf_number(CFDictionaryGetValue(description, CFSTR(kIOPSMaxCapacityKey)));
      if (!current || !maximum || *maximum <= 0) continue;
      BatteryState battery;
      // Only the ratio matters, so the unit of the two capacities cancels: 45 of 50 gives 90
      // percent.
      battery.percent = std::clamp(*current / *maximum * 100.0, 0.0, 100.0);
      // A missing power source state compares as unequal and is reported as unplugged.
      battery.plugged = cf_string_equals(CFDictionaryGetValue(description, CFSTR(kIOPSPowerSourceStateKey)),
                                         CFSTR(kIOPSACPowerValue));
      state = battery;
    }
    CFRelease(sources);
  }
  CFRelease(info);
  return state;
}

std::optional<CpuTimes> SystemStats::cpu_times() const {
  host_cpu_load_info_data_t load{};
  // `count` tells the kernel how many integers fit into `load`, and the call writes back how many
  // it filled.
  mach_msg_type_number_t count = HOST_CPU_LOAD_INFO_COUNT;
  if (host_statistics(mach_host_self(), HOST_CPU_LOAD_INFO, reinterpret_cast<host_info_t>(&load), &count) !=
      KERN_SUCCESS) {
    return std::nullopt;
  }
  CpuTimes times;
  // The sum covers the user, system, idle and nice states. With 100, 50, 800 and 50 ticks the
  // total is 1000 and busy 200. Idle is part of the sum, so the subtraction cannot go below zero.
  for (int state = 0; state < CPU_STATE_MAX; ++state) times.total += load.cpu_ticks[state];
  times.busy = times.total - load.cpu_ticks[CPU_STATE_IDLE];
  return times;
}

std::optional<int> SystemStats::logical_cpu_count() const {
  // A failed query and a count that is not positive both end as nothing.
  if (auto count = sysctl_value<int>("hw.logicalcpu"); count && *count > 0) return count;
  return std::nullopt;
}

std::optional<double> SystemStats::cpu_frequency_mhz() const {
  // Intel machines report their clock; Apple silicon has no such value.
  if (auto hz = sysctl_value<std::uint64_t>("hw.cpufrequency"); hz && *hz > 0) return static_cast<double>(*hz) / 1e6;
  return std::nullopt;
}

std::optional<MemoryUsage> SystemStats::memory() const {
  const auto total = sysctl_value<std::uint64_t>("hw.memsize");
  if (!total || *total == 0) return std::nullopt;
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count) !=
      KERN_SUCCESS) {
    return std::nullopt;
  }
  // The virtual memory statistics count pages, so the page size is needed to turn them into bytes.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  MemoryUsage usage;
  usage.total = *total;
  // Free and inactive pages both count as available. The page counts are 32 bits wide, so the cast
  // makes the sum and the product 64-bit: 300000 pages of 16384 bytes are 4915200000 bytes, more
  // than 32 bits hold. The cap at the total keeps the subtraction below from wrapping.
  usage.available =
      std::min<std::uint64_t>((static_cast<std::uint64_t>(vm.free_count) + vm.inactive_count) * page, *total);
  usage.used = usage.total - usage.available;
  usage.percent = static_cast<double>(usage.used) / static_cast<double>(usage.total) * 100.0;
  return usage;
}

std::optional<NetCounters> SystemStats::net_io() const {
  // NET_RT_IFLIST2 carries 64-bit counters (getifaddrs' if_data wraps at 4 GiB).
  int mib[] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_IFLIST2, 0};
  size_t size = 0;
  // The first call, without a buffer, only asks for the size needed. If the list outgrows the
  // buffer before the second call, that call fails and there is no reading.
  if (::sysctl(mib, 6, nullptr, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  std::vector<char> buffer(size);
  if (::sysctl(mib, 6, buffer.data(), &size, nullptr, 0) != 0) return std::nullopt;
  NetCounters counters;
  bool any = false;
  // The second call sets `size` to the bytes really written, so the walk is bounded by it and not
  // by the buffer's length.
  for (size_t offset = 0; offset + sizeof(if_msghdr) <= size;) {
    const auto* header = reinterpret_cast<const if_msghdr*>(buffer.data() + offset);
    // A length of zero would leave `offset` where it is and the loop would never end.
    if (header->ifm_msglen == 0) break;
    // The list also holds messages of other types, such as interface addresses. They are stepped
    // over by their own length.
    if (header->ifm_type == RTM_IFINFO2) {
      const auto* info = reinterpret_cast<const if_msghdr2*>(header);
      counters.bytes_sent += info->ifm_data.ifi_obytes;
      counters.bytes_recv += info->ifm_data.ifi_ibytes;
      any = true;
    }
    offset += header->ifm_msglen;
  }
  if (!any) return std::nullopt;
  return counters;
}

std::optional<std::string> SystemStats::default_route_ipv4() const {
  // Connecting a datagram socket sends nothing; it only makes the kernel pick the source address
  // of the route to an outside host, which is the default route's interface address.
  const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(53);
  ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  std::optional<std::string> address;
  // The connection fails when there is no route to the target, and the address then stays empty.
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // An address of zero means the kernel has chosen no source address, so it is not reported.
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      address = text;
    }
  }
  ::close(sock);
  return address;
}

}  // namespace ostrel
