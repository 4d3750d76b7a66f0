// One QApplication for every HUD test, on an offscreen screen of 1440 x 900 pixels.
#include <QApplication>

#include <gtest/gtest.h>

#include <filesystem>

#include "ui/offscreen_screen.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const auto config = ostrel::testing::use_offscreen_screen("hud", 1440, 900);
  QApplication app(argc, argv);
  std::filesystem::remove(config);
  return RUN_ALL_TESTS();
}
