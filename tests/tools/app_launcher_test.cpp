// open_app on each system's road, with fake launchers on PATH that record their arguments,
// fixture trees of Windows program folders and of Linux desktop entries.
#include "tools/app_launcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "fake_commands.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCommands;
using testing::ScopedEnv;
using testing::TempDir;
using Args = std::vector<std::vector<std::string>>;

// Cuts the launcher timeout to 300 ms and leaves the other settings at their defaults. Fakes that
// sleep for 5 seconds then run into the timeout without holding up the suite, while a fake meant
// to succeed has to answer within those 300 ms.
OpenAppSettings quick() {
  OpenAppSettings settings;
  settings.launcher_timeout = 300ms;
  return settings;
}

class MacOpenApp : public ::testing::Test {
 protected:
  // Makes open_app take the macOS road whatever system the tests run on.
  ScopedEnv platform_{"OSTREL_PLATFORM", "Darwin"};
  FakeCommands fakes_;
};

TEST_F(MacOpenApp, AliasesAndTheSecondAttemptNameTheRightApplication) {
  struct Case {
    const char* spoken;
    const char* open_answer;  // shell text of the fake `open`
    const char* result;
    // The expected runs of `open` in order, each without the program name; an empty list means
    // `open` must not start at all.
    Args calls;
  };
  // "Takvim" is first tried as `open -a Calendar`, and success reports the application's name,
  // Calendar. If that fails, plain `open Calendar` follows, and success there reports the spoken
  // name instead. A timeout ends the attempts after the first call, and a name with a line break
  // is refused before any call. Shell syntax in a name has to arrive as one unchanged argument.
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
    // Fresh fakes for each case, so the recorded calls start empty and comparing the whole list
    // also proves that no extra attempt was made.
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
  // Only points the three variables into the temporary tree; each test puts the program files it
  // needs there through program() or dir().write().
  WindowsOpenApp()
      : program_files_("ProgramFiles", (fakes_.dir().path() / "pf").string()),
        program_files_x86_("ProgramFiles(x86)", (fakes_.dir().path() / "pf86").string()),
        profile_("USERPROFILE", (fakes_.dir().path() / "home").string()) {}

  // Creates a runnable script at a path inside the fixture tree and returns that path. When
  // started, the script appends its own path, a NUL, the byte \036 and a newline to calls.log, so
  // that calls() lists it like a fake on PATH, with the path as its single argv entry.
  fs::path program(const std::string& relative) {
    return fakes_.dir().command(
        relative, "printf '%s\\0\\036\\n' \"$0\" >> '" + (fakes_.dir().path() / "calls.log").string() + "'");
  }

  ScopedEnv platform_{"OSTREL_PLATFORM", "Windows"};
  // Must stay declared above the three folder variables: members are initialised in declaration
  // order, and their values are built from fakes_.dir().
  FakeCommands fakes_;
  ScopedEnv program_files_;
  ScopedEnv program_files_x86_;
  ScopedEnv profile_;
};

TEST_F(WindowsOpenApp, StartThroughCmdWithTheAliasedProgramName) {
  fakes_.add("cmd");
  EXPECT_EQ(open_app("Microsoft Word", quick()).text, "winword açıldı.");
  EXPECT_EQ(open_app("Figma", quick()).text, "Figma açıldı.");
  // The empty argument fills the window title that `start` takes from a first quoted argument;
  // without it, a quoted program name could be read as the title.
  EXPECT_EQ(fakes_.args_of("cmd"), (Args{{"/c", "start", "", "winword"}, {"/c", "start", "", "Figma"}}));
}

TEST_F(WindowsOpenApp, ChainFallsThroughToThePathThenTheProgramFolders) {
  // cmd fails throughout this test, so each name has to be settled by a later step of the chain.
  fakes_.add("cmd", "echo 'Windows cannot find zed' >&2; exit 1");
  fakes_.add("wt");  // terminal -> wt, on the search path
  EXPECT_EQ(open_app("terminal", quick()).text, "wt açıldı (PATH üzerinden).");
  // A program started from PATH may record itself only after open_app has returned, so the log is
  // awaited before it is read. The two calls are the failed cmd and wt.
  ASSERT_TRUE(fakes_.wait_for_calls(2));
  // One call without arguments; Args{} would mean no call.
  EXPECT_EQ(fakes_.args_of("wt"), Args{{}});

  // The file name zed-launcher.exe does not contain "Zed Editor"; the match comes from the folder
  // above it. The readme beside it matches the same way but is no program, so it must not be
  // chosen.
  const fs::path tool = program("pf/Zed Editor/bin/zed-launcher.exe");
  fakes_.dir().write("pf/Zed Editor/readme.txt", "");
  EXPECT_EQ(open_app("Zed Editor", quick()).text, "Zed Editor açıldı (" + tool.string() + ").");
  ASSERT_TRUE(fakes_.wait_for_calls(5));
  EXPECT_EQ(fakes_.calls().back().argv, std::vector<std::string>{tool.string()});

  // With no candidate left, the failure message carries what cmd wrote to stderr. The fake prints
  // the same text for every name, hence "zed" here.
  EXPECT_EQ(open_app("nothing-like-it", quick()).text,
            "'nothing-like-it' bulunamadı veya açılamadı. (stderr: Windows cannot find zed)");
}

