// open_app on each system's road, with fake launchers on PATH that record their arguments,
// fixture trees of Windows program folders and of Linux desktop entries.
#include "tools/app_launcher.h"

#include <gtest/gtest.h>

#include "fake_commands.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCommands;
using testing::ScopedEnv;
using testing::TempDir;
using Args = std::vector<std::vector<std::string>>;

OpenAppSettings quick() {
  OpenAppSettings settings;
  settings.launcher_timeout = 300ms;
  return settings;
}

class MacOpenApp : public ::testing::Test {
 protected:
  ScopedEnv platform_{"OSTREL_PLATFORM", "Darwin"};
  FakeCommands fakes_;
};

TEST_F(MacOpenApp, AliasesAndTheSecondAttemptNameTheRightApplication) {
  struct Case {
    const char* spoken;
    const char* open_answer;  // shell text of the fake `open`
    const char* result;
    Args calls;
  };
  const std::vector<Case> cases = {
      {"Takvim", "exit 0", "Calendar açıldı.", {{"-a", "Calendar"}}},
      {"  HESAP makinesi ", "exit 0", "Calculator açıldı.", {{"-a", "Calculator"}}},
      {"Arc", "exit 0", "Arc açıldı.", {{"-a", "Arc"}}},
      {"Takvim", R"(case "$1" in -a) exit 1;; esac; exit 0)", "Takvim açıldı.", {{"-a", "Calendar"}, {"Calendar"}}},
      {"Arc",
       "echo 'Unable to find application named Arc' >&2; exit 1",
       "'Arc' bulunamadı veya açılamadı.",
       {{"-a", "Arc"}, {"Arc"}}},
      {"Takvim", "exec /bin/sleep 5", "'Takvim' açılırken zaman aşımı.", {{"-a", "Calendar"}}},
      // A name another program would read as options goes only after -a.
      {"-R /etc", "exit 1", "'-R /etc' bulunamadı veya açılamadı.", {{"-a", "-R /etc"}}},
      {"x\nrm -rf ~", "exit 0", "'x\nrm -rf ~' bulunamadı veya açılamadı.", {}},
      {R"(a"; touch /tmp/p; $(reboot) `id`)",
       "exit 0",
       R"(a"; touch /tmp/p; $(reboot) `id` açıldı.)",
       {{"-a", R"(a"; touch /tmp/p; $(reboot) `id`)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    FakeCommands fakes;
    fakes.add("open", c.open_answer);
    EXPECT_EQ(open_app(c.spoken, quick()).text, c.result);
    EXPECT_EQ(fakes.args_of("open"), c.calls);
  }
}

TEST_F(MacOpenApp, EmptyNameAndMissingLauncher) {
  EXPECT_EQ(open_app("").text, "Uygulama adı belirtilmedi.");
  EXPECT_EQ(open_app("Safari", quick()).text, "'Safari' bulunamadı veya açılamadı.");  // no `open` on PATH
}

// A fixture machine: ProgramFiles, ProgramFiles(x86) and the home folder in a temporary tree.
class WindowsOpenApp : public ::testing::Test {
 protected:
  WindowsOpenApp()
      : program_files_("ProgramFiles", (fakes_.dir().path() / "pf").string()),
        program_files_x86_("ProgramFiles(x86)", (fakes_.dir().path() / "pf86").string()),
        profile_("USERPROFILE", (fakes_.dir().path() / "home").string()) {}

  fs::path program(const std::string& relative) {
    return fakes_.dir().command(
        relative, "printf '%s\\0\\036\\n' \"$0\" >> '" + (fakes_.dir().path() / "calls.log").string() + "'");
  }

  ScopedEnv platform_{"OSTREL_PLATFORM", "Windows"};
  FakeCommands fakes_;
  ScopedEnv program_files_;
  ScopedEnv program_files_x86_;
  ScopedEnv profile_;
};

