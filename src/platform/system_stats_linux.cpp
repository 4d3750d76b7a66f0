// System statistics on Linux: /proc, /sys and getifaddrs (disk usage: system_stats.cpp).
// Every file comes from the roots given at construction, so tests can hand over fixture trees.
#include "platform/system_stats.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// An empty file yields an empty string; only a file that cannot be opened or read yields nothing.
// Callers that need content must check for both.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Without a newline, find() returns npos and substr() takes the whole text. Only trailing blanks
// go, so "Battery \r\n" becomes "Battery" while leading blanks stay.
std::string first_line_trimmed(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  const auto end = line.find_last_not_of(" \t\r");
  return end == std::string::npos ? std::string{} : line.substr(0, end + 1);
}

std::optional<std::string> read_value(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  return first_line_trimmed(*text);
}

// The whole line must be a number: "85" gives 85, but "85%" is refused because stod consumes two
// of its three characters. stod throws on text that is no number or is out of range, and the catch
// turns that into nothing.
std::optional<double> read_number(const fs::path& path) {
  auto text = read_value(path);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const double value = std::stod(*text, &used);
    if (used != text->size() || !std::isfinite(value)) return std::nullopt;  // "nan", "inf"
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string lower_ascii(std::string text) {
  // tolower() is undefined for negative values other than EOF, so a byte above 0x7F has to pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A missing or unreadable directory gives an empty list, because errors go to `ec` instead of
// being thrown. Directory order is unspecified; sorting makes the choice of the first battery
// repeatable, with BAT0 ahead of BAT1.
std::vector<fs::path> sorted_children(const fs::path& dir) {
  std::vector<fs::path> children;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());
  return children;
}

// Values of "Key:   123 kB" lines of /proc/meminfo, in bytes.
std::map<std::string, std::uint64_t> parse_meminfo(const std::string& text) {
  std::map<std::string, std::uint64_t> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::uint64_t amount = 0;
    std::string unit;
    // A line without a leading number is skipped. When no unit follows, `unit` stays empty and the
    // amount is kept as it is, so "16384 kB" is stored as 16777216 but a bare "8" as 8.
    if (!(rest >> amount)) continue;
    rest >> unit;
    values[line.substr(0, colon)] = unit == "kB" ? amount * 1024 : amount;
  }
  return values;
}

}  // namespace