TEST_F(WindowsOpenApp, CandidateThatCannotStartIsPassedOver) {
  fakes_.add("cmd", "exit 1");
  fakes_.dir().write("pf/Paint/paint-a.exe", "not a program");  // not executable here
  // Sorts after paint-a.exe, so it is reached only once the failed start of the first candidate
  // has been passed over.
  const fs::path second = program("pf/Paint/paint-b.exe");
  EXPECT_EQ(open_app("paint", quick()).text, "paint açıldı (" + second.string() + ").");
}

TEST_F(WindowsOpenApp, ShortcutCandidatesOpenThroughTheirAssociation) {
  // `$4` is the target in `/c start "" target`. The first call, with the spoken name, therefore
  // fails, and only the later call with the .lnk path succeeds.
  fakes_.add("cmd", R"(case "$4" in *.lnk) exit 0;; esac; exit 1)");
  const fs::path shortcut = fakes_.dir().write("pf/Shortcut App/app.lnk", "");
  EXPECT_EQ(open_app("Shortcut App", quick()).text, "Shortcut App açıldı (" + shortcut.string() + ").");
  EXPECT_EQ(fakes_.args_of("cmd").back(), (std::vector<std::string>{"/c", "start", "", shortcut.string()}));
}

TEST_F(WindowsOpenApp, NamesHoldingCmdSyntaxNeverReachCmdAsCommands) {
  fakes_.add("cmd", "exit 1");
  // Each name holds something cmd interprets: & chains commands, | pipes, > redirects, %PATH%
  // expands and quotes change how the rest is split.
  for (const std::string name : {"calc & del /q C:\\x", "a|b", "x > y", "%PATH%", "\"quoted\""}) {
    SCOPED_TRACE(name);
    open_app(name, quick()).text;
    // The fake keeps its calls for the whole test, so each round also checks those made for
    // earlier names.
    for (const auto& args : fakes_.args_of("cmd")) EXPECT_NE(args.back(), name);
  }
}

TEST_F(WindowsOpenApp, TimeOutOfCmd) {
  fakes_.add("cmd", "exec /bin/sleep 5");
  // A timeout gets its own message, distinct from the one for a program that was not found.
  EXPECT_EQ(open_app("notepad", quick()).text, "'notepad' açılırken zaman aşımı.");
}

// Folder a gives 5 candidates and folder b another 8, which makes 13, so neither folder c nor
// root2 adds anything. The upper-case hint also shows that letter case is ignored.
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
  // The hint may match anywhere from the root folder's own name down. "slack" finds helper.cmd
  // through its folder, "App" finds run.appref-ms through its extension, and "program" matches
  // "Program Files" and so returns every launchable file. The .dll and .txt files never qualify.
  // Results are sorted by folder, then by file, not by the order of writing.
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
    // The second root does not exist and must simply add nothing.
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
    // Name[tr] is the name open_app reports, even when the user says the English one.
    entry("sys-data/applications/org.gnome.Calculator.desktop",
          "Name=Calculator\nName[tr]=Hesap Makinesi\nExec=gnome-calculator\n");
    entry("sys-data/applications/org.example.Notes.desktop",
          "Name=Notes\nName[tr]=Not Defteri\nGenericName=Note Taker\nKeywords=memo;jot;\nExec=fake-notes %U\n");
    // After C++ unescaping the file holds `\\$` inside the quotes. The desktop file's string rules
    // turn that into `\$`, and the Exec quoting rules into `$`, giving the single argument
    // `--title=A $ B`. %U disappears and %%done becomes %done. The subfolder becomes part of the
    // id: vendor-editor.
    entry("sys-data/applications/vendor/editor.desktop",
          "Name=Fancy Editor\nExec=fake-editor --new-window %U \"--title=A \\\\$ B\" %%done\n");
    entry("sys-data/applications/secret.desktop", "Name=Gizli Araç\nNoDisplay=true\nExec=fake-secret\n");
    entry("home-data/flatpak/exports/share/applications/com.spotify.Client.desktop",
          "Name=Spotify\nExec=fake-flatpak run com.spotify.Client\n");
  }

  // Puts the keys between a comment line and a second group with its own Name. A reader that did
  // not stop at the end of [Desktop Entry] would report "Other".
  void entry(const std::string& relative, const std::string& keys) {
    fakes_.dir().write(relative,
                       "# fixture\n[Desktop Entry]\nType=Application\n" + keys + "\n[Desktop Action x]\nName=Other\n");
  }

  ScopedEnv platform_{"OSTREL_PLATFORM", "Linux"};
  // Declared before the two data folder variables because their values use its folder.
  FakeCommands fakes_;
  ScopedEnv data_home_;
  ScopedEnv data_dirs_;
};

