#include "platform/app_paths.h"
#include "platform/platform_name.h"

#include <cstdlib>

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
  env.set("APPDATA", "");  // an empty value would put the data under the working directory
  EXPECT_EQ(data_dir(), app.path() / "OstrelAssistant");
}

}  // namespace
}  // namespace ostrel
