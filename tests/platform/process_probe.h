#pragma once
// Looking at processes from a test: whether a pid still runs. Linux /proc only.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace ostrel::testing {

// A process counts as gone when it no longer exists or is a zombie waiting for a reaper
// (containers often have none at pid 1).
inline bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close_paren = content.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < content.size() && content[close_paren + 2] == 'Z';
}

inline bool wait_until_gone(long pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return process_gone(pid);
}

}  // namespace ostrel::testing
