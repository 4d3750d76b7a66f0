// The control row under the orb and the click on the orb, driven with real mouse and key
// events on the offscreen window.

#include "ui/settings_test_support.h"

namespace ostrel::testing {

using ControlRowTest = ControlsTest;

TEST_F(ControlRowTest, MuteTogglesTheFlagButtonAndLogWithoutTouchingStateOrSound) {
  start();
  ui->set_state("THINKING");  // the thinking loop plays
  sound->clear();

  click(part("mute_btn"));
  EXPECT_TRUE(ui->muted());
  EXPECT_EQ(text_of(part("mute_btn")), "🔇 MUTED");
  EXPECT_EQ(look(part("mute_btn")).mark, qcolor(C_MUTED));
  EXPECT_EQ(ui->state(), "THINKING");
  // The sound state is synchronised, but effects stay on: the loop is left alone.
  EXPECT_EQ(sound->count("stop_thinking"), 0);
  EXPECT_EQ(sound->count("set_enabled(false)"), 0);
  EXPECT_EQ(sound->count("set_enabled(true)"), 1);

  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F4);
  EXPECT_FALSE(ui->muted());
  EXPECT_EQ(text_of(part("mute_btn")), "🎙 LIVE");
  EXPECT_EQ(look(part("mute_btn")).mark, qcolor(C_GREEN));

  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(ui->muted());

  ASSERT_TRUE(wait_typed());
  const std::string log = log_text();
  EXPECT_NE(log.find("SYS: Mikrofon kapatıldı.\nSYS: Mikrofon açık.\nSYS: Mikrofon kapatıldı."), std::string::npos)
      << log;
  pump(50);
  EXPECT_EQ(effects_log.size(), 0u);  // the effects state never changed
}

TEST_F(ControlRowTest, PauseAndResumeSwitchStateSoundAndTellTheSession) {
  start();
  ui->set_state("LISTENING");
  sound->clear();
  click(part("pause_btn"));
  EXPECT_TRUE(shows_paused());
  EXPECT_EQ(ui->state(), "PAUSED");
  EXPECT_EQ(text_of(part("pause_btn")), "▶ RESUME");
  EXPECT_EQ(look(part("pause_btn")).mark, qcolor(C_GOLD));
  EXPECT_EQ(sound->calls(), std::vector<std::string>({"set_enabled(false)"}));

  sound->clear();
  QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F5);
  EXPECT_FALSE(shows_paused());
  // Resuming shows the session's state again, with the background (set_enabled); the pause
  // changed nothing in the session, so nothing is waited for (no thinking loop).
  EXPECT_EQ(ui->state(), "LISTENING");
  EXPECT_EQ(text_of(part("pause_btn")), "⏸ PAUSE");
  EXPECT_EQ(look(part("pause_btn")).mark, qcolor(C_BLUE));
  const auto calls = sound->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_enabled(true)"), calls.end());
  EXPECT_EQ(sound->count("start_thinking"), 0);
  // A tool still at work when the pause ends: its THINKING and the loop come back.
  ui->show_tool_activity("sys_info");
  QCoreApplication::sendPostedEvents(ui.get());
  click(part("pause_btn"));
  sound->clear();
  click(part("pause_btn"));
  EXPECT_EQ(ui->state(), "THINKING");
  EXPECT_GE(sound->count("start_thinking"), 1);
  ui->show_tool_activity("");
  QCoreApplication::sendPostedEvents(ui.get());

  ASSERT_TRUE(wait_until([&] { return pause_log.size() == 4 && effects_log.size() == 4; }));
  EXPECT_EQ(pause_log.values(), std::vector<bool>({true, false, true, false}));
  EXPECT_EQ(effects_log.values(), std::vector<bool>({false, true, false, true}));
  EXPECT_TRUE(pause_log.all_off_ui_thread());
  EXPECT_TRUE(effects_log.all_off_ui_thread());

  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: OSTREL duraklatıldı.\nSYS: OSTREL devam ediyor..."), std::string::npos);
}

