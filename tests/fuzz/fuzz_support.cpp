/*
 * Gives fuzz targets one throwaway folder tree per process and rewrites the environment to point
 * into it. Targets that touch files call sandbox() first, because its first call sets the
 * variables the stores take their paths from; write_bytes then plants input there.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace ostrel::fuzz {

namespace fs = std::filesystem;

namespace {

struct Sandbox {
  Sandbox() {
    std::error_code ec;
    fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::random_device seed;
    // Two random draws in the name keep fuzz processes running side by side out of each other's
    // folders.
    base = root / ("ostrel-fuzz-" + std::to_string(seed()) + std::to_string(seed()));
    app = base / "app";
    fs::create_directories(app / "core");
    fs::create_directories(base / "appdata");
    fs::create_directories(base / "empty-path");
    ::setenv("OSTREL_APP_DIR", app.c_str(), 1);
    ::setenv("APPDATA", (base / "appdata").c_str(), 1);
    ::setenv("OSTREL_PLATFORM", "Linux", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (base / "no-bus").string()).c_str(), 1);
    ::setenv("PATH", (base / "empty-path").c_str(), 1);
    // No desktop entry of the machine may be found (and started) by open_app.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) {
      // Each variable gets a folder of its own, so XDG_DATA_HOME is not below HOME here.
      fs::create_directories(base / "home" / name);
      ::setenv(name, (base / "home" / name).c_str(), 1);
    }
    for (const char* name : {"OSTREL_WEATHER_URL", "OSTREL_GEO_URL", "OSTREL_GEMINI_URL", "OSTREL_LIVE_URL",
                             "OSTREL_SEARCH_URL", "OSTREL_YOUTUBE_URL", "OSTREL_YOUTUBE_API_URL",
                             "OSTREL_SPOTIFY_WEB_URL", "OSTREL_APPLE_MUSIC_URL", "OSTREL_GCAL_URL"}) {
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  // The error_code form keeps a failed removal from throwing out of a destructor.
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path base, app;
};

}  // namespace

const fs::path& sandbox() {
  // Built on the first call and destroyed at normal exit; an abort skips that, leaving the folder
  // on disk.
  static Sandbox box;
  return box.app;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ostrel::fuzz
