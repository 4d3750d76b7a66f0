#include "platform/app_paths.h"
#include "platform/platform_name.h"

#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(PlatformName, OverrideAndNativeName) {
  testing::ScopedEnv env;
  env.unset("OSTREL_PLATFORM");
#if defined(__linux__)
  EXPECT_EQ(platform_name(), "Linux");
#endif
  EXPECT_FALSE(is_macos());
  env.set("OSTREL_PLATFORM", "Darwin");
  EXPECT_EQ(platform_name(), "Darwin");
  // The yes/no helpers follow the override too, so code for another platform's branch can be
  // exercised on this one.
  EXPECT_TRUE(is_macos());
  EXPECT_FALSE(is_windows());
  env.set("OSTREL_PLATFORM", "Windows");
  EXPECT_TRUE(is_windows());
  env.set("OSTREL_PLATFORM", "");  // empty counts as unset
  EXPECT_NE(platform_name(), "");
  EXPECT_FALSE(is_windows());
}

TEST(AppPaths, EnvironmentOverridesTheApplicationFolder) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.set("OSTREL_APP_DIR", temp.path().string());
  EXPECT_EQ(app_dir(), temp.path());
}

TEST(AppPaths, FindsTheFolderHoldingCoreAboveTheExecutable) {
  testing::ScopedEnv env;
  env.unset("OSTREL_APP_DIR");
  // Both sides are made canonical before comparing, since the same checkout may be spelled with
  // links or dot segments in one of them.
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "OSTREL_SOURCE_DIR is set by ctest";
  // The test binary lives in the build folder inside the checkout, whose root holds core/.
  EXPECT_EQ(fs::weakly_canonical(app_dir()), fs::weakly_canonical(source));
  EXPECT_TRUE(fs::is_directory(app_dir() / "core"));
}

TEST(AppPaths, DataFolderFollowsAppdata) {
  testing::TempDir app;
  testing::TempDir appdata;
  testing::ScopedEnv env;
  env.set("OSTREL_APP_DIR", app.path().string());
  env.set("APPDATA", appdata.path().string());
  EXPECT_EQ(data_dir(), appdata.path() / "OstrelAssistant");
  env.unset("APPDATA");
  EXPECT_EQ(data_dir(), app.path() / "OstrelAssistant");
  // Falls back exactly as the unset case does.
  env.set("APPDATA", "");  // an empty value would put the data under the working directory
  EXPECT_EQ(data_dir(), app.path() / "OstrelAssistant");
}

// An installed program's application folder is shared by every user: the per-user data goes to
// the user's data home, whatever the folder's permissions.
TEST(AppPaths, InstalledProgramsKeepUserDataInTheDataHome) {
  testing::TempDir temp;
  testing::ScopedEnv env;
  // A value inherited here would take precedence and hide the rules under test.
  env.unset("APPDATA");
  env.set("HOME", (temp.path() / "home").string());
  const fs::path installed = temp.path() / "usr" / "share" / "ostrel";
  // The test creates this folder itself and can write to it, so the data home in the first rows
  // comes from where the folder lies, not from a failed write check.
  fs::create_directories(installed / "core");

  // The second row is the same folder with a trailing separator, which leaves an empty last path
  // component and must not change the answer. A relative XDG_DATA_HOME is ignored, as if unset,
  // and the default under HOME is used.
  const struct {
    fs::path app;
    const char* xdg;  // nullptr: unset
    fs::path expected;
  } cases[] = {
      {installed, nullptr, temp.path() / "home" / ".local" / "share" / "OstrelAssistant"},
      {installed / "", nullptr, temp.path() / "home" / ".local" / "share" / "OstrelAssistant"},
      {installed, "/srv/xdg-data", fs::path("/srv/xdg-data") / "OstrelAssistant"},
      {installed, "relative/data", temp.path() / "home" / ".local" / "share" / "OstrelAssistant"},
      {temp.path() / "OSTREL.app" / "Contents" / "Resources", "/srv/xdg-data",
       fs::path("/srv/xdg-data") / "OstrelAssistant"},
      // A checkout or portable folder keeps its data beside it, as before.
      {temp.path() / "checkout", "/srv/xdg-data", temp.path() / "checkout" / "OstrelAssistant"},
  };
  fs::create_directories(temp.path() / "checkout" / "core");
  for (const auto& c : cases) {
    env.set("OSTREL_APP_DIR", c.app.string());
    if (c.xdg) {
      env.set("XDG_DATA_HOME", c.xdg);
    } else {
      // Clears a value from the previous row or from the shell that started the tests.
      env.unset("XDG_DATA_HOME");
    }
    EXPECT_EQ(data_dir(), c.expected) << c.app << " " << (c.xdg ? c.xdg : "-");
  }
}

TEST(AppPaths, AFolderTheUserCannotWriteSendsTheDataHome) {
  // Permission bits do not stop root, so the folder would still count as writable.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write to any folder";
  testing::TempDir temp;
  testing::ScopedEnv env;
  env.unset("APPDATA");
  env.set("XDG_DATA_HOME", (temp.path() / "data").string());
  const fs::path portable = temp.path() / "portable";
  fs::create_directories(portable / "core");
  env.set("OSTREL_APP_DIR", portable.string());
  // The same folder is asked about before and after the change, so the lost write permission alone
  // explains the different answer.
  EXPECT_EQ(data_dir(), portable / "OstrelAssistant");
  fs::permissions(portable, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(data_dir(), temp.path() / "data" / "OstrelAssistant");
  // Removing core from inside this folder needs write permission on it, so the bit is put back
  // before temp goes out of scope.
  fs::permissions(portable, fs::perms::owner_write, fs::perm_options::add);
}

// The test the file tools and the store guard decide by: a sibling sharing a prefix is outside.
TEST(AppPaths, WithinComparesWholeParts) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  } const cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c.txt", "/a/b", true}, {"/a/b/c", "/a/b/", true}, {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/x/b/c", "/a/b", false},    {"a/b/c", "/a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace ostrel
