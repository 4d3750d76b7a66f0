/*
 * Builds a throwaway folder tree, points the environment at it and undoes both when the test ends.
 * SetUp notes the old value of a variable before changing it; TearDown restores from those notes
 * and then deletes the tree, so a derived fixture that overrides either must call it as well. The
 * environment belongs to the whole process, so two such tests must not run at once on threads of
 * one process.
 */
#pragma once
// Test fixture: a fresh application folder and per-user data folder for each test, through
// OSTREL_APP_DIR and APPDATA, removed afterwards. Tests of one binary may run in parallel
// processes (ctest -j), each with its own folders.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace ostrel::testing {

class TempAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-dispatch-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Resolves links in the temporary path, so that it compares equal to paths resolved elsewhere.
    base_ = std::filesystem::canonical(pattern);
    app_ = base_ / "app";
    appdata_ = base_ / "appdata";
    outside_ = base_ / "outside";
    for (const auto& dir : {app_, appdata_, outside_}) std::filesystem::create_directories(dir);
    remember("OSTREL_APP_DIR");
    remember("APPDATA");
    remember("OSTREL_PLATFORM");
    // SetUp leaves PATH alone; it is noted so that a test may change it.
    remember("PATH");
    setenv("OSTREL_APP_DIR", app_.c_str(), 1);
    setenv("APPDATA", appdata_.c_str(), 1);
    setenv("OSTREL_PLATFORM", "Linux", 1);
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path base_, app_, appdata_, outside_;

 private:
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace ostrel::testing