// The entry's Exec line runs (field codes removed); a program that ends at once with status 0
// (it handed the request to its running instance) counts as started.
TEST_F(LinuxOpenApp, TheMatchingEntryStarts) {
  for (const char* program : {"gnome-calculator", "fake-notes", "fake-editor", "fake-flatpak"}) fakes_.add(program);
  struct Case {
    const char* spoken;
    const char* program;
    const char* result;
  };
  // Between them the cases match by translated name, plain name, generic name, keyword and id.
  // "NOT DEFTERİ" needs the Turkish İ lowered to i.
  const std::vector<Case> cases = {
      {"hesap makinesi", "gnome-calculator", "Hesap Makinesi açıldı."},
      {"calculator", "gnome-calculator", "Hesap Makinesi açıldı."},
      {"NOT DEFTERİ", "fake-notes", "Not Defteri açıldı."},
      {"notes", "fake-notes", "Not Defteri açıldı."},
      {"note taker", "fake-notes", "Not Defteri açıldı."},
      {"Jot", "fake-notes", "Not Defteri açıldı."},
      {"vendor-editor", "fake-editor", "Fancy Editor açıldı."},
      {"spotify", "fake-flatpak", "Spotify açıldı."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    // Several cases share one program, so each is checked by the growth of its call count, exactly
    // one per open_app.
    const std::size_t before = fakes_.args_of(c.program).size();
    EXPECT_EQ(open_app(c.spoken, quick()).text, c.result);
    EXPECT_EQ(fakes_.args_of(c.program).size(), before + 1);
  }
  EXPECT_EQ(fakes_.args_of("fake-editor").back(), (std::vector<std::string>{"--new-window", "--title=A $ B", "%done"}));
  EXPECT_EQ(fakes_.args_of("fake-flatpak").back(), (std::vector<std::string>{"run", "com.spotify.Client"}));
}

// The everyday names a user says map to the desktop's standard ids, or else to the entry that
// carries the standard categories, so they work whichever desktop is installed.
TEST_F(LinuxOpenApp, EverydayNamesFindTheDesktopsOwnPrograms) {
  // Has no Categories line, so "ayarlar" can reach it only through its id.
  entry("sys-data/applications/xfce-settings-manager.desktop", "Name=Settings Manager\nExec=fake-settings\n");
  entry("sys-data/applications/org.example.Writer.desktop",
        "Name=Writer\nCategories=Utility;TextEditor;\nExec=fake-writer %F\n");
  entry("sys-data/applications/org.example.Browse.desktop",
        "Name=Browse\nCategories=System;FileManager;\nExec=fake-browse\n");
  entry("sys-data/applications/org.example.Shell.desktop",
        "Name=Shell\nCategories=System;TerminalEmulator;\nExec=fake-shell\n");
  entry("sys-data/applications/org.example.Web.desktop", "Name=Web\nCategories=Network;WebBrowser;\nExec=fake-web\n");
  entry("sys-data/applications/org.example.Tunes.desktop",
        "Name=Tunes\nCategories=AudioVideo;Audio;Player;\nExec=fake-tunes\n");
  // Shares AudioVideo and Audio with Tunes but lacks Player, which is what must decide "müzik".
  entry("sys-data/applications/org.example.Mixer.desktop",
        "Name=Mixer\nCategories=AudioVideo;Audio;\nExec=fake-mixer\n");
  entry("sys-data/applications/org.example.Dates.desktop",
        "Name=Dates\nCategories=Office;Calendar;\nExec=fake-dates\n");
  for (const char* program : {"fake-settings", "fake-writer", "fake-browse", "fake-shell", "fake-web", "fake-tunes",
                              "fake-dates", "fake-notes"})
    fakes_.add(program);
  struct Case {
    const char* spoken;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"metin düzenleyici", "Writer açıldı."},
      {"Metin Düzenleyici", "Writer açıldı."},
      {"dosyalar", "Browse açıldı."},
      {"terminal", "Shell açıldı."},
      {"tarayıcı", "Web açıldı."},
      {"TARAYICI", "Web açıldı."},
      {"müzik", "Tunes açıldı."},
      {"takvim", "Dates açıldı."},
      {"ayarlar", "Settings Manager açıldı."},
      {"not defteri", "Not Defteri açıldı."},
      {"hesap makinesi", "'hesap makinesi' bulunamadı veya açılamadı."},  // gnome-calculator is missing
  };
  for (const Case& c : cases) EXPECT_EQ(open_app(c.spoken, quick()).text, c.result) << c.spoken;
  EXPECT_EQ(fakes_.args_of("fake-mixer"), Args{});
}

