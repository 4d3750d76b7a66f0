// The first start without an API key, in one process as the program runs it: the window shows
// the setup screen, the session thread waits in run_session; the key typed and saved lets the
// session connect to the (fake) Live API with that key.
//
// As in the program, the session thread is never joined and the window is never destroyed: the
// binary ends with _Exit once the tests have run, and removes its folders just before.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fakes/live_server.h"
#include "session/runner.h"
#include "ui/hud_test_support.h"

namespace ostrel::testing {

namespace {

// Folders that live until the end of the process (the session may still use them).
std::vector<std::unique_ptr<TempDir>>& process_dirs() {
  static std::vector<std::unique_ptr<TempDir>> dirs;
  return dirs;
}

}  // namespace

TEST(FirstRunTest, SavingTheKeyOnTheSetupScreenStartsTheSession) {
  TempDir& dir = *process_dirs().emplace_back(std::make_unique<TempDir>());
  std::filesystem::create_directories(dir / "app" / "core");
  ::setenv("OSTREL_APP_DIR", (dir / "app").c_str(), 1);
  ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  write_text(dir / "mic.raw", std::string(16000 * 2 * 20, '\0'));
  ::setenv("AUDIO_MIC_IN", (dir / "mic.raw").c_str(), 1);
  ::setenv("AUDIO_SPK_OUT", (dir / "speaker.raw").c_str(), 1);
  auto* server = new test::FakeLiveServer();  // answers setupComplete to the first frame
  ::setenv("OSTREL_LIVE_URL", server->url().c_str(), 1);

  OstrelUI::Options options;
  options.sound = std::make_unique<RecordingSound>();
  options.exit_process = [](int) {};
  auto* window = new OstrelUI(std::move(options));
  window->canvas()->stop_frames();
  ASSERT_NE(window->setup_screen(), nullptr);
  auto* key_entry = find_part<QLineEdit>(window->setup_screen(), "api_entry");
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == key_entry; }));

  std::thread([window] { run_session(*window); }).detach();
  pump(600);
  EXPECT_EQ(server->connection_count(), 0u) << "the session must wait for a key";

  const std::string key = "AIza-first-run-42";
  QTest::keyClicks(key_entry, QString::fromStdString(key));
  const auto saved_at = std::chrono::steady_clock::now();
  QTest::keyClick(key_entry, Qt::Key_Return);
  EXPECT_EQ(window->setup_screen(), nullptr);

  ASSERT_TRUE(wait_until([&] { return server->connection_count() > 0; }, 15000));
  auto connection = server->wait_for_connection(0, std::chrono::seconds(1));
  ASSERT_TRUE(connection.has_value());
  EXPECT_GT(connection->accepted_at(), saved_at);
  EXPECT_NE(connection->target().find("key=" + key), std::string::npos) << "the session uses the saved key";
  std::optional<std::size_t> setup;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto frames = connection->frames();
        for (std::size_t i = 0; i < frames.size(); ++i)
          if (frames[i].has("setup")) setup = i;
        return setup.has_value();
      },
      15000));
  EXPECT_EQ(*setup, 0u) << "the setup message is the first frame";
  EXPECT_GT(connection->frames().at(0).received, saved_at);

  // Connected: the session sets the state and the window keeps the key to itself.
  ASSERT_TRUE(wait_until(
      [&] {
        return window->state() == "LISTENING" && !window->conversation_log()->busy() &&
               window->conversation_log()->text().count(QStringLiteral("Dinliyorum")) >= 2;
      },
      15000))
      << window->conversation_log()->text().toStdString();
  EXPECT_FALSE(window->conversation_log()->text().contains(QString::fromStdString(key)));
  for (const std::string& line : debug_log_lines(window)) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

}  // namespace ostrel::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  ostrel::testing::process_dirs().clear();
  std::fflush(nullptr);
  std::_Exit(result);
}
