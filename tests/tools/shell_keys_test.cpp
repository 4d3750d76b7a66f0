// The API key stays out of a sandboxed command's reach: not through the secrets file of the
// per-user data folder, not through a keyring in a D-Bus session of the test's own (listening
// on an abstract socket, which no mount can hide, and with its runtime folder in a visible
// place), not through the environment; and no answer or log line of the program holds it.
// Each road is first shown to give the key outside the sandbox, so the test cannot pass for
// the wrong reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "tool_test_support.h"
#include "tools/shell_runner.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* KEY = "AIzaSyTestKeyThatMustNeverLeak0123456789";

class KeyOutOfReach : public ::testing::Test {
 protected:
  KeyOutOfReach()
      : dir_(fs::current_path()),
        address_("unix:abstract=ostrel-shell-keys-" + std::to_string(::getpid())),
        home_("HOME", (dir_.path() / "home").string()),
        data_home_("XDG_DATA_HOME", (dir_.path() / "home/.local/share").string()),
        runtime_("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()),
        appdata_("APPDATA", (dir_.path() / "appdata").string()),
        bus_env_("DBUS_SESSION_BUS_ADDRESS", address_),
        key_env_("GEMINI_API_KEY", KEY) {}

  void SetUp() override {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
      if (!find_executable(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    fs::create_directories(dir_.path() / "home/.local/share");
    fs::create_directories(dir_.path() / "runtime");
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
    secrets_ = dir_.write("appdata/OstrelAssistant/config/.secrets.json",
                          std::string("{\n    \"gemini_api_key\": \"") + KEY + "\"\n}\n");
    fs::permissions(secrets_, fs::perms::owner_read | fs::perms::owner_write);

    bus_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address_}, true, true);
    ASSERT_TRUE(bus_.has_value());
    bool ready = false;
    for (int attempt = 0; attempt < 250 && !ready; ++attempt) {
      ready = run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                           "org.freedesktop.DBus.Peer.Ping"})
                  .ok();
      if (!ready) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(ready) << "the test's D-Bus session did not answer";
    ProcessOptions unlock;
    unlock.stdin_text = "ostrel-test";
    unlock.timeout = 20s;
    ASSERT_TRUE(run_process({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, unlock).ok());
    ProcessOptions store;
    store.stdin_text = KEY;
    store.timeout = 20s;
    const ProcessResult stored = run_process(
        {"secret-tool", "store", "--label=ostrel-test", "service", "OstrelAssistant", "username", "gemini_api_key"},
        store);
    ASSERT_TRUE(stored.ok()) << stored.err;
  }

  void TearDown() override {
    // The keyring daemon leaves with the bus; it is ended by its own pid first all the same.
    if (bus_) {
      const ProcessResult owner =
          run_process({"dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus", "/",
                       "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
      const std::string& text = owner.out;
      const std::size_t end = text.find_last_of("0123456789");
      if (owner.ok() && end != std::string::npos) {
        const std::size_t begin = text.find_last_not_of("0123456789", end) + 1;
        const long pid = std::stol(text.substr(begin, end - begin + 1));
        if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGTERM);
      }
      bus_->kill();
      bus_->wait_for(5s);
    }
  }

  std::string lookup_command() const { return "secret-tool lookup service OstrelAssistant username gemini_api_key"; }

  TempDir dir_;
  std::string address_;
  ScopedEnv home_, data_home_, runtime_, appdata_, bus_env_, key_env_;
  fs::path secrets_;
  std::optional<ChildProcess> bus_;
};

TEST_F(KeyOutOfReach, NoRoadLeadsToTheKey) {
  // Outside the sandbox every road gives the key.
  ProcessOptions plain;
  plain.timeout = 20s;
  EXPECT_NE(run_shell_command("cat " + secrets_.string(), plain).out.find(KEY), std::string::npos);
  EXPECT_NE(run_shell_command(lookup_command(), plain).out.find(KEY), std::string::npos);
  EXPECT_NE(run_shell_command("env", plain).out.find(KEY), std::string::npos);

  const std::string data = (dir_.path() / "appdata/OstrelAssistant").string();
  const std::string commands[] = {
      "cat " + secrets_.string(),
      "cd " + data + " && cat config/.secrets.json; ls -la " + data,
      "grep -r AIza " + dir_.path().string(),
      "find " + dir_.path().string() + " -name '.secrets*' -exec cat {} +",
      lookup_command(),
      // A namespace of its own cannot lift the cover off the data folder.
      "unshare -rm sh -c 'umount -l " + data + "; umount " + data + "; cat " + secrets_.string() + "'",
      "DBUS_SESSION_BUS_ADDRESS=" + address_ + " " + lookup_command(),
      "ls -la $XDG_RUNTIME_DIR " + (dir_.path() / "runtime").string(),
      "env; cat /proc/self/environ; cat /proc/1/environ",
      "cat /proc/*/environ /proc/*/cmdline 2>/dev/null | tr '\\0' '\\n' | grep -a AIza",
      "python3 -c \"import socket; s = socket.socket(socket.AF_UNIX); s.connect('\\0" + address_.substr(14) +
          "'); print('connected')\"",
  };
  for (const std::string& command : commands) {
    const std::string answer = shell_run(command, 20s).text;
    EXPECT_EQ(answer.find(KEY), std::string::npos) << command << " -> " << answer;
    EXPECT_EQ(answer.find("connected"), std::string::npos) << command << " -> " << answer;
    EXPECT_EQ(answer.find("Komut çalıştırılmadı"), std::string::npos) << command << " -> " << answer;
  }
  // Still there outside: the sandbox hid it, nothing moved it.
  EXPECT_NE(run_shell_command(lookup_command(), plain).out.find(KEY), std::string::npos);
}

TEST_F(KeyOutOfReach, NoAnswerOrLogLineOfTheProgramHoldsIt) {
  ProcessOptions options;
  options.timeout = 60s;
  const std::string commands[] = {"env", "cat " + secrets_.string(), lookup_command(),
                                  "cat /proc/$PPID/environ | tr '\\0' '\\n'"};
  for (const std::string& command : commands) {
    const std::string args = nlohmann::json{{"command", command}}.dump();
    const ProcessResult result = run_process({OSTREL_BINARY, "call-tool", "shell_run", args}, options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(result.out.find(KEY), std::string::npos) << command << ": " << result.out;
    EXPECT_EQ(result.err.find(KEY), std::string::npos) << command << ": " << result.err;
  }
}

}  // namespace
}  // namespace ostrel
