#pragma once
// Small helpers for the tool tests: a private temporary folder, files in it, fake commands on
// PATH and environment variables restored after the test.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_stats.h"

namespace ostrel::testing {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  // A folder below `base` (a sandboxed command sees the real /tmp replaced by its own).
  explicit TempDir(const std::filesystem::path& base) {
    std::string pattern = (base / "ostrel-tools-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes text to a file below the folder, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) const {
    const auto full = path_ / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }

  // An executable shell script named `name` in this folder.
  std::filesystem::path command(const std::string& name, const std::string& body) const {
    const auto full = write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(full.c_str(), 0755);
    return full;
  }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets) an environment variable for the scope and restores the old value after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace ostrel::testing

namespace ostrel::testing {

// A laptop as /proc and /sys show it: battery 57 % charging on mains, four processors at 2.0
// and 3.0 GHz, 16384000 kB of memory of which 4096000 kB available, lo and eth0 counters, and
// a default route through lo (so its address is 127.0.0.1 on any machine).
inline void write_sample_machine(const TempDir& dir) {
  dir.write("sys/class/power_supply/AC/type", "Mains\n");
  dir.write("sys/class/power_supply/AC/online", "1\n");
  dir.write("sys/class/power_supply/BAT0/type", "Battery\n");
  dir.write("sys/class/power_supply/BAT0/capacity", "57\n");
  dir.write("sys/class/power_supply/BAT0/status", "Charging\n");
  dir.write("proc/stat",
            "cpu  100 0 50 800 50 0 0 0 0 0\n"
            "cpu0 25 0 12 200 13 0 0 0 0 0\n"
            "intr 12345\n");
  std::string cpuinfo;
  for (int i = 0; i < 4; ++i) {
    cpuinfo += "processor\t: " + std::to_string(i) + "\nmodel name\t: Test CPU\ncpu MHz\t\t: 1800.000\n\n";
  }
  dir.write("proc/cpuinfo", cpuinfo);
  dir.write("sys/devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "2000000\n");
  dir.write("sys/devices/system/cpu/cpufreq/policy1/scaling_cur_freq", "3000000\n");
  dir.write("proc/meminfo",
            "MemTotal:       16384000 kB\n"
            "MemFree:         1000000 kB\n"
            "MemAvailable:    4096000 kB\n"
            "Buffers:          200000 kB\n");
  dir.write("proc/net/dev",
            "Inter-|   Receive                                                |  Transmit\n"
            " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
            "carrier compressed\n"
            "    lo:    1000      10    0    0    0     0          0         0     1000      10    0    0    0     0   "
            "    0          0\n"
            "  eth0: 5000000    4000    0    0    0     0          0         0   200000    1500    0    0    0     0   "
            "    0          0\n");
  dir.write("proc/net/route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "lo\t00000000\t0100007F\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
            "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n");
}

inline StatsRoots roots_of(const TempDir& dir) { return StatsRoots{dir.path() / "proc", dir.path() / "sys"}; }

}  // namespace ostrel::testing