// One pass over the power supplies finds the battery and the state of the chargers; the charge
// level is then read from that battery's directory alone.
std::optional<BatteryState> SystemStats::battery() const {
  const fs::path supplies = roots_.sys / "class" / "power_supply";
  std::optional<fs::path> battery_dir;
  std::optional<bool> mains_online;
  for (const auto& dir : sorted_children(supplies)) {
    const std::string type = lower_ascii(read_value(dir / "type").value_or(""));
    if (type == "battery") {
      // Batteries of mice and keyboards report scope "Device"; only the system's own counts.
      if (lower_ascii(read_value(dir / "scope").value_or("")) == "device") continue;
      // The first battery in path order is kept, but the loop goes on, since a charger's directory
      // may sort after it.
      if (!battery_dir) battery_dir = dir;
    } else if (auto online = read_number(dir / "online")) {
      // One supply that is online is enough: 0 from one and 1 from another gives true. The value
      // stays empty when no supply has a readable "online" file, which keeps "unplugged" apart
      // from "unknown" below.
      mains_online = mains_online.value_or(false) || *online >= 1;
    }
  }
  if (!battery_dir) return std::nullopt;

  std::optional<double> percent;
  // Both files of a pair must be readable, and the units cancel in the ratio: 30000000 of 50000000
  // gives 60 percent. The charge pair is tried only when the energy pair is incomplete or its full
  // value is not positive.
  for (const auto& [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
    const auto level = read_number(*battery_dir / now);
    const auto capacity = read_number(*battery_dir / full);
    if (level && capacity && *capacity > 0) {
      percent = *level / *capacity * 100.0;
      break;
    }
  }
  // "capacity" already holds a percentage, so it needs no division.
  if (!percent) percent = read_number(*battery_dir / "capacity");
  if (!percent) return std::nullopt;

  BatteryState state;
  // The level can exceed the stored full value: 50500000 of 50000000 would be 101 percent without
  // the clamp.
  state.percent = std::clamp(*percent, 0.0, 100.0);
  if (mains_online) {
    state.plugged = *mains_online;
  } else {
    // With no charger reading, the battery's own status decides. "not charging" counts as plugged
    // because it is distinct from "discharging"; an unreadable or other status counts as
    // unplugged.
    const std::string status = lower_ascii(read_value(*battery_dir / "status").value_or(""));
    state.plugged = status == "charging" || status == "full" || status == "not charging";
  }
  return state;
}

// Reads the first line of stat, which sums all processors. For "cpu 100 0 50 800 40 5 5 0" the
// total is 1000, the idle part 800 + 40, and busy 160.
std::optional<CpuTimes> SystemStats::cpu_times() const {
  const auto text = read_text(roots_.proc / "stat");
  if (!text) return std::nullopt;
  std::istringstream line(text->substr(0, text->find('\n')));
  std::string label;
  line >> label;
  if (label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already counted in user.
  std::uint64_t fields[8] = {};
  int count = 0;
  while (count < 8 && line >> fields[count]) ++count;
  // Without the fourth field there is no idle time and busy could not be told from total. The
  // later fields are optional, and missing ones add nothing.
  if (count < 4) return std::nullopt;
  CpuTimes times;
  for (int i = 0; i < count; ++i) times.total += fields[i];
  // Waiting for input or output counts as idle, not as load.
  const std::uint64_t idle = fields[3] + (count > 4 ? fields[4] : 0);
  times.busy = times.total - idle;
  return times;
}

// Counts the "processor" lines of cpuinfo and turns to stat only when there are none, as cpuinfo's
// layout differs between architectures.
std::optional<int> SystemStats::logical_cpu_count() const {
  int count = 0;
  if (auto cpuinfo = read_text(roots_.proc / "cpuinfo")) {
    std::istringstream lines(*cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("processor", 0) == 0 && line.find(':') != std::string::npos) ++count;
    }
  }
  if (count == 0) {
    if (auto stat = read_text(roots_.proc / "stat")) {
      std::istringstream lines(*stat);
      std::string line;
      while (std::getline(lines, line)) {
        // The digit test leaves out the summary line, whose label is "cpu" followed by a blank;
        // "cpu0", "cpu1" and so on are counted.
        if (line.size() > 3 && line.rfind("cpu", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[3]))) ++count;
      }
    }
  }
  if (count == 0) return std::nullopt;
  return count;
}

