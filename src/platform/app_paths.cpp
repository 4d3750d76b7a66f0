#include "platform/app_paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#include <climits>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

fs::path executable_path() {
  std::error_code ec;
#if defined(_WIN32)
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  fs::path path(buffer.data());
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
#else
  fs::path resolved = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return resolved;
#endif
}

}  // namespace

fs::path app_dir() {
  if (std::string forced = environment("OSTREL_APP_DIR"); !forced.empty()) return fs::path(forced);

  fs::path exe = executable_path();
  fs::path start = exe.empty() ? fs::current_path() : exe.parent_path();
  std::error_code ec;
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "core", ec)) return dir;
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return start;
}

fs::path data_dir() {
  // An empty APPDATA counts as absent: it would put the data beside the working directory.
  if (std::string appdata = environment("APPDATA"); !appdata.empty()) {
    return fs::path(appdata) / "OstrelAssistant";
  }
  return app_dir() / "OstrelAssistant";
}

}  // namespace ostrel
