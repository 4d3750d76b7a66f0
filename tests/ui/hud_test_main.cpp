// One QApplication for every HUD test, on an offscreen screen of 1440 x 900 pixels.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

// Describes the screen in a temporary JSON file, has Qt's offscreen platform load it while the
// application is constructed, then runs the tests.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The process id keeps test processes running at once off each other's file.
  const auto config =
      std::filesystem::temp_directory_path() / ("ostrel-hud-test-screen-" + std::to_string(::getpid()) + ".json");
  {
    // Closed at the block's end, so the text is on disk before QApplication reads it.
    std::ofstream out(config);
    out << R"({"screens":[{"name":"hud","x":0,"y":0,"width":1440,"height":900,)"
        << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
  }
  const std::string platform = "offscreen:configfile=" + config.string();
  ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
  QApplication app(argc, argv);
  std::filesystem::remove(config);
  return RUN_ALL_TESTS();
}