TEST_F(WindowsOpenApp, StartThroughCmdWithTheAliasedProgramName) {
  fakes_.add("cmd");
  EXPECT_EQ(open_app("Microsoft Word", quick()).text, "winword açıldı.");
  EXPECT_EQ(open_app("Figma", quick()).text, "Figma açıldı.");
  EXPECT_EQ(fakes_.args_of("cmd"), (Args{{"/c", "start", "", "winword"}, {"/c", "start", "", "Figma"}}));
}

TEST_F(WindowsOpenApp, ChainFallsThroughToThePathThenTheProgramFolders) {
  fakes_.add("cmd", "echo 'Windows cannot find zed' >&2; exit 1");
  fakes_.add("wt");  // terminal -> wt, on the search path
  EXPECT_EQ(open_app("terminal", quick()).text, "wt açıldı (PATH üzerinden).");
  ASSERT_TRUE(fakes_.wait_for_calls(2));
  EXPECT_EQ(fakes_.args_of("wt"), Args{{}});

  const fs::path tool = program("pf/Zed Editor/bin/zed-launcher.exe");
  fakes_.dir().write("pf/Zed Editor/readme.txt", "");
  EXPECT_EQ(open_app("Zed Editor", quick()).text, "Zed Editor açıldı (" + tool.string() + ").");
  ASSERT_TRUE(fakes_.wait_for_calls(5));
  EXPECT_EQ(fakes_.calls().back().argv, std::vector<std::string>{tool.string()});

  EXPECT_EQ(open_app("nothing-like-it", quick()).text,
            "'nothing-like-it' bulunamadı veya açılamadı. (stderr: Windows cannot find zed)");
}

TEST_F(WindowsOpenApp, CandidateThatCannotStartIsPassedOver) {
  fakes_.add("cmd", "exit 1");
  fakes_.dir().write("pf/Paint/paint-a.exe", "not a program");  // not executable here
  const fs::path second = program("pf/Paint/paint-b.exe");
  EXPECT_EQ(open_app("paint", quick()).text, "paint açıldı (" + second.string() + ").");
}

TEST_F(WindowsOpenApp, ShortcutCandidatesOpenThroughTheirAssociation) {
  fakes_.add("cmd", R"(case "$4" in *.lnk) exit 0;; esac; exit 1)");
  const fs::path shortcut = fakes_.dir().write("pf/Shortcut App/app.lnk", "");
  EXPECT_EQ(open_app("Shortcut App", quick()).text, "Shortcut App açıldı (" + shortcut.string() + ").");
  EXPECT_EQ(fakes_.args_of("cmd").back(), (std::vector<std::string>{"/c", "start", "", shortcut.string()}));
}

TEST_F(WindowsOpenApp, NamesHoldingCmdSyntaxNeverReachCmdAsCommands) {
  fakes_.add("cmd", "exit 1");
  for (const std::string name : {"calc & del /q C:\\x", "a|b", "x > y", "%PATH%", "\"quoted\""}) {
    SCOPED_TRACE(name);
    open_app(name, quick()).text;
    for (const auto& args : fakes_.args_of("cmd")) EXPECT_NE(args.back(), name);
  }
}

TEST_F(WindowsOpenApp, TimeOutOfCmd) {
  fakes_.add("cmd", "exec /bin/sleep 5");
  EXPECT_EQ(open_app("notepad", quick()).text, "'notepad' açılırken zaman aşımı.");
}

TEST(FindWindowsExecutable, StopsAfterTheFolderOfTheThirteenthCandidate) {
  TempDir tree;
  for (int i = 0; i < 5; ++i) tree.write("root1/a/tool" + std::to_string(i) + ".exe", "");
  for (int i = 0; i < 8; ++i) tree.write("root1/b/tool" + std::to_string(i) + ".lnk", "");
  tree.write("root1/c/tool-late.exe", "");
  tree.write("root2/tool-other.exe", "");
  const auto found = find_windows_executable("TOOL", {tree.path() / "root1", tree.path() / "root2"});
  ASSERT_EQ(found.size(), 13u);
  EXPECT_EQ(found.front(), tree.path() / "root1/a/tool0.exe");
  EXPECT_EQ(found.back(), tree.path() / "root1/b/tool7.lnk");
}

