#include "platform/json_file.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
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
  for (int i = 0; i < 5000; ++i)
    big += "\"k" + std::to_string(4999 - i) + "\": {\"value\": " + std::to_string(i) + "}, ";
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
  ordered_json document =
      ordered_json::parse(R"({"voice": "Charon", "ad": "Çağrı", "list": [1, 2.5], "empty": {}, "n": null})");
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
  EXPECT_EQ(dump_json(ordered_json::parse(R"({"a": {"b": "\"q\""}})"), 2),
            "{\n  \"a\": {\n    \"b\": \"\\\"q\\\"\"\n  }\n}");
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
    struct rlimit limit {
      4096, 4096
    };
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

std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + 1);
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A document nested deeper than the limit is refused while parsing: nothing deep is ever built
// (later copies and walks would overflow the stack).
TEST(ReadJsonFile, NestingBeyondTheLimitIsUnreadableNotACrash) {
  TempDir temp;
  struct Case {
    std::size_t depth;
    std::string open, close;
    bool readable;
  };
  const Case cases[] = {
      {1, "[", "]", true},
      {MAX_JSON_DEPTH, "[", "]", true},
      {MAX_JSON_DEPTH, "{\"a\":", "}", true},
      {MAX_JSON_DEPTH + 1, "[", "]", false},
      {MAX_JSON_DEPTH + 1, "{\"deep\": [", "]}", false},  // objects and arrays count alike
      {80000, "{\"deep\": [", "]}", false},
      {100000, "[", "]", false},
  };
  for (const Case& c : cases) {
    // {"deep": [ counts as two levels.
    const std::size_t repeats =
        c.open.find('[') != std::string::npos && c.open.find('{') != std::string::npos ? (c.depth + 1) / 2 : c.depth;
    const std::string text = nested(repeats, c.open, c.close);
    write_text(temp / "deep.json", text);
    EXPECT_EQ(read_json_file(temp / "deep.json").has_value(), c.readable) << c.depth << " x " << c.open;
    EXPECT_EQ(parse_json_text(text).has_value(), c.readable) << c.depth << " x " << c.open;
  }
}

