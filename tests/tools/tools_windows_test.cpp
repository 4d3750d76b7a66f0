// The tools' Windows roads under Wine, with real files and programs: the program folders
// open_app searches (also for a Turkish user name), its candidates and their start, and
// shell_run through cmd in the sandbox.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "tools/app_launcher.h"
#include "tools/shell_runner.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(OSTREL_TEST_PROCESS_HELPER).make_preferred();

void touch(const fs::path& path) { testing::write_text(path, "x"); }

// The per-user program folders come from the profile: a user named "Şükrü" (outside the ANSI
// code page of a Western system, and ı outside every one but Turkish) keeps them.
TEST(WindowsOpenApp, SearchRootsFollowTheProfileWithATurkishName) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.unset("USERPROFILE");  // restored at the end
  env.set("ProgramFiles", (temp / "PF").string());
  env.set("ProgramFiles(x86)", (temp / "PF86").string());
  const fs::path profile = temp.path() / L"\u015E\u00FCkr\u00FC Y\u0131lmaz";
  ASSERT_EQ(_wputenv_s(L"USERPROFILE", profile.wstring().c_str()), 0);
  const std::vector<fs::path> roots = windows_search_roots();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0], temp / "PF");
  EXPECT_EQ(roots[1], temp / "PF86");
  EXPECT_EQ(roots[2].wstring(), (profile / "AppData" / "Local" / "Programs").wstring());
  EXPECT_EQ(roots[3].wstring(), (profile / "AppData" / "Local" / "Microsoft" / "WindowsApps").wstring());
}

TEST(WindowsOpenApp, CandidatesAreLaunchableFilesByNameOrFolder) {
  testing::TempDir temp;
  const fs::path first = temp / "first";
  const fs::path second = temp / "second";
  touch(first / "Notes" / "notes.exe");
  touch(first / "Notes" / "readme.txt");  // not launchable
  touch(first / "Notes" / "helper.dll");
  touch(first / "Tools" / "Notes Viewer.lnk");
  touch(first / "Tools" / "other.exe");
  touch(second / "notes-cli.CMD");  // endings are compared without case
  const std::vector<fs::path> found = find_windows_executable("Notes", {first, temp / "missing", second});
  const std::vector<fs::path> expected = {first / "Notes" / "notes.exe", first / "Tools" / "Notes Viewer.lnk",
                                          second / "notes-cli.CMD"};
  EXPECT_EQ(found, expected);
}

// With no launcher that knows the name, a program found in the program folders is started.
TEST(WindowsOpenApp, AProgramInTheProgramFoldersIsStarted) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  const fs::path program = temp / "PF" / "Ostrel Probe" / "ostrelprobe.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(PROBE, program);
  env.set("ProgramFiles", (temp / "PF").string());
  env.set("ProgramFiles(x86)", (temp / "none").string());
  env.set("USERPROFILE", (temp / "profile").string());
  OpenAppSettings settings;
  settings.launcher_timeout = std::chrono::seconds(10);
  const std::string answer = open_app("ostrelprobe", settings);
  EXPECT_NE(answer.find("açıldı"), std::string::npos) << answer;
  EXPECT_NE(answer.find("ostrelprobe"), std::string::npos) << answer;

  const std::string missing = open_app("ostrel-no-such-app-anywhere", settings);
  EXPECT_NE(missing.find("bulunamadı"), std::string::npos) << missing;
}

TEST(WindowsShellRun, CommandsRunThroughCmdInTheSandbox) {
  EXPECT_EQ(shell_run("echo merhaba"), "merhaba");
  const std::string failed = shell_run("exit /b 3");
  EXPECT_NE(failed.find("başarısız"), std::string::npos) << failed;
  EXPECT_NE(failed.find('3'), std::string::npos) << failed;
  // The Windows deletions are refused before anything runs.
  EXPECT_NE(shell_run("del /q C:\\important.txt").find("engellendi"), std::string::npos);
  const std::string slow = shell_run("for /l %i in (0,0,1) do @rem", std::chrono::milliseconds(1500));
  EXPECT_NE(slow.find("zaman aşımı"), std::string::npos) << slow;
}

}  // namespace
}  // namespace ostrel
