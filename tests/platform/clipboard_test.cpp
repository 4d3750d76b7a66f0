// The clipboard on each system's road, against fake helpers on PATH that record their
// arguments and standard input.
#include <gtest/gtest.h>

#include <csignal>

#include "fakes/recorded_commands.h"
#include "platform/clipboard.h"
#include "platform/temp_dir.h"

namespace ostrel {
namespace {

using testing::RecordedCommands;
using testing::ScopedEnv;
using testing::TempDir;

// Text that a shell or a command line would read as something else.
const std::string HOSTILE = "Ali'ye \"selam\" \\ $(rm -rf ~) `id` & ; #\nikinci satır 😀 " + std::string(10000, 'x');

class Clipboard : public ::testing::Test {
 protected:
  Clipboard() : commands_(dir_.path()) {
    env_.set("PATH", commands_.bin().string());
    env_.unset("DISPLAY");
    env_.unset("WAYLAND_DISPLAY");
    env_.unset("XDG_SESSION_TYPE");
    for (const char* helper : {"pbcopy", "wl-copy", "xclip"}) commands_.add(helper, "exit 0", true);
  }

  TempDir dir_;
  RecordedCommands commands_;
  ScopedEnv env_;
};

TEST_F(Clipboard, EachSessionUsesItsOwnHelperWithTheTextOnStandardInput) {
  struct Case {
    const char* platform;
    std::vector<std::pair<const char*, const char*>> environment;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"Darwin", {}, {"pbcopy"}},
      {"Linux", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"wl-copy"}},
      {"Linux", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, {"wl-copy"}},
      // XWayland: the X server of a Wayland session does not own the desktop's clipboard.
      {"Linux", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, {"wl-copy"}},
      {"Linux", {{"DISPLAY", ":0"}}, {"xclip", "-selection", "clipboard"}},
      {"Linux", {{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "x11"}}, {"xclip", "-selection", "clipboard"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.argv.front());
    ScopedEnv session;
    session.set("OSTREL_PLATFORM", c.platform);
    for (const auto& [name, value] : c.environment) session.set(name, value);
    commands_.clear();
    std::string error;
    EXPECT_TRUE(copy_to_clipboard(HOSTILE, error)) << error;
    EXPECT_EQ(error, "");
    const auto calls = commands_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, c.argv);
    EXPECT_EQ(calls[0].stdin_text, HOSTILE);
  }
}

TEST_F(Clipboard, FailuresAreReportedWithTheirReason) {
  struct Case {
    const char* name;
    const char* platform;
    const char* display;
    const char* helper;     // replaced for this case
    const char* behaviour;  // of the replaced helper; nullptr removes it
    const char* error;
  };
  const std::vector<Case> cases = {
      {"helper complains", "Darwin", nullptr, "pbcopy", "echo 'pasteboard busy' >&2; exit 1", "pasteboard busy"},
      {"helper fails silently", "Linux", ":0", "xclip", "exit 3", "xclip 3 koduyla bitti"},
      {"helper missing", "Linux", ":0", "xclip", nullptr, "program not found: xclip"},
      {"no graphical session", "Linux", nullptr, nullptr, nullptr,
       "masaüstü oturumu yok (DISPLAY ve WAYLAND_DISPLAY boş)"},
      {"no road on Windows", "Windows", nullptr, nullptr, nullptr, "bu sistemde pano desteklenmiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv session;
    session.set("OSTREL_PLATFORM", c.platform);
    if (c.display) session.set("DISPLAY", c.display);
    for (const char* helper : {"pbcopy", "wl-copy", "xclip"}) commands_.add(helper, "exit 0", true);
    if (c.helper && c.behaviour) commands_.add(c.helper, c.behaviour, true);
    if (c.helper && !c.behaviour) std::filesystem::remove(commands_.bin() / c.helper);
    std::string error;
    EXPECT_FALSE(copy_to_clipboard("metin", error));
    EXPECT_EQ(error, c.error);
  }
}

// xclip and wl-copy leave a process behind that serves the clipboard and still holds the
// helper's output: the copy succeeds when the helper itself has ended, not at the time-out.
TEST_F(Clipboard, AHelperLeavingAServerBehindStillSucceeds) {
  ScopedEnv session;
  session.set("OSTREL_PLATFORM", "Linux");
  session.set("DISPLAY", ":0");
  const auto pid_file = dir_.path() / "server.pid";
  commands_.add("xclip", "/bin/sleep 30 & echo $! > '" + pid_file.string() + "'; exit 0", true);
  std::string error;
  const bool copied = copy_to_clipboard("metin", error);
  const std::string pid = testing::trim_newline(testing::read_text(pid_file));
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  EXPECT_TRUE(copied) << error;
  EXPECT_EQ(commands_.calls().at(0).stdin_text, "metin");
}

}  // namespace
}  // namespace ostrel
