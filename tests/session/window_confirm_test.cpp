// A tool's question before it acts, through the real HUD window (offscreen) and the real session
// controller against the fake Live server: the settings switch, then every way of answering:
// a click, Enter, the user's spoken "evet" (not the one transcribed as the question appeared),
// the model's own "evet" (which never counts) and
// the user's "hayır", Escape, a typed "evet", and the time-out.
//
// As in the program, the session thread never ends: this binary has a main of its own that
// ends the process with the tests' status without tearing the window down under the session.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "session/ostrel_live.h"
#include "store/app_config.h"
#include "ui/action_prompt.h"
#include "ui/hud_test_support.h"
#include "ui/input_bar.h"
#include "ui/settings_panel.h"
#include "session/window_session_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::pump;
using ostrel::testing::RecordingSound;
using ostrel::testing::wait_until;

TEST(ConfirmThroughTheWindow, EveryAnswerReachesTheToolAndOnlyTheUsersWordsCount) {
  WindowSessionOptions options;
  options.microphone_seconds = 60;
  options.exit_process = [](int) { ADD_FAILURE() << "the program ended"; };
  const WindowSession session = open_window_session(options);
  const auto& app = session.app;
  OstrelUI* ui = session.ui;
  RecordingSound* sound = session.sound;
  auto* live = new OstrelLive(*ui);
  std::thread([live] {
    boost::asio::io_context loop;
    boost::asio::co_spawn(loop, live->run(loop), boost::asio::detached);
    loop.run();
  }).detach();

  std::optional<FakeLiveConnection> found = wait_window_connection(*session.server, 0);
  ASSERT_TRUE(found);
  FakeLiveConnection c = *found;
  ASSERT_TRUE(wait_until(
      [&] { return ui->conversation_log()->text().contains(QStringLiteral("SYS: OSTREL hazır. Dinliyorum...")); },
      15000));

  int calls = 0;
  // Asks the model's edit_file of `name` and returns the tool's answer once it went up; `act`
  // runs while the call is under way (the question, if any, is open by then).
  const auto edit = [&](const std::string& name, const std::function<void()>& act) -> std::string {
    const std::size_t from = c.frames().size();
    const std::string id = "t-" + std::to_string(++calls);
    ordered_json call = ordered_json::array();
    call.push_back({{"id", id}, {"name", "edit_file"}, {"args", {{"path", name}, {"content", "içerik " + name}}}});
    EXPECT_TRUE(c.send_tool_call(call));
    act();
    const auto answer = wait_frame(
        c, [](const RecordedFrame& f) { return f.has("toolResponse"); }, from);
    if (!answer) return "(no answer)";
    return (*c.frames()[*answer].json)["toolResponse"]["functionResponses"][0]["response"]["result"];
  };
  const auto prompt_open = [&] { return ui->action_prompt() && ui->action_prompt()->is_open(); };
  const auto wait_prompt = [&] { ASSERT_TRUE(wait_until(prompt_open, 15000)); };
  const auto exists = [&](const std::string& name) { return std::filesystem::exists(app / name); };

  // The setting off (the default): the tool runs at once, nothing is asked.
  EXPECT_EQ(edit("off.txt", [] {}).rfind("Hata", 0), std::string::npos);
  EXPECT_TRUE(exists("off.txt"));
  EXPECT_FALSE(prompt_open());

  // The settings switch stores the setting.
  ui->settings()->set_open(true);
  auto* check = ui->settings()->findChild<QCheckBox*>(QStringLiteral("confirm_actions_check"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), QStringLiteral("Eylemlerden önce onay iste"));
  EXPECT_FALSE(check->isChecked());
  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_TRUE(config_flag_on(CONFIRM_ACTIONS_KEY));
  ui->settings()->set_open(false);

  // A click on the confirm button: the exact action was shown, the file is written.
  const std::string clicked = edit("click.txt", [&] {
    wait_prompt();
    EXPECT_EQ(ui->action_prompt()->action_text()->toPlainText().toStdString(),
              "Dosya değiştirilecek: click.txt\nKip: replace\nİçerik:\niçerik click.txt");
    EXPECT_FALSE(exists("click.txt")) << "nothing runs before the answer";
    QTest::mouseClick(ui->action_prompt()->confirm_button(), Qt::LeftButton);
  });
  EXPECT_NE(clicked, "Kullanıcı onaylamadı.");
  EXPECT_TRUE(exists("click.txt"));
  EXPECT_FALSE(prompt_open());

  // Enter, with the input bar empty.
  ui->input_bar()->entry()->setFocus();
  edit("enter.txt", [&] {
    wait_prompt();
    QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  });
  EXPECT_TRUE(exists("enter.txt"));

  // Speech transcribed right after the question appeared was said before the action could be
  // read (here the grace is long enough to hold for certain): it answers nothing.
  live->set_confirmation_grace(60s);
  edit("early.txt", [&] {
    wait_prompt();
    ASSERT_TRUE(c.send_input_transcription("sil onu, evet"));
    pump(600);
    EXPECT_TRUE(prompt_open());
    EXPECT_FALSE(exists("early.txt"));
    QTest::mouseClick(ui->action_prompt()->confirm_button(), Qt::LeftButton);
  });
  EXPECT_TRUE(exists("early.txt"));

  // The user's own "evet", in pieces as the server splits its transcription.
  live->set_confirmation_grace(0ms);
  edit("spoken.txt", [&] {
    wait_prompt();
    ASSERT_TRUE(c.send_input_transcription(" Ev"));
    ASSERT_TRUE(c.send_input_transcription("et."));
  });
  EXPECT_TRUE(exists("spoken.txt"));
  EXPECT_TRUE(wait_until([&] { return !prompt_open(); }));

  // The model saying "evet" allows nothing; the user's "hayır" refuses.
  const std::string refused = edit("model.txt", [&] {
    wait_prompt();
    ASSERT_TRUE(c.send_output_transcription("Evet, onayla"));
    ASSERT_TRUE(c.send_output_transcription(" dedin, evet."));
    pump(800);
    EXPECT_TRUE(prompt_open());
    ASSERT_TRUE(c.send_input_transcription("Hayır"));
  });
  EXPECT_EQ(refused, "Kullanıcı onaylamadı.");
  EXPECT_FALSE(exists("model.txt"));
  EXPECT_TRUE(wait_until([&] { return !prompt_open(); }));
  ASSERT_TRUE(c.send_turn_complete());

  // Escape refuses and leaves the program running.
  EXPECT_EQ(edit("escape.txt",
                 [&] {
                   wait_prompt();
                   QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Escape);
                 }),
            "Kullanıcı onaylamadı.");
  EXPECT_FALSE(exists("escape.txt"));
  EXPECT_FALSE(prompt_open());
  EXPECT_EQ(sound->count("stop_all"), 0);

  // Enter on the focused refuse button refuses.
  EXPECT_EQ(edit("refuse.txt",
                 [&] {
                   wait_prompt();
                   ui->action_prompt()->refuse_button()->setFocus();
                   QTest::keyClick(ui->action_prompt()->refuse_button(), Qt::Key_Return);
                 }),
            "Kullanıcı onaylamadı.");
  EXPECT_FALSE(exists("refuse.txt"));
  ui->input_bar()->entry()->setFocus();

  // A typed "evet" answers and never reaches the model as a turn.
  const auto turns = [&] {
    std::size_t n = 0;
    for (const auto& f : c.frames()) n += f.has("clientContent");
    return n;
  };
  const std::size_t turns_before = turns();
  edit("typed.txt", [&] {
    wait_prompt();
    QTest::keyClicks(ui->input_bar()->entry(), QStringLiteral("evet"));
    QTest::keyClick(ui->input_bar()->entry(), Qt::Key_Return);
  });
  EXPECT_TRUE(exists("typed.txt"));
  pump(300);
  EXPECT_EQ(turns(), turns_before) << [&] {
    std::string sent;
    for (const auto& f : c.frames())
      if (f.has("clientContent")) sent += f.payload + "\n";
    return sent;
  }();

  // The server cancels the call while it waits: the question closes and nothing runs.
  {
    const std::size_t from = c.frames().size();
    ordered_json call = ordered_json::array();
    call.push_back({{"id", "gone"}, {"name", "edit_file"}, {"args", {{"path", "gone.txt"}, {"content", "x"}}}});
    ASSERT_TRUE(c.send_tool_call(call));
    wait_prompt();
    ASSERT_TRUE(c.send_json({{"toolCallCancellation", {{"ids", {"gone"}}}}}));
    EXPECT_TRUE(wait_until([&] { return !prompt_open(); }));
    pump(300);
    EXPECT_FALSE(exists("gone.txt"));
    for (std::size_t i = from; i < c.frames().size(); ++i) EXPECT_FALSE(c.frames()[i].has("toolResponse"));
  }

  // No answer: the question closes by itself and the tool is refused.
  live->set_confirmation_timeout(400ms);
  EXPECT_EQ(edit("late.txt", [&] { wait_prompt(); }), "Kullanıcı onaylamadı.");
  EXPECT_FALSE(exists("late.txt"));
  EXPECT_TRUE(wait_until([&] { return !prompt_open(); }));
}

}  // namespace
}  // namespace ostrel::test

int main(int argc, char** argv) { return ostrel::test::run_window_session_tests(argc, argv); }
