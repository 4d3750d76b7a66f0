// The sys_info tool. Each section prefers the statistics facility and falls back to the
// system's commands (macOS: pmset, top, df, the wireless tool, ipconfig; Linux: iwgetid,
// nmcli; Windows: netsh), then to its "alınamadı" line. No failure leaves this file.
#include "tools/system_info.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/clock_text.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/system_stats.h"
#include "platform/text.h"
#include "tools/system_info_sources.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

constexpr double GIB = 1073741824.0;
constexpr const char* AIRPORT_TOOL =
    "/System/Library/PrivateFrameworks/Apple80211.framework/Versions/Current/Resources/airport";

// Rounds to the given number of decimals: 7.96 with one decimal gives "8.0". snprintf never writes
// past the buffer; a longer text would be cut to 63 characters.
std::string format_fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Drops the '\r' that Windows commands leave before each newline. Blank lines inside the text are
// kept, but a final newline adds none: "a\r\n\nb\n" gives "a", "" and "b". Callers that pick a
// line by its index rely on this.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Standard output of a probe that ran to a clean end, else nothing.
std::optional<std::string> probe(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessOptions options;
  options.timeout = timeout;
  ProcessResult result = run_process(argv, options);
  if (!result.ok()) return std::nullopt;
  return std::move(result.out);
}

// One section's line, and whether it holds the figure or says it could not be read.
struct SectionLine {
  std::string text;
  bool answered = false;
};

SectionLine battery_line(SystemStats* stats, const CommandTimeLimits& limits) {
  if (stats) {
    if (auto battery = stats->battery()) {
      return {"Pil: %" + format_fixed(battery->percent, 0) + " — " + (battery->plugged ? "Şarj oluyor" : "Pilde"),
              true};
    }
  }
  if (is_macos()) {
    if (auto out = probe({"pmset", "-g", "batt"}, limits.command)) {
      for (const auto& line : split_lines(*out)) {
        if (line.find('%') != std::string::npos) return {"Pil: " + trim(line), true};
      }
    }
  }
  return {"Pil bilgisi alınamadı.", false};
}

SectionLine processor_line(SystemStats* stats, const CommandTimeLimits& limits) {
  if (stats) {
    const auto usage = stats->cpu_percent(500ms);
    const auto count = stats->logical_cpu_count();
    if (usage && count) {
      std::string freq;
      if (auto mhz = stats->cpu_frequency_mhz()) freq = ", " + format_fixed(*mhz, 0) + " MHz";
      return {"CPU: %" + format_fixed(*usage, 1) + " kullanım — " + std::to_string(*count) + " çekirdek" + freq, true};
    }
  }
  if (is_macos()) {
    if (auto out = probe({"top", "-l", "1", "-n", "0", "-s", "0"}, limits.command)) {
      for (const auto& line : split_lines(*out)) {
        if (line.find("CPU usage") != std::string::npos) return {"CPU: " + trim(line), true};
      }
    }
  }
  return {"CPU bilgisi alınamadı.", false};
}

SectionLine memory_line(SystemStats* stats) {
  if (stats) {
    if (auto memory = stats->memory()) {
      return {"RAM: " + format_fixed(memory->used / GIB, 1) + "GB / " + format_fixed(memory->total / GIB, 1) +
                  "GB kullanımda (%" + format_fixed(memory->percent, 0) + ")",
              true};
    }
  }
  return {"RAM bilgisi alınamadı.", false};
}

SectionLine disk_line(SystemStats* stats, const CommandTimeLimits& limits) {
  if (stats) {
    if (auto disk = stats->disk_usage("/")) {
      return {"Disk (/): " + format_fixed(disk->used / GIB, 1) + "GB kullanıldı, " + format_fixed(disk->free / GIB, 1) +
                  "GB boş (toplam " + format_fixed(disk->total / GIB, 1) + "GB)",
              true};
    }
  }
  if (is_macos()) {
    if (auto out = probe({"df", "-h", "/"}, limits.command)) {
      const auto lines = split_lines(*out);
      if (lines.size() >= 2) return {"Disk: " + lines[1], true};
    }
  }
  return {"Disk bilgisi alınamadı.", false};
}

std::string wifi_line(const std::string& ssid) { return "WiFi: " + ssid + " bağlı"; }

// nmcli's terse output escapes ':' and '\' inside values with a backslash.
std::string nmcli_unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Steps over the backslash and copies what follows, so "a\:b" becomes "a:b" and a doubled
    // backslash becomes one. A lone backslash at the end has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// Asks iwgetid first; if it fails or prints a blank name, nmcli lists the networks in range and
