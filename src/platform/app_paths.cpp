#include "platform/app_paths.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <climits>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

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

// The installed places of the shipped data, relative to a folder on the way up from the program.
constexpr const char* INSTALLED_DATA_FOLDERS[] = {"share/ostrel", "Resources"};

bool holds_shipped_data(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / "core", ec);
}

// An application folder laid out by an installer: PREFIX/share/ostrel or a bundle's
// Contents/Resources. Such a folder is shared by every user of the machine.
bool is_installed_layout(const fs::path& dir) {
  fs::path clean = dir.lexically_normal();
  if (clean.filename().empty()) clean = clean.parent_path();  // a trailing separator
  const fs::path last = clean.filename();
  const fs::path parent = clean.parent_path().filename();
  return (last == "ostrel" && parent == "share") || (last == "Resources" && parent == "Contents");
}

bool writable_folder(const fs::path& dir) {
#if defined(_WIN32)
  std::error_code ec;
  return fs::is_directory(dir, ec);  // Windows users have APPDATA; a program folder stays as it was
#else
  return ::access(dir.c_str(), W_OK | X_OK) == 0;
#endif
}

fs::path user_data_home() {
#if defined(__APPLE__)
  return environment_path("HOME") / "Library" / "Application Support";
#else
  // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
  if (fs::path xdg = environment_path("XDG_DATA_HOME"); xdg.is_absolute()) return xdg;
  fs::path home = environment_path("HOME");
#if defined(_WIN32)
  if (home.empty()) home = environment_path("USERPROFILE");
#endif
  return home / ".local" / "share";
#endif
}

}  // namespace

fs::path app_dir() {
  if (fs::path forced = environment_path("OSTREL_APP_DIR"); !forced.empty()) return forced;

  fs::path exe = executable_path();
  fs::path start = exe.empty() ? fs::current_path() : exe.parent_path();
  for (fs::path dir = start; !dir.empty(); dir = dir.parent_path()) {
    if (holds_shipped_data(dir)) return dir;
    for (const char* installed : INSTALLED_DATA_FOLDERS) {
      if (holds_shipped_data(dir / installed)) return dir / installed;
    }
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return start;
}

fs::path data_dir() {
  // An empty APPDATA counts as absent: it would put the data beside the working directory.
  if (fs::path appdata = environment_path("APPDATA"); !appdata.empty()) return appdata / "OstrelAssistant";
  const fs::path app = app_dir();
  if (!is_installed_layout(app)) {
    std::error_code ec;
    const fs::path beside = app / "OstrelAssistant";
    if (fs::is_directory(beside, ec) ? writable_folder(beside) : writable_folder(app)) return beside;
  }
  return user_data_home() / "OstrelAssistant";
}

// Windows keeps the environment in UTF-16, and its narrow copy is in the ANSI code page, which
// writes "Kullanıcılar" as "Kullanicilar": another folder. So the wide value is read there.
fs::path environment_path(const char* name) {
#if defined(_WIN32)
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  return value != nullptr ? fs::path(value) : fs::path();
#else
  const char* value = std::getenv(name);
  return value != nullptr ? fs::path(value) : fs::path();
#endif
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace ostrel
