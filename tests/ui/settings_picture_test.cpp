// Pictures of the open settings panel and of the setup screen, painted offscreen; the PNGs
// stay in the build folder (ui_frames/) to be looked at.
#include <QDir>

#include "ui/settings_test_support.h"

namespace ostrel::testing {

namespace {

QImage grab_window(OstrelUI& ui) {
  // The window goes full screen shortly after it opened.
  EXPECT_TRUE(wait_until([&] { return ui.isFullScreen() && ui.layout().W == 1440; }));
  pump(60);
  return ui.grab().toImage();
}

void save(const QImage& image, const std::string& name) { ASSERT_TRUE(image.save(frame_file(name))); }

}  // namespace

using SettingsPictureTest = SettingsWindowTest;

TEST_F(SettingsPictureTest, OpenSettingsPanel) {
  write_ready_config({{"youtube_channel_handle", "@ostrel"}, {"automation_enabled", true}});
  make_window();
  ui->settings()->set_open(true);
  const QImage image = grab_window(*ui);
  save(image, "settings_panel");
  save(image.copy(0, 0, 360, 520), "settings_panel_crop");
  // The panel's border and body are where the layout puts them.
  EXPECT_EQ(image.pixelColor(14, 82 + 150), qcolor(C_MID));
  EXPECT_EQ(image.pixelColor(20, 82 + 30), qcolor("#041111"));

  // The keyboard focus on the effects button and, in a second picture, on the level slider.
  find_part(ui.get(), "sfx_btn")->setFocus(Qt::TabFocusReason);
  pump(30);
  save(grab_window(*ui).copy(0, 0, 360, 520), "settings_panel_focus_sfx_crop");
  find_part(ui.get(), "fx_slider")->setFocus(Qt::TabFocusReason);
  pump(30);
  save(grab_window(*ui).copy(0, 0, 360, 520), "settings_panel_focus_slider_crop");

  ui->settings()->set_tab("debug");
  ui->write_debug("Baglanti kuruldu", "INFO");
  ui->write_debug("Yavas yanit", "WARN");
  ui->write_debug("Baglanti koptu", "ERROR");
  pump(50);
  save(grab_window(*ui).copy(0, 0, 360, 520), "settings_panel_debug_crop");

  ui->settings()->set_tab("audio");
  ASSERT_TRUE(wait_until([&] { return part<QComboBox>("input_menu")->count() > 1; }));
  save(grab_window(*ui).copy(0, 0, 360, 520), "settings_panel_audio_crop");
}

// The texts that read poorly before (labels in C_MID, the muted button in C_MUTED, the badge
// under the settings title) reach 4.5:1 against what they are painted on, measured on the
// rendered widgets; and the keyboard focus ring stands out at 3:1 at the least.
TEST_F(SettingsPictureTest, TextsReadAtFourAndAHalfToOne) {
  write_ready_config({{"automation_enabled", false}});
  make_window();
  ui->settings()->set_open(true);
  grab_window(*ui);
  click(part("sfx_btn"));   // SFX OFF
  click(part("mute_btn"));  // MUTED
  pump(30);
  struct Case {
    const char* part;
    QRect rect;  // within the widget; empty: all of it
  };
  for (const Case& c : {Case{"sfx_label", {}}, Case{"voice_label", {}}, Case{"sfx_btn", {}}, Case{"mute_btn", {}},
                        Case{"settings_btn", QRect(14, 26, 150, 14)}}) {
    QWidget* widget = find_part(ui.get(), c.part);
    ASSERT_NE(widget, nullptr) << c.part;
    const QImage picture = widget->grab().toImage();
    EXPECT_GE(text_contrast(picture, c.rect.isEmpty() ? picture.rect() : c.rect), 4.5) << c.part;
  }
  QWidget* mute = find_part(ui.get(), "mute_btn");
  mute->setFocus(Qt::TabFocusReason);
  pump(30);
  const QImage focused = mute->grab().toImage();
  // The ring runs 3 px inside the edges, along the middle of the left side (no text there).
  EXPECT_GE(contrast_ratio(focused.pixelColor(4, focused.height() / 2), focused.pixelColor(8, focused.height() / 2)),
            3.0);
}

TEST_F(SettingsPictureTest, SetupScreen) {
  make_window();  // no key: the first-run screen
  ASSERT_NE(ui->setup_screen(), nullptr);
  const QImage image = grab_window(*ui);
  save(image, "setup_screen");
  const QRect frame = ui->setup_screen()->geometry();
  save(image.copy(frame), "setup_screen_crop");
  EXPECT_EQ(image.pixelColor(frame.left(), frame.center().y()), qcolor(C_PRI));

  auto* scroll = ui->setup_screen()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  pump(30);
  save(ui->grab().toImage().copy(ui->setup_screen()->geometry()), "setup_screen_scrolled_crop");

  // Edit mode on the smallest frame (560 x 430), scrolled to its end: both buttons.
  // The start-up timers force the window's size for 1.2 s; after them F11 leaves full screen.
  pump(1300);
  QTest::keyClick(ui->setup_screen(), Qt::Key_F11);
  ASSERT_TRUE(wait_until([&] { return !ui->isFullScreen(); }));
  ui->setMinimumSize(0, 0);
  ui->open_setup_screen(true);
  ui->resize(1000, 700);
  ASSERT_TRUE(wait_until([&] { return ui->size() == QSize(1000, 700); }));
  pump(30);
  scroll = ui->setup_screen()->findChild<QScrollArea*>();
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  pump(30);
  EXPECT_EQ(ui->setup_screen()->size(), QSize(560, 430));
  save(ui->grab().toImage().copy(ui->setup_screen()->geometry()), "setup_screen_edit_scrolled_crop");
  // The keyboard focus on the save button.
  on_setup<QPushButton>("setup_save_btn")->setFocus(Qt::TabFocusReason);
  pump(30);
  save(ui->grab().toImage().copy(ui->setup_screen()->geometry()), "setup_screen_edit_focus_crop");
}

}  // namespace ostrel::testing