// What is not a regular file is never read: a FIFO would block for ever, /dev/zero would fill
// the memory. Each case runs in a child process with an alarm and a memory limit, so a reader
// that blocks or grows ends the child instead of the test.
TEST(ReadJsonFile, OnlyRegularFilesWithinTheSizeCapAreRead) {
  TempDir temp;
  ASSERT_EQ(::mkfifo((temp / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink(temp / "fifo.json", temp / "link-to-fifo.json");
  fs::create_symlink("/dev/zero", temp / "zero.json");
  {
    // Sparse: above the cap without taking the space.
    std::ofstream(temp / "huge.json") << "{}";
    fs::resize_file(temp / "huge.json", MAX_JSON_FILE_BYTES + 1);
  }
  write_text(temp / "small.json", "{\"a\": 1}");
  struct Case {
    const char* name;
    bool readable;
  };
  const Case cases[] = {{"fifo.json", false},
                        {"link-to-fifo.json", false},
                        {"zero.json", false},
                        {"huge.json", false},
                        {"small.json", true}};
  for (const Case& c : cases) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(10);
      struct rlimit memory {
        512ull << 20, 512ull << 20
      };
      ::setrlimit(RLIMIT_AS, &memory);
      ::_exit(read_json_file(temp / c.name).has_value() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << " ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.readable ? 1 : 0) << c.name;
  }
}

// Numbers that a 64-bit integer or a double cannot hold exactly come back as they were
// written; the others stay ordinary numbers, and the layout is nlohmann's own.
TEST(ReadJsonFile, NumbersNoDoubleHoldsAreWrittenBackAsTheyStood) {
  struct Case {
    const char* literal;
    bool raw;
  };
  const Case cases[] = {
      {"123456789012345678901234567890", true},
      {"-123456789012345678901234567890", true},
      {"0.10000000000000000555111512312578271", true},
      {"2.00000000000000000001", true},
      {"1e-400", true},
      {"18446744073709551615", false},
      {"-9223372036854775808", false},
      {"1.5", false},
      {"0.1", false},
      {"1.50", false},
      {"1e3", false},
      {"-0.25", false},
      {"125e-2", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"n": )") + c.literal + R"(, "list": [)" + c.literal + R"(, {"x": )" +
                             c.literal + "}], \"s\": \"ç\"}";
    std::optional<ordered_json> document = parse_json_text(text);
    ASSERT_TRUE(document.has_value()) << c.literal;
    EXPECT_EQ(raw_number_text((*document)["n"]).has_value(), c.raw) << c.literal;
    EXPECT_EQ((*document)["n"].is_number(), !c.raw) << c.literal;
    if (!c.raw) continue;
    EXPECT_EQ(*raw_number_text((*document)["list"][1]["x"]), c.literal);
    // The layout matches nlohmann's dump of the same document with a plain number in place.
    ordered_json plain = *document;
    plain["n"] = 7;
    plain["list"][0] = 7;
    plain["list"][1]["x"] = 7;
    for (int indent : {-1, 0, 2, 4}) {
      std::string expected = plain.dump(indent, ' ', false);
      for (std::size_t at = expected.find('7'); at != std::string::npos; at = expected.find('7', at + 1)) {
        expected.replace(at, 1, c.literal);
        at += std::strlen(c.literal) - 1;
      }
      EXPECT_EQ(dump_json(*document, indent), expected) << c.literal << " indent " << indent;
    }
    // A second round trip changes nothing.
    EXPECT_EQ(dump_json(*parse_json_text(dump_json(*document, 2)), 2), dump_json(*document, 2));
  }
  // Beyond any double the reader refuses the file (nlohmann stops there), so it is kept aside
  // like any other unreadable file rather than rewritten.
  EXPECT_FALSE(parse_json_text("[1e400]").has_value());
  TempDir temp;
  write_text(temp / "memory.json", R"({"id": 123456789012345678901234567890})");
  write_json_file(temp / "memory.json", *read_json_file(temp / "memory.json"), 2);
  EXPECT_EQ(read_text(temp / "memory.json"), "{\n  \"id\": 123456789012345678901234567890\n}");
}

TEST(KeepUnreadableCopy, KeepsThePermissionBitsAndSkipsWhatIsNoFile) {
  TempDir temp;
  write_text(temp / ".secrets.json", "{\"gemini_api_key\": ");
  fs::permissions(temp / ".secrets.json", fs::perms::owner_read | fs::perms::owner_write);
  std::optional<fs::path> kept = keep_unreadable_copy(temp / ".secrets.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(fs::status(*kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::mkfifo((temp / "fifo.json").c_str(), 0600), 0);
  EXPECT_FALSE(keep_unreadable_copy(temp / "fifo.json").has_value());  // and does not block
}

// The disk fills up while the copy is made: the partial copy goes, the message says the disk is
// full, the original stays. A child process mounts a 64 KiB memory file system of its own (in
// a private mount namespace, so nothing is left mounted) and holds a 40 KiB file on it.
TEST(KeepUnreadableCopy, AFullDiskLeavesNoPartialCopyAndSaysSo) {
  TempDir temp;
  const fs::path disk = temp / "disk";
  fs::create_directories(disk);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    if (uid != 0) {
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) ::_exit(77);
    const fs::path broken = disk / "memory.json";
    const std::string content = "{\"notes\": \"" + std::string(40 * 1024, 'x');  // cut short
    write_text(broken, content);
    if (read_text(broken) != content) ::_exit(10);
    int code = 11;  // no failure
    try {
      keep_unreadable_copy(broken);
    } catch (const std::runtime_error& error) {
      code = std::string(error.what()).find("disk is full") != std::string::npos ? 0 : 12;
    }
    if (code == 0 && folder_entries(disk) != std::vector<std::string>{"memory.json"}) code = 13;
    if (code == 0 && read_text(broken) != content) code = 14;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "11: the copy did not fail, 12: the message does not say the disk is full, 13: a partial copy is left, "
         "14: the original changed";
}

}  // namespace
}  // namespace ostrel
