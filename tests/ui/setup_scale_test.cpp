// The setup screen with the toolkit's scale at 2 (QT_SCALE_FACTOR=2, as on a laptop set to
// 200 %), on screens of 1280 x 720 to 2560 x 1440 pixels: a window of half as many logical
// pixels each way. No text is cut and the save button stays in view. Its own binary: the scale
// is read when the application starts.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "ui/hud_fit_support.h"
#include "ui/offscreen_screen.h"
#include "ui/settings_test_support.h"

namespace ostrel::testing {
namespace {

const QSize SCREENS[] = {QSize(1280, 720), QSize(1366, 768), QSize(1440, 900), QSize(1920, 1080), QSize(2560, 1440)};

class SetupScaleTest : public SettingsWindowTest {
 protected:
  // Out of full screen (F11 on `focus`), with no minimum size, so that the window can take half
  // of each screen's pixels each way.
  void leave_full_screen(QWidget* focus) {
    pump(1300);  // the start-up size attempts are over
    ASSERT_EQ(ui->devicePixelRatioF(), 2.0);
    QTest::keyClick(focus, Qt::Key_F11);
    ASSERT_TRUE(wait_until([&] { return !ui->isFullScreen(); }));
    ui->setMinimumSize(0, 0);
  }
};

TEST_F(SetupScaleTest, AtScaleTwoNoTextIsCutAndTheSaveButtonStaysInView) {
  make_window();
  ASSERT_NO_FATAL_FAILURE(leave_full_screen(ui->setup_screen()));
  for (const QSize screen : SCREENS) {
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    const QSize size = screen / 2;
    ui->resize(size);
    ASSERT_TRUE(wait_until([&] { return ui->size() == size; }));
    for (const bool edit : {false, true}) {
      SCOPED_TRACE(edit ? "edit" : "first run");
      ui->open_setup_screen(edit);
      pump(30);
      SetupScreen* setup = ui->setup_screen();
      ASSERT_NE(setup, nullptr);
      EXPECT_TRUE(ui->rect().contains(setup->geometry())) << "the frame lies inside the window";
      expect_setup_texts_whole(setup);
    }
    ui->close_setup_screen();
  }
}

// The HUD in the same windows: its header, control row, captions, conversation title, cards,
// footer and link bar keep apart and inside the window.
TEST_F(SetupScaleTest, AtScaleTwoTheHudTextsKeepApart) {
  write_ready_config();
  make_window();
  ASSERT_NO_FATAL_FAILURE(leave_full_screen(ui.get()));
  for (const QSize screen : SCREENS) {
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    const QSize size = screen / 2;
    ui->resize(size);
    ASSERT_TRUE(wait_until([&] { return ui->size() == size && ui->layout().W == size.width(); }));
    expect_hud_texts_apart(*ui, 2.0);
  }
}

}  // namespace
}  // namespace ostrel::testing

// One QApplication at scale 2 on an offscreen screen of 2560 x 1440 pixels.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const auto config = ostrel::testing::use_offscreen_screen("scaled", 2560, 1440);
  ::setenv("QT_SCALE_FACTOR", "2", 1);
  QApplication app(argc, argv);
  std::filesystem::remove(config);
  return RUN_ALL_TESTS();
}
