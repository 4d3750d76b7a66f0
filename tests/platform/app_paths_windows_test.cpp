// Where the program finds its shipped data and keeps the user's, on Windows: the roaming
// application data folder (APPDATA), else beside a portable copy, else the profile.
#include "platform/app_paths.h"
#include "platform/platform_name.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(WindowsAppPaths, PlatformNameIsWindowsUnlessOverridden) {
  testing::ScopedEnv env;
  env.unset("OSTREL_PLATFORM");
  EXPECT_EQ(platform_name(), "Windows");
  EXPECT_TRUE(is_windows());
  EXPECT_FALSE(is_macos());
  env.set("OSTREL_PLATFORM", "Darwin");
  EXPECT_TRUE(is_macos());
  EXPECT_FALSE(is_windows());
}

// The program's folder comes from GetModuleFileNameW: the test binary lives in the build
// folder inside the checkout, whose root holds core/.
TEST(WindowsAppPaths, FindsTheCheckoutAboveTheProgram) {
  testing::ScopedEnv env;
  env.unset("OSTREL_APP_DIR");
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(fs::equivalent(app_dir(), fs::path(source))) << app_dir();
  EXPECT_TRUE(fs::is_directory(app_dir() / "core"));
}

TEST(WindowsAppPaths, DataFolderFollowsAppdata) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  const fs::path portable = temp / "portable";
  const fs::path installed = temp / "Program Files" / "share" / "ostrel";
  fs::create_directories(portable / "core");
  fs::create_directories(installed / "core");
  fs::create_directories(temp / "profile");
  const fs::path appdata = temp / "AppData" / "Roaming";

  const struct {
    const char* what;
    fs::path app;
    bool with_appdata;
    fs::path expected;
  } cases[] = {
      {"APPDATA set", portable, true, appdata / "OstrelAssistant"},
      {"installed, APPDATA set", installed, true, appdata / "OstrelAssistant"},
      {"portable copy without APPDATA", portable, false, portable / "OstrelAssistant"},
      {"installed without APPDATA", installed, false, temp / "profile" / ".local" / "share" / "OstrelAssistant"},
  };
  for (const auto& c : cases) {
    env.set("OSTREL_APP_DIR", c.app.string());
    env.unset("HOME");
    env.unset("XDG_DATA_HOME");
    env.set("USERPROFILE", (temp / "profile").string());
    if (c.with_appdata) {
      env.set("APPDATA", appdata.string());
    } else {
      env.unset("APPDATA");
    }
    EXPECT_EQ(data_dir(), c.expected) << c.what;
  }
}

// A Turkish user name in the profile path: the system keeps variables in UTF-16, and the folder
// must come out of them whole, not through the narrow ANSI code page (where "ı" and "Ş" may
// have no place at all).
TEST(WindowsAppPaths, NonAsciiFolderNamesSurvive) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.unset("APPDATA");  // restored at the end
  env.unset("OSTREL_APP_DIR");
  const fs::path appdata = temp.path() / L"Kullan\u0131c\u0131lar" / L"\u015E\u00FCkr\u00FC";
  fs::create_directories(appdata);
  ASSERT_EQ(_wputenv_s(L"APPDATA", appdata.wstring().c_str()), 0);
  EXPECT_EQ(data_dir().wstring(), (appdata / "OstrelAssistant").wstring());

  const fs::path app = temp.path() / L"Program\u0131m";
  fs::create_directories(app / "core");
  ASSERT_EQ(_wputenv_s(L"OSTREL_APP_DIR", app.wstring().c_str()), 0);
  EXPECT_EQ(app_dir().wstring(), app.wstring());
}

}  // namespace
}  // namespace ostrel
