// The stored files on Windows: a write replaces the file whole (MoveFileEx over the old one),
// leaves no temporary behind, and a reader holding the file open only delays it; folders and
// unreadable files are not read.
#include "platform/json_file.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WindowsJsonFile, WritesReplaceTheFileWholeAndLeaveNothingBehind) {
  testing::TempDir temp;
  const fs::path target = temp / "config" / "settings.json";
  write_json_file(target, ordered_json::parse(R"({"b": 1, "a": "ğüş"})"), 2);
  EXPECT_EQ(read_text(target), "{\n  \"b\": 1,\n  \"a\": \"ğüş\"\n}");
  write_json_file(target, ordered_json::parse(R"({"c": 2})"), 2);
  EXPECT_EQ(read_json_file(target), std::optional<ordered_json>(ordered_json::parse(R"({"c": 2})")));
  EXPECT_EQ(entries_in(target.parent_path()), 1u) << "a temporary file was left beside the target";
}

// A reader that shares the file for reading only (as the C runtime opens it) blocks the
// replacement for a moment; the write waits for it instead of failing at once.
TEST(WindowsJsonFile, AReaderHoldingTheFileDelaysTheReplacement) {
  testing::TempDir temp;
  const fs::path target = temp / "memory.json";
  write_json_file(target, ordered_json::parse(R"({"v": 1})"), 2);
  HANDLE reader = CreateFileW(target.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::thread closer([reader] {
    Sleep(100);
    CloseHandle(reader);
  });
  write_json_file(target, ordered_json::parse(R"({"v": 2})"), 2);
  closer.join();
  EXPECT_EQ(read_json_file(target), std::optional<ordered_json>(ordered_json::parse(R"({"v": 2})")));
  EXPECT_EQ(entries_in(temp.path()), 1u);
}

TEST(WindowsJsonFile, OnlyRegularReadableFilesAreRead) {
  testing::TempDir temp;
  fs::create_directories(temp / "folder.json");
  EXPECT_FALSE(read_json_file(temp / "folder.json").has_value());
  EXPECT_FALSE(read_json_file(temp / "missing.json").has_value());
  testing::write_text(temp / "broken.json", "{\"a\": ");
  EXPECT_FALSE(read_json_file(temp / "broken.json").has_value());
  // What would be lost is kept aside, with its content.
  const std::optional<fs::path> kept = keep_unreadable_copy(temp / "broken.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(read_text(*kept), "{\"a\": ");
  EXPECT_EQ(kept->filename().string().find(':'), std::string::npos) << "no colon in a Windows file name";
}

}  // namespace
}  // namespace ostrel