TEST(FindWindowsExecutable, WhatQualifies) {
  TempDir tree;
  tree.write("Program Files/Vendor/App.EXE", "");
  tree.write("Program Files/Vendor/app.dll", "");
  tree.write("Program Files/Vendor/setup.bat", "");
  tree.write("Program Files/Slack/slack.exe", "");
  tree.write("Program Files/Slack/helper.cmd", "");
  tree.write("Program Files/Other/run.appref-ms", "");
  tree.write("Program Files/Other/slack-notes.txt", "");
  const fs::path root = tree.path() / "Program Files";
  struct Case {
    const char* hint;
    std::vector<std::string> relative;
  };
  const std::vector<Case> cases = {
      {"slack", {"Slack/helper.cmd", "Slack/slack.exe"}},
      {"App", {"Other/run.appref-ms", "Vendor/App.EXE"}},
      {"program", {"Other/run.appref-ms", "Slack/helper.cmd", "Slack/slack.exe", "Vendor/App.EXE", "Vendor/setup.bat"}},
      {"missing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::vector<fs::path> expected;
    for (const auto& relative : c.relative) expected.push_back(root / relative);
    EXPECT_EQ(find_windows_executable(c.hint, {root, tree.path() / "absent"}), expected);
  }
}

// Desktop entries in XDG data folders of a fixture home: a system folder, the user's folder and
// the user's Flatpak exports.
class LinuxOpenApp : public ::testing::Test {
 protected:
  LinuxOpenApp()
      : data_home_("XDG_DATA_HOME", (fakes_.dir().path() / "home-data").string()),
        data_dirs_("XDG_DATA_DIRS", (fakes_.dir().path() / "sys-data").string()) {
    entry("sys-data/applications/org.gnome.Calculator.desktop",
          "Name=Calculator\nName[tr]=Hesap Makinesi\nExec=gnome-calculator\n");
    entry("sys-data/applications/org.example.Notes.desktop",
          "Name=Notes\nName[tr]=Not Defteri\nGenericName=Note Taker\nKeywords=memo;jot;\nExec=fake-notes %U\n");
    entry("sys-data/applications/vendor/editor.desktop",
          "Name=Fancy Editor\nExec=fake-editor --new-window %U \"--title=A \\\\$ B\" %%done\n");
    entry("sys-data/applications/secret.desktop", "Name=Gizli Araç\nNoDisplay=true\nExec=fake-secret\n");
    entry("home-data/flatpak/exports/share/applications/com.spotify.Client.desktop",
          "Name=Spotify\nExec=fake-flatpak run com.spotify.Client\n");
  }

  void entry(const std::string& relative, const std::string& keys) {
    fakes_.dir().write(relative,
                       "# fixture\n[Desktop Entry]\nType=Application\n" + keys + "\n[Desktop Action x]\nName=Other\n");
  }

  ScopedEnv platform_{"OSTREL_PLATFORM", "Linux"};
  FakeCommands fakes_;
  ScopedEnv data_home_;
  ScopedEnv data_dirs_;
};

TEST_F(LinuxOpenApp, GtkLaunchStartsTheMatchingEntry) {
  fakes_.add("gtk-launch");
  struct Case {
    const char* spoken;
    const char* id;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"hesap makinesi", "org.gnome.Calculator", "Hesap Makinesi açıldı."},
      {"calculator", "org.gnome.Calculator", "Hesap Makinesi açıldı."},
      {"NOT DEFTERİ", "org.example.Notes", "Not Defteri açıldı."},
      {"notes", "org.example.Notes", "Not Defteri açıldı."},
      {"note taker", "org.example.Notes", "Not Defteri açıldı."},
      {"Jot", "org.example.Notes", "Not Defteri açıldı."},
      {"vendor-editor", "vendor-editor", "Fancy Editor açıldı."},
      {"spotify", "com.spotify.Client", "Spotify açıldı."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    EXPECT_EQ(open_app(c.spoken, quick()).text, c.result);
    ASSERT_FALSE(fakes_.args_of("gtk-launch").empty());
    EXPECT_EQ(fakes_.args_of("gtk-launch").back(), std::vector<std::string>{c.id});
  }
}

TEST_F(LinuxOpenApp, WithoutGtkLaunchTheExecLineRunsWithoutFieldCodes) {
  fakes_.add("fake-editor");
  EXPECT_EQ(open_app("fancy editor", quick()).text, "Fancy Editor açıldı.");
  ASSERT_TRUE(fakes_.wait_for_calls(1));
  EXPECT_EQ(fakes_.args_of("fake-editor"), (Args{{"--new-window", "--title=A $ B", "%done"}}));
}

TEST_F(LinuxOpenApp, FailingGtkLaunchFallsBackToTheExecLine) {
  fakes_.add("gtk-launch", "exit 1");
  fakes_.add("fake-flatpak");
  EXPECT_EQ(open_app("Spotify", quick()).text, "Spotify açıldı.");
  ASSERT_TRUE(fakes_.wait_for_calls(2));
  EXPECT_EQ(fakes_.args_of("fake-flatpak"), (Args{{"run", "com.spotify.Client"}}));
}

TEST_F(LinuxOpenApp, HiddenEntriesProgramsOnPathAndFailures) {
  fakes_.add("gtk-launch");
  fakes_.add("fake-secret");
  fakes_.add("htop");
  EXPECT_EQ(open_app("gizli araç", quick()).text, "'gizli araç' bulunamadı veya açılamadı.");
  EXPECT_EQ(open_app(" htop ", quick()).text, "htop açıldı.");
  ASSERT_TRUE(fakes_.wait_for_calls(1));
  EXPECT_EQ(fakes_.args_of("htop"), Args{{}});
  EXPECT_EQ(open_app("../bin/htop", quick()).text, "'../bin/htop' bulunamadı veya açılamadı.");
  EXPECT_EQ(fakes_.args_of("gtk-launch"), Args{});

  // Commands that end the machine or the session without any argument, and the administrator's
  // folder, are not application names.
  fakes_.add("reboot");
  fakes_.add("poweroff");
  const std::filesystem::path sbin = fakes_.dir().path() / "sbin";
  std::filesystem::create_directories(sbin);
  std::filesystem::copy_file(fakes_.bin() / "htop", sbin / "fdisk");
  ScopedEnv path{"PATH", fakes_.bin().string() + ":" + sbin.string()};
  for (const char* name : {"reboot", "Poweroff", "fdisk"}) {
    EXPECT_EQ(open_app(name, quick()).text, "'" + std::string(name) + "' bulunamadı veya açılamadı.");
  }
  EXPECT_EQ(fakes_.args_of("reboot"), Args{});
  EXPECT_EQ(fakes_.args_of("poweroff"), Args{});
  EXPECT_EQ(fakes_.args_of("htop").size(), 1u);  // the copy in sbin records itself as htop
}

TEST_F(LinuxOpenApp, AliasProgramWithoutAnEntry) {
  fakes_.add("xterm");  // "terminal" names xterm among its programs
  EXPECT_EQ(open_app("Terminal", quick()).text, "Terminal açıldı.");
  ASSERT_TRUE(fakes_.wait_for_calls(1));
}

TEST_F(LinuxOpenApp, TimeOutOfGtkLaunch) {
  fakes_.add("gtk-launch", "exec /bin/sleep 5");
  EXPECT_EQ(open_app("hesap makinesi", quick()).text, "'hesap makinesi' açılırken zaman aşımı.");
}

}  // namespace
}  // namespace ostrel
