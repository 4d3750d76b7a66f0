#pragma once
// The real HUD window (offscreen) with the voice session behind it, as the program runs them,
// for the window-and-session test binaries: the data folders in a scratch folder, the ALSA file
// route's microphone (silence) and speaker files, the fake Live server and a stored key, then
// the window with a sound recorder. The caller starts the session on a thread of its own.
//
// The session thread never ends (the supervisor loops until the process goes, as in the
// program), so what it may touch lives until the process ends, and the binary's main is
// run_window_session_tests(): it ends the process with the tests' status without tearing the
// window down under the running session. Main thread only.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fakes/live_server.h"
#include "store/app_config.h"
#include "ui/hud_test_support.h"

namespace ostrel::test {

// The scratch folder of the binary, removed by run_window_session_tests() at the end.
inline ostrel::testing::TempDir* window_session_folders = nullptr;

struct WindowSession {
  std::filesystem::path app;  // OSTREL_APP_DIR
  FakeLiveServer* server = nullptr;
  ostrel::testing::RecordingSound* sound = nullptr;
  OstrelUI* ui = nullptr;
};

struct WindowSessionOptions {
  std::string prompt = "Sen OSTREL'sin.";
  int microphone_seconds = 30;
  std::string api_key = "AIza-test-key";
  std::function<void(int)> exit_process = [](int) {};
};

// Lays out the folders and the fake server and shows the window; nothing of it is freed.
inline WindowSession open_window_session(const WindowSessionOptions& options = {}) {
  using ostrel::testing::write_text;
  window_session_folders = new ostrel::testing::TempDir;
  const std::filesystem::path root = window_session_folders->path();
  WindowSession session;
  session.app = root / "app";
  setenv("OSTREL_APP_DIR", session.app.c_str(), 1);
  setenv("APPDATA", (root / "appdata").c_str(), 1);
  // No Secret Service: the key goes to the fallback file, never to a real keyring.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  write_text(session.app / "core" / "prompt.txt", options.prompt);
  const auto mic = root / "mic.raw";
  write_text(mic, std::string(static_cast<std::size_t>(16000 * 2 * options.microphone_seconds), '\0'));
  setenv("AUDIO_MIC_IN", mic.c_str(), 1);
  setenv("AUDIO_SPK_OUT", (root / "speaker.raw").c_str(), 1);
  session.server = new FakeLiveServer;
  setenv("OSTREL_LIVE_URL", session.server->url().c_str(), 1);
  ordered_json key = ordered_json::object();
  key["gemini_api_key"] = options.api_key;
  save_app_config(key);

  auto recording = std::make_unique<ostrel::testing::RecordingSound>();
  session.sound = recording.get();
  OstrelUI::Options window;
  window.sound = std::move(recording);
  window.exit_process = options.exit_process;
  session.ui = new OstrelUI(std::move(window));
  session.ui->show();
  return session;
}

// The connection with that index, waited for while the window's events run.
inline std::optional<FakeLiveConnection> wait_window_connection(FakeLiveServer& server, std::size_t index,
                                                                int timeout_ms = 15000) {
  std::optional<FakeLiveConnection> found;
  ostrel::testing::wait_until([&] { return (found = server.wait_for_connection(index, 0ms)).has_value(); }, timeout_ms);
  return found;
}

// Waits, running the window's events meanwhile, for a frame at or after `from` that satisfies
// pred.
inline std::optional<std::size_t> wait_frame(FakeLiveConnection& c,
                                             const std::function<bool(const RecordedFrame&)>& pred,
                                             std::size_t from = 0, int timeout_ms = 15000) {
  std::optional<std::size_t> found;
  ostrel::testing::wait_until(
      [&] {
        found = c.wait_for_frame(pred, 0ms, from);
        return found.has_value();
      },
      timeout_ms);
  return found;
}

inline int run_window_session_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  if (window_session_folders != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(window_session_folders->path(), ignored);
  }
  // The session thread is still running: end the process around it, as the program does.
  std::_Exit(status);
}

}  // namespace ostrel::test
