#include "platform/json_file.h"

#include <atomic>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadJsonFile, MissingInvalidOrValid) {
  TempDir temp;
  EXPECT_FALSE(read_json_file(temp / "missing.json").has_value());
  write_text(temp / "broken.json", "{\"a\": ");
  EXPECT_FALSE(read_json_file(temp / "broken.json").has_value());
  write_text(temp / "empty.json", "");
  EXPECT_FALSE(read_json_file(temp / "empty.json").has_value());
  EXPECT_FALSE(read_json_file(temp.path()).has_value());  // a folder
  write_text(temp / "bad-utf8.json", "{\"a\": \"\xff\"}");
  EXPECT_FALSE(read_json_file(temp / "bad-utf8.json").has_value());

  write_text(temp / "good.json", "{\"z\": 1, \"a\": {\"y\": \"ç\", \"b\": null}}");
  auto document = read_json_file(temp / "good.json");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->begin().key(), "z");  // stored order kept
  EXPECT_EQ((*document)["a"].begin().key(), "y");
  EXPECT_EQ((*document)["a"]["y"], "ç");
}

TEST(ReadJsonFile, BigObjectsKeepOrderAndDuplicateNamesSettleLikeOtherReaders) {
  TempDir temp;
  // Duplicate names: the last value wins, in the place where the name first appeared.
  write_text(temp / "dup.json", R"({"a": 1, "b": {"x": [1, {"y": 2, "y": 3}]}, "a": 4, "c": null})");
  auto small = read_json_file(temp / "dup.json");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(dump_json(*small, -1), R"({"a":4,"b":{"x":[1,{"y":3}]},"c":null})");

  std::string big = "{";
  for (int i = 0; i < 5000; ++i) big += "\"k" + std::to_string(4999 - i) + "\": {\"value\": " + std::to_string(i) + "}, ";
  big += "\"k17\": \"again\"}";
  write_text(temp / "big.json", big);
  auto document = read_json_file(temp / "big.json");
  ASSERT_TRUE(document.has_value());
  ASSERT_EQ(document->size(), 5000u);
  EXPECT_EQ(document->begin().key(), "k4999");
  EXPECT_EQ((*document)["k17"], "again");
  EXPECT_EQ(std::prev(document->end()).key(), "k0");
  EXPECT_EQ((*document)["k0"]["value"], 4999);
  // What the standard parser makes of the same text, apart from the duplicate.
  EXPECT_EQ((*document)["k4998"], ordered_json::parse(big)["k4998"]);
}

TEST(DumpJson, IndentSeparatorsUnescapedNoFinalNewline) {
  ordered_json document = ordered_json::parse(R"({"voice": "Charon", "ad": "Çağrı", "list": [1, 2.5], "empty": {}, "n": null})");
  EXPECT_EQ(dump_json(document, 4),
            "{\n"
            "    \"voice\": \"Charon\",\n"
            "    \"ad\": \"Çağrı\",\n"
            "    \"list\": [\n"
            "        1,\n"
            "        2.5\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"n\": null\n"
            "}");
  EXPECT_EQ(dump_json(ordered_json::parse(R"({"a": {"b": "\"q\""}})"), 2), "{\n  \"a\": {\n    \"b\": \"\\\"q\\\"\"\n  }\n}");
}

TEST(WriteJsonFile, CreatesFoldersAndReplacesContent) {
  TempDir temp;
  fs::path target = temp / "deep/er/file.json";
  write_json_file(target, ordered_json{{"a", 1}}, 2);
  EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}");
  write_json_file(target, ordered_json{{"b", "ğ"}}, 2);
  EXPECT_EQ(read_text(target), "{\n  \"b\": \"ğ\"\n}");
  EXPECT_EQ(folder_entries(target.parent_path()), std::vector<std::string>{"file.json"});  // no temporary left
}