// the one marked active is taken.
std::optional<std::string> linux_wifi_name(const CommandTimeLimits& limits) {
  if (auto out = probe({"iwgetid", "-r"}, limits.quick_probe)) {
    if (auto ssid = trim(*out); !ssid.empty()) return ssid;
  }
  if (auto out = probe({"nmcli", "-t", "-f", "active,ssid", "dev", "wifi"}, limits.command)) {
    for (const auto& line : split_lines(*out)) {
      // rfind with position 0 can match only at the start, so this is a prefix test. In "yes:Home"
      // the name begins at index 4.
      if (line.rfind("yes:", 0) != 0) continue;
      if (auto ssid = trim(nmcli_unescape(line.substr(4))); !ssid.empty()) return ssid;
    }
  }
  return std::nullopt;
}

std::optional<std::string> windows_wifi_name(const CommandTimeLimits& limits) {
  if (auto out = probe({"netsh", "wlan", "show", "interfaces"}, limits.command)) {
    for (const auto& line : split_lines(*out)) {
      const std::string trimmed = trim(line);
      if (trimmed.rfind("SSID", 0) != 0) continue;  // "BSSID" lines start differently
      // Splits at the first colon only, so a name holding colons stays whole: "SSID : a:b" gives
      // "a:b".
      const auto colon = trimmed.find(':');
      if (colon == std::string::npos) continue;
      if (auto ssid = trim(trimmed.substr(colon + 1)); !ssid.empty()) return ssid;
    }
  }
  return std::nullopt;
}

SectionLine network_line(SystemStats* stats, const CommandTimeLimits& limits) {
  if (is_macos()) {
    ProcessOptions options;
    options.timeout = limits.command;
    const ProcessResult airport = run_process({AIRPORT_TOOL, "-I"}, options);
    if (airport.ok()) {
      for (const auto& line : split_lines(airport.out)) {
        if (line.find(" SSID:") == std::string::npos) continue;
        const std::string ssid = trim(line.substr(line.rfind("SSID:") + 5));
        if (!ssid.empty()) return {wifi_line(ssid), true};
        break;
      }
    }
    if (auto out = probe({"ipconfig", "getifaddr", "en0"}, limits.quick_probe)) {
      if (auto ip = trim(*out); !ip.empty()) return {"Ağ: IP " + ip, true};
    }
    return {"Ağ bağlantısı bulunamadı.", false};
  }
  const auto ssid = is_windows() ? windows_wifi_name(limits) : linux_wifi_name(limits);
  if (ssid) return {wifi_line(*ssid), true};
  if (stats) {
    if (auto ip = stats->default_route_ipv4()) return {"Ağ: IP " + *ip, true};
  }
  return {"Ağ bağlantısı bulunamadı.", false};
}

// Compares the whole query, not parts of it: "cpu" matches, "cpu ram" does not.
bool has_word(const std::string& query, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (query == word) return true;
  }
  return false;
}

}  // namespace

ToolResult sys_info_with(const std::string& query, SystemStats* stats, const CommandTimeLimits& limits) {
  // Folded, so "İşlemci", "işlemci" and "islemci" are the same word.
  const std::string q = fold_for_lookup(query);
  std::vector<SectionLine> lines;
  if (has_word(q, {"battery", "pil", "all"})) lines.push_back(battery_line(stats, limits));
  if (has_word(q, {"cpu", "islemci", "all"})) lines.push_back(processor_line(stats, limits));
  if (has_word(q, {"ram", "bellek", "memory", "all"})) lines.push_back(memory_line(stats));
  if (has_word(q, {"disk", "depolama", "all"})) lines.push_back(disk_line(stats, limits));
  const bool wants_time = has_word(q, {"time", "saat", "zaman", "all"});
  const bool wants_date = has_word(q, {"date", "tarih", "all"});
  if (wants_time || wants_date) {
    const std::tm now = local_tm(std::chrono::system_clock::now());
    if (wants_time) lines.push_back({"Saat: " + format_clock("%H:%M:%S", now), true});
    if (wants_date) lines.push_back({"Tarih: " + format_clock("%d %B %Y, %A", now), true});
  }
  if (has_word(q, {"network", "ag", "wifi", "all"})) lines.push_back(network_line(stats, limits));
  if (lines.empty()) {
    return ToolResult::failed("Bilinmeyen sorgu: " + lower_neutral(trim(query)) +
                              ". battery/cpu/ram/disk/time/date/network/all kullanın.");
  }
  std::vector<std::string> texts;
  bool answered = false;
  for (const SectionLine& line : lines) {
    answered = answered || line.answered;
    if (!line.text.empty()) texts.push_back(line.text);
  }
  // A machine without a battery still answers the rest: only an answer with no figure failed.
  const std::string joined = join(texts, "\n");
  return answered ? ToolResult::done(joined) : ToolResult::failed(joined);
}

ToolResult sys_info(const std::string& query) {
  static SystemStats stats;
  return sys_info_with(query, &stats);
}

}  // namespace ostrel
