#pragma once
// The offscreen platform with one screen of the given pixels, for a test binary's main: set
// before its QApplication starts. The screen's description file lives only until the
// application has read it (remove_screen_description once it has started).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace ostrel::testing {

inline std::filesystem::path use_offscreen_screen(const std::string& name, int width, int height) {
  const auto config = std::filesystem::temp_directory_path() /
                      ("ostrel-" + name + "-test-screen-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(config);
    out << R"({"screens":[{"name":")" << name << R"(","x":0,"y":0,"width":)" << width << R"(,"height":)" << height
        << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  }
  const std::string platform = "offscreen:configfile=" + config.string();
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  return config;
}

}  // namespace ostrel::testing