TEST(WriteJsonFile, KeepsPermissionsOrMakesTheFilePrivate) {
  TempDir temp;
  fs::path target = temp / "file.json";
  write_text(target, "{}");
  ::chmod(target.c_str(), 0640);
  write_json_file(target, ordered_json{{"a", 1}}, 2);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  fs::path secret = temp / "secret.json";
  write_file_atomically(secret, "{}", /*owner_only=*/true);
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A full disk while writing: the file size limit makes write() fail half-way with EFBIG. The old
// file must survive unchanged and no temporary file may be left behind.
TEST(WriteJsonFile, FailedWriteLeavesTheOldFileIntact) {
  TempDir temp;
  fs::path target = temp / "memory.json";
  const std::string old_content = "{\n  \"old\": true\n}";
  write_text(target, old_content);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ordered_json big = ordered_json::object();
    big["text"] = std::string(100000, 'x');
    int code = 2;
    try {
      write_json_file(target, big, 2);
      code = 0;  // must not happen
    } catch (const std::runtime_error& error) {
      code = std::string(error.what()).find(target.string()) != std::string::npos ? 1 : 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: write succeeded, 3: message lacks the path";
  EXPECT_EQ(read_text(target), old_content);
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"memory.json"});
}

TEST(WriteJsonFile, FailedRenameLeavesTheTargetAndNoTemporary) {
  TempDir temp;
  fs::path target = temp / "taken";
  fs::create_directories(target);
  write_text(target / "inside.txt", "keep");
  try {
    write_json_file(target, ordered_json{{"a", 1}}, 2);
    FAIL() << "renaming over a non-empty folder must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(read_text(target / "inside.txt"), "keep");
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"taken"});
}

TEST(WriteJsonFile, UncreatableFolderThrowsNamingThePath) {
  TempDir temp;
  write_text(temp / "plain-file", "x");
  fs::path target = temp / "plain-file" / "sub" / "a.json";
  try {
    write_json_file(target, ordered_json::object(), 2);
    FAIL() << "a file in the way of the folder must fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
  }
}

// A configuration kept elsewhere and linked into place stays linked after a write.
TEST(WriteJsonFile, ReplacesTheTargetOfALinkNotTheLink) {
  TempDir temp;
  fs::create_directories(temp / "dotfiles");
  fs::path target = temp / "dotfiles" / "memory.json";
  write_text(target, "{}");
  fs::create_directories(temp / "data");
  fs::path link = temp / "data" / "memory.json";
  fs::create_symlink(target, link);
  write_json_file(link, ordered_json{{"a", 1}}, 2);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(folder_entries(temp / "dotfiles"), std::vector<std::string>{"memory.json"});
}

TEST(KeepUnreadableCopy, CopiesWhatWouldBeLostAndNothingElse) {
  TempDir temp;
  EXPECT_FALSE(keep_unreadable_copy(temp / "missing.json").has_value());
  write_text(temp / "blank.json", " \n\t");
  EXPECT_FALSE(keep_unreadable_copy(temp / "blank.json").has_value());

  const std::string broken = "{\"name\": \"Çağrı\",";
  write_text(temp / "broken.json", broken);
  std::optional<fs::path> kept = keep_unreadable_copy(temp / "broken.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->parent_path(), temp.path());
  EXPECT_EQ(kept->filename().string().rfind("broken.json.unreadable-", 0), 0u) << *kept;
  EXPECT_EQ(kept->filename().string().find(':'), std::string::npos) << *kept;
  EXPECT_EQ(read_text(*kept), broken);
  EXPECT_EQ(read_text(temp / "broken.json"), broken);  // the original is left to the caller
}

// Readers running beside a writer only ever see a whole document, old or new.
TEST(WriteJsonFile, ConcurrentReadersNeverSeeATornFile) {
  TempDir temp;
  fs::path target = temp / "shared.json";
  auto document_of = [](int generation) {
    ordered_json document;
    document["generation"] = generation;
    document["padding"] = std::string(200000, static_cast<char>('a' + generation % 26));
    return document;
  };
  write_json_file(target, document_of(0), 2);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      auto document = read_json_file(target);
      if (!document || !document->contains("generation")) ++torn;
      ++reads;
    }
  });
  for (int generation = 1; generation <= 40; ++generation) write_json_file(target, document_of(generation), 2);
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ((*read_json_file(target))["generation"], 40);
}

}  // namespace
}  // namespace ostrel