// Only desktop entries open: programs on the search path that have none ("yes", "sh", "kill")
// are not applications, nor are hidden entries.
TEST_F(LinuxOpenApp, ProgramsWithoutAnEntryAreNotFound) {
  // These are runnable on PATH, so a wrong start would show up in the recorded calls. fake-secret
  // is the program of the NoDisplay entry.
  for (const char* name : {"yes", "sh", "kill", "htop", "Xvfb", "xterm", "reboot", "fake-secret"}) fakes_.add(name);
  for (const char* name : {"yes", "sh", "kill", " htop ", "Xvfb", "Terminal", "reboot", "gizli araç", "../bin/htop"}) {
    const ToolResult result = open_app(name, quick());
    // The message quotes the name as it was given, including the spaces around " htop ".
    EXPECT_EQ(result.text, "'" + std::string(name) + "' bulunamadı veya açılamadı.") << name;
    EXPECT_TRUE(result.is(ToolOutcome::failed)) << name;
  }
  EXPECT_EQ(fakes_.calls(), std::vector<testing::RecordedCall>{});
}

// A start is done only when the program still runs after the watch or handed over with status
// 0: one that ends at once with an error was not opened.
TEST_F(LinuxOpenApp, AProgramThatEndsAtOnceWithAnErrorWasNotOpened) {
  fakes_.add("gnome-calculator", "echo 'cannot open display' >&2; exit 1");
  const ToolResult ended = open_app("hesap makinesi", quick());
  EXPECT_EQ(ended.text, "'hesap makinesi' bulunamadı veya açılamadı.");
  EXPECT_TRUE(ended.is(ToolOutcome::failed));
  const fs::path pid_file = fakes_.dir().path() / "notes.pid";
  // exec keeps the shell's process id, so the number written to the file is that of the sleep,
  // which outlasts the 300 ms watch by far.
  fakes_.add("fake-notes", "echo $$ > '" + pid_file.string() + "'; exec /bin/sleep 30");
  EXPECT_EQ(open_app("not defteri", quick()).text, "Not Defteri açıldı.");
  const long pid = std::stol(testing::read_text(pid_file));
  // Signal 0 delivers nothing and only tests that the process exists. The SIGKILL after it keeps
  // the sleep from outliving the test.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the program was reported open but is not running";
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// Entries that need a terminal go through gtk-launch, whose status tells whether it launched them.
TEST_F(LinuxOpenApp, TerminalEntriesGoThroughGtkLaunch) {
  entry("sys-data/applications/htop.desktop", "Name=Htop\nTerminal=true\nExec=htop\n");
  fakes_.add("gtk-launch");
  EXPECT_EQ(open_app("htop", quick()).text, "Htop açıldı.");
  // gtk-launch receives the entry's id without ".desktop", not its Exec line.
  EXPECT_EQ(fakes_.args_of("gtk-launch"), (Args{{"htop"}}));
  fakes_.add("gtk-launch", "exit 1");
  EXPECT_EQ(open_app("htop", quick()).text, "'htop' bulunamadı veya açılamadı.");
  // Still running when the time is up counts as a timeout here, whereas a directly started program
  // in that state counts as open: gtk-launch is expected to end and report a status.
  fakes_.add("gtk-launch", "exec /bin/sleep 5");
  EXPECT_EQ(open_app("htop", quick()).text, "'htop' açılırken zaman aşımı.");
}

}  // namespace
}  // namespace ostrel