std::optional<double> SystemStats::cpu_frequency_mhz() const {
  // The kernel's frequency policies (kHz), else per-processor cpufreq, else /proc/cpuinfo.
  const fs::path cpu_dir = roots_.sys / "devices" / "system" / "cpu";
  // Unreadable files are left out of both the sum and the count, so they do not pull the average
  // down. Readings of 2400000 and 1800000 kHz give 2100 MHz; no reading at all lets the next
  // source be tried.
  auto average_khz = [](const std::vector<fs::path>& files) -> std::optional<double> {
    double sum = 0;
    int count = 0;
    for (const auto& file : files) {
      if (auto khz = read_number(file)) {
        sum += *khz;
        ++count;
      }
    }
    if (count == 0) return std::nullopt;
    return sum / count / 1000.0;
  };
  std::vector<fs::path> policy_files;
  for (const auto& dir : sorted_children(cpu_dir / "cpufreq")) {
    if (dir.filename().string().rfind("policy", 0) == 0) policy_files.push_back(dir / "scaling_cur_freq");
  }
  if (auto mhz = average_khz(policy_files)) return mhz;
  std::vector<fs::path> cpu_files;
  for (const auto& dir : sorted_children(cpu_dir)) {
    const std::string name = dir.filename().string();
    // The digit after "cpu" keeps out sibling directories such as cpufreq and cpuidle.
    if (name.size() > 3 && name.rfind("cpu", 0) == 0 && std::isdigit(static_cast<unsigned char>(name[3]))) {
      cpu_files.push_back(dir / "cpufreq" / "scaling_cur_freq");
    }
  }
  if (auto mhz = average_khz(cpu_files)) return mhz;

  const auto cpuinfo = read_text(roots_.proc / "cpuinfo");
  if (!cpuinfo) return std::nullopt;
  std::istringstream lines(*cpuinfo);
  std::string line;
  double sum = 0;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    try {
      // stod skips the blank after the colon. If it throws, `count` is not raised, so a malformed
      // line does not affect the average.
      sum += std::stod(line.substr(colon + 1));
      ++count;
    } catch (const std::exception&) {
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

std::optional<MemoryUsage> SystemStats::memory() const {
  const auto text = read_text(roots_.proc / "meminfo");
  if (!text) return std::nullopt;
  const auto values = parse_meminfo(*text);
  const auto total_it = values.find("MemTotal");
  // A total of zero is refused here because it is the divisor of the percentage below.
  if (total_it == values.end() || total_it->second == 0) return std::nullopt;
  MemoryUsage usage;
  usage.total = total_it->second;
  if (auto it = values.find("MemAvailable"); it != values.end()) {
    usage.available = it->second;
  } else {
    // Kernels before 3.14 have no MemAvailable: free memory plus what the caches can give back.
    for (const char* key : {"MemFree", "Buffers", "Cached", "SReclaimable"}) {
      // A key that is absent adds nothing to the sum.
      if (auto it = values.find(key); it != values.end()) usage.available += it->second;
    }
  }
  // The values are unsigned, so an available amount above the total would make the subtraction
  // wrap to a huge number.
  usage.available = std::min(usage.available, usage.total);
  usage.used = usage.total - usage.available;
  usage.percent = static_cast<double>(usage.used) / static_cast<double>(usage.total) * 100.0;
  return usage;
}

std::optional<NetCounters> SystemStats::net_io() const {
  const auto text = read_text(roots_.proc / "net" / "dev");
  if (!text) return std::nullopt;
  // "  eth0: rx_bytes rx_packets ... (8 receive fields) tx_bytes ..." after two header lines.
  std::istringstream lines(*text);
  std::string line;
  NetCounters counters;
  bool any = false;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    // The two header lines contain no colon and drop out here. Splitting at the colon also copes
    // with a counter that follows it without a blank.
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t values[9] = {};
    int count = 0;
    while (count < 9 && fields >> values[count]) ++count;
    // Nine values are needed to reach the sent bytes at index 8, after the eight receive fields.
    // Shorter lines are ignored, and the loopback interface is counted like the others.
    if (count < 9) continue;
    counters.bytes_recv += values[0];
    counters.bytes_sent += values[8];
    any = true;
  }
  if (!any) return std::nullopt;
  return counters;
}

std::optional<std::string> SystemStats::default_route_ipv4() const {
  const auto text = read_text(roots_.proc / "net" / "route");
  if (!text) return std::nullopt;
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; destination 0 is the
  // default route, flag 1 means the route is up. The lowest metric wins.
  std::istringstream lines(*text);
  std::string line;
  // Drops the line of column titles.
  std::getline(lines, line);
  std::optional<std::string> interface;
  long best_metric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags_hex;
    long refcnt = 0, use = 0, metric = 0;
    if (!(fields >> iface >> destination >> gateway >> flags_hex >> refcnt >> use >> metric)) continue;
    unsigned long flags = 0;
    try {
      // The flags are hexadecimal: "0003" is 3, whose lowest bit says that the route is up.
      flags = std::stoul(flags_hex, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    if (destination != "00000000" || !(flags & 1)) continue;
    // The strict comparison keeps the earlier route when metrics are equal. With metrics 600 and
    // 100 the second route replaces the first.
    if (!interface || metric < best_metric) {
      interface = iface;
      best_metric = metric;
    }
  }
  if (!interface) return std::nullopt;

  ifaddrs* list = nullptr;
  // The interface list comes from the running system, not from the roots, so a route in a fixture
  // tree gives an address only if it names an interface this machine has.
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> address;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before its family
    // is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    if (*interface != entry->ifa_name) continue;
    char buffer[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) {
      address = buffer;
      break;
    }
  }
  ::freeifaddrs(list);
  return address;
}

}  // namespace ostrel
