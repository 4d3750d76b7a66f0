// System statistics on Windows: GetSystemTimes, GlobalMemoryStatusEx, GetDiskFreeSpaceExW,
// GetSystemPowerStatus, CallNtPowerInformation and GetIfTable2.
#include "platform/system_stats.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <powrprof.h>

#include <algorithm>
#include <vector>

namespace ostrel {
namespace {

// Joins the two 32-bit halves into one count of 100-nanosecond units. The cast must come before
// the shift, since shifting a 32-bit value by 32 is undefined. A high half of 2 and a low half of
// 5 give 8589934597.
std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Layout documented for CallNtPowerInformation(ProcessorInformation); not in the SDK headers.
struct ProcessorPowerInformation {
  // The system fills an array of these records by position, so the order and the width of the six
  // fields must stay as they are.
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
};

}  // namespace

std::optional<BatteryState> SystemStats::battery() const {
  SYSTEM_POWER_STATUS status{};
  if (!GetSystemPowerStatus(&status)) return std::nullopt;
  // 128: no system battery; 255: status unknown.
  if (status.BatteryFlag == 128 || status.BatteryFlag == 255 || status.BatteryLifePercent == 255) return std::nullopt;
  BatteryState state;
  state.percent = std::clamp(static_cast<double>(status.BatteryLifePercent), 0.0, 100.0);
  // Only 1 means mains power. An unknown line status, 255, is therefore reported as unplugged.
  state.plugged = status.ACLineStatus == 1;
  return state;
}

std::optional<CpuTimes> SystemStats::cpu_times() const {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  CpuTimes times;
  times.total = ticks(kernel) + ticks(user);  // kernel time includes the idle time
  const std::uint64_t idle_ticks = ticks(idle);
  // With kernel time 900, of which 800 is idle, and user time 100, the total is 1000 and busy 200.
  // The comparison keeps the unsigned subtraction from wrapping if idle ever exceeds the total.
  times.busy = times.total > idle_ticks ? times.total - idle_ticks : 0;
  return times;
}

std::optional<int> SystemStats::logical_cpu_count() const {
  // Asking for all groups matters on large machines, as one processor group holds at most 64
  // logical processors.
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count == 0) return std::nullopt;
  return static_cast<int>(count);
}

std::optional<double> SystemStats::cpu_frequency_mhz() const {
  const auto count = logical_cpu_count();
  if (!count) return std::nullopt;
  // The call writes one record per logical processor and fails if the buffer is too small, so the
  // buffer is sized from the processor count. That count is at least 1 here, which also keeps the
  // final division valid.
  std::vector<ProcessorPowerInformation> info(static_cast<std::size_t>(*count));
  const auto bytes = static_cast<ULONG>(info.size() * sizeof(ProcessorPowerInformation));
  if (CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(), bytes) != 0) return std::nullopt;
  double sum = 0;
  for (const auto& processor : info) sum += processor.CurrentMhz;
  // If every processor reports a clock of zero, the result is nothing rather than a frequency of
  // 0.
  if (sum <= 0) return std::nullopt;
  return sum / static_cast<double>(info.size());
}

std::optional<MemoryUsage> SystemStats::memory() const {
  MEMORYSTATUSEX status{};
  // The length must be set before the call; GlobalMemoryStatusEx fails without it.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  MemoryUsage usage;
  usage.total = status.ullTotalPhys;
  // The cap at the total keeps the unsigned subtraction on the next line from wrapping.
  usage.available = std::min<std::uint64_t>(status.ullAvailPhys, usage.total);
  usage.used = usage.total - usage.available;
  usage.percent = static_cast<double>(usage.used) / static_cast<double>(usage.total) * 100.0;
  return usage;
}

std::optional<DiskUsage> SystemStats::disk_usage(const std::filesystem::path& path) const {
  // "/" names the root of the current drive.
  std::filesystem::path target = path;
  if (path == "/" || path == "\\") {
    std::error_code ec;
    // A working directory on drive D gives "D:\". The error code form does not throw; if the
    // directory cannot be read, drive C is asked instead.
    target = std::filesystem::current_path(ec).root_path();
    if (ec || target.empty()) target = L"C:\\";
  }
  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  if (!GetDiskFreeSpaceExW(target.c_str(), &free_to_caller, &total, &total_free)) return std::nullopt;
  DiskUsage usage;
  usage.total = total.QuadPart;
  usage.free = free_to_caller.QuadPart;
  // Used space is taken from the free space of the whole volume, while `free` is what the caller
  // may use, which a quota can make smaller. With a total of 100, 40 free in all and 20 free to
  // the caller, used is 60 and the percentage 60 / (60 + 20), or 75.
  usage.used = total.QuadPart - total_free.QuadPart;
  const std::uint64_t visible = usage.used + usage.free;
  // The test avoids dividing by zero when nothing is used and nothing is free.
  usage.percent = visible ? static_cast<double>(usage.used) / static_cast<double>(visible) * 100.0 : 0.0;
  return usage;
}

std::optional<NetCounters> SystemStats::net_io() const {
  MIB_IF_TABLE2* table = nullptr;
  // The system allocates the table, and it must go back through FreeMibTable. `row` refers into
  // it, so it is not used after that call. A table without entries gives counters of zero, not an
  // empty result.
  if (GetIfTable2(&table) != NO_ERROR || !table) return std::nullopt;
  NetCounters counters;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    // Filter layers repeat the counters of their adapter; count each hardware or tunnel
    // interface once.
    if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
    counters.bytes_sent += row.OutOctets;
    counters.bytes_recv += row.InOctets;
  }
  FreeMibTable(table);
  return counters;
}

std::optional<std::string> SystemStats::default_route_ipv4() const {
  // Connecting a datagram socket sends nothing; it only makes the system pick the source
  // address of the route to an outside host, which is the default route's interface address.
  WSADATA data{};
  // Winsock must be started before any socket call. Startups are counted per process, so the
  // matching WSACleanup below does not end the use of sockets elsewhere. The socket is closed
  // before that cleanup.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;
  std::optional<std::string> address;
  const SOCKET sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (sock != INVALID_SOCKET) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
    // Without a route the connection fails and the address stays empty; the socket and Winsock are
    // still released below.
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
      sockaddr_in local{};
      int length = sizeof local;
      char text[INET_ADDRSTRLEN] = {};
      if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_addr.s_addr != 0 &&
          ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
        address = text;
      }
    }
    ::closesocket(sock);
  }
  WSACleanup();
  return address;
}

}  // namespace ostrel