TEST_F(ControlRowTest, QuickPauseTogglesReachTheSessionInOrder) {
  start();
  // A session that takes a little while for each report, longer for the early ones.
  std::mutex lock;
  std::vector<bool> seen;
  std::atomic<int> calls{0};
  WindowCallbacks callbacks;
  callbacks.on_pause_toggle = [&](bool value) {
    const int n = calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(n < 10 ? 10 - n : 0));
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(value);
  };
  ui->install_callbacks(callbacks);
  std::vector<bool> expected;
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(part<QLineEdit>("input_entry"), Qt::Key_F5);
    expected.push_back(shows_paused());
  }
  ASSERT_TRUE(wait_until([&] { return calls.load() == 20; }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> guard(lock);
    return seen.size() == 20;
  }));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen, expected);  // the last report is the window's final state
  EXPECT_FALSE(seen.back());
}

TEST_F(ControlRowTest, WithEffectsOffPauseAndResumeKeepTheSoundManagerDisabled) {
  start();
  ui->settings()->set_open(true);
  click(part("sfx_btn"));
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX OFF");
  EXPECT_EQ(look(part("sfx_btn")).mark, qcolor(C_MID));
  ASSERT_TRUE(wait_until([&] { return effects_log.size() == 1; }));
  EXPECT_EQ(effects_log.values(), std::vector<bool>({false}));

  ui->set_state("THINKING");  // connecting
  sound->clear();
  click(part("pause_btn"));
  click(part("pause_btn"));
  EXPECT_EQ(ui->state(), "THINKING");  // the session's state again
  for (const std::string& call : sound->calls()) {
    EXPECT_NE(call, "set_enabled(true)");
  }
  EXPECT_EQ(sound->count("set_enabled(false)"), 2);
  // The state's return asks for the loop; the disabled manager ignores it. The sync does not.
  EXPECT_EQ(sound->count("start_thinking"), 1);
  pump(50);
  EXPECT_EQ(effects_log.size(), 1u);  // still off: nothing new to report

  click(part("sfx_btn"));
  EXPECT_EQ(text_of(part("sfx_btn")), "♪ SFX ON");
  ASSERT_TRUE(wait_until([&] { return effects_log.size() == 2; }));
  EXPECT_EQ(effects_log.values().back(), true);
}

TEST_F(ControlRowTest, OrbClickTogglesPauseUpToExactlyFourTenthsOfTheFace) {
  start();
  // 1440 x 891 gives an orb area of 623 px and FACE 560, so the radius 0.4 x FACE is 224.
  ui->lay_out_for(1440, 891);
  ASSERT_EQ(ui->layout().FACE, 560);
  const int cx = ui->layout().FCX;
  const int cy = ui->layout().FCY;

  struct Case {
    QPoint at;
    bool toggles;
  };
  const Case cases[] = {
      {{cx + 224, cy}, true},   // on the boundary
      {{cx + 225, cy}, false},  // one pixel beyond
      {{cx, cy - 224}, true},
      {{cx, cy - 225}, false},
      {{cx - 134, cy + 179}, true},   // 134² + 179² = 50 000 < 224² = 50 176
      {{cx - 135, cy + 180}, false},  // 225 exactly: beyond
      {{cx, cy}, true},
      {{40, 600}, false},  // the left column
  };
  for (const Case& c : cases) {
    const bool before = shows_paused();
    QTest::mouseClick(ui->canvas(), Qt::LeftButton, Qt::NoModifier, c.at);
    EXPECT_EQ(shows_paused() != before, c.toggles) << c.at.x() - cx << "," << c.at.y() - cy;
  }
  // A right click never toggles.
  const bool before = shows_paused();
  QTest::mouseClick(ui->canvas(), Qt::RightButton, Qt::NoModifier, QPoint(cx, cy));
  EXPECT_EQ(shows_paused(), before);
}

TEST_F(ControlRowTest, ShutdownButtonStopsSoundsLogsAndExitsWithZero) {
  start();
  EXPECT_EQ(text_of(part("shutdown_btn")), "⏻  SHUTDOWN");
  EXPECT_EQ(part("shutdown_btn")->size(), QSize(140, 36));
  click(part("shutdown_btn"));
  EXPECT_EQ(sound->count("stop_all"), 1);
  EXPECT_FALSE(exit_status.has_value());
  ASSERT_TRUE(wait_until([&] { return exit_status.has_value(); }, 3000));
  EXPECT_EQ(*exit_status, 0);
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: OSTREL kapatılıyor..."), std::string::npos);
}

}  // namespace ostrel::testing
