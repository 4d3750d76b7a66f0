// The project file tools on real folders: path rules, reading, the edit modes, the search
// walk, and open_url through fake launchers on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>

#include "tools/file_tools.h"
#include "session/dispatch_temp_app.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
namespace ft = file_tools;
using ::testing::HasSubstr;
using ordered_json = nlohmann::ordered_json;

ordered_json args_of(const char* json) { return ordered_json::parse(json); }
ordered_json path_args(const fs::path& path) { return ordered_json{{"path", path.string()}}; }

class FileToolsTest : public testing::TempAppTest {};

// --- path rules -----------------------------------------------------------------------------

TEST_F(FileToolsTest, PathsOutsideTheApplicationFolderAreRefused) {
  write_file(app_ / "core" / "notes.txt", "içeride");
  write_file(outside_ / "secret.txt", "dışarıda");
  fs::create_symlink(outside_ / "secret.txt", app_ / "link_out.txt");
  fs::create_symlink(outside_, app_ / "dir_out");
  fs::create_symlink(app_ / "core" / "notes.txt", app_ / "link_in.txt");
  fs::create_directories(base_ / "app2");
  write_file(base_ / "app2" / "x.txt", "komşu");

  struct Case {
    std::string path;
    std::string result;
  };
  const Case cases[] = {
      {"core/notes.txt", "içeride"},
      {" core/notes.txt ", "içeride"},                      // trimmed
      {(app_ / "core" / "notes.txt").string(), "içeride"},  // absolute inside
      {"core/../core/./notes.txt", "içeride"},
      {"link_in.txt", "içeride"},  // a link that stays inside
      {"../outside/secret.txt", "Yetkisiz dosya yolu."},
      {"core/../../outside/secret.txt", "Yetkisiz dosya yolu."},
      {(outside_ / "secret.txt").string(), "Yetkisiz dosya yolu."},
      {"link_out.txt", "Yetkisiz dosya yolu."},
      {"dir_out/secret.txt", "Yetkisiz dosya yolu."},
      {(base_ / "app2" / "x.txt").string(), "Yetkisiz dosya yolu."},  // a sibling sharing the prefix
      {"/etc/passwd", "Yetkisiz dosya yolu."},
      {"", "Dosya yolu belirtilmedi."},
      {"   ", "Dosya yolu belirtilmedi."},
      {"core", "Belirtilen yol bir dosya değil."},
      {".", "Belirtilen yol bir dosya değil."},  // the folder itself is inside
      {"core/yok.txt", "Dosya bulunamadı: " + (app_ / "core" / "yok.txt").string()},
      // The system would stop reading at the NUL and open the file outside.
      {std::string("../outside/secret.txt") + '\0' + "/../../app/core/notes.txt", "Yetkisiz dosya yolu."},
  };
  for (const auto& c : cases) EXPECT_EQ(ft::read_file(path_args(c.path)).text, c.result) << c.path;
  EXPECT_EQ(ft::read_file(ordered_json::object()).text, "Dosya yolu belirtilmedi.");
}

TEST_F(FileToolsTest, WritesThroughLinksPointingOutAreRefusedEvenWhenTheTargetIsMissing) {
  fs::create_symlink(outside_ / "not_yet.txt", app_ / "dangling.txt");
  fs::create_symlink(outside_ / "newdir", app_ / "dangling_dir");
  fs::create_symlink("../outside", app_ / "relative_out");
  EXPECT_EQ(ft::edit_file(args_of(R"({"path": "dangling.txt", "content": "x"})")).text, "Yetkisiz dosya yolu.");
  EXPECT_EQ(ft::edit_file(args_of(R"({"path": "dangling_dir/a/b.txt", "content": "x"})")).text, "Yetkisiz dosya yolu.");
  EXPECT_EQ(ft::edit_file(args_of(R"({"path": "relative_out/c.txt", "content": "x"})")).text, "Yetkisiz dosya yolu.");
  EXPECT_FALSE(fs::exists(outside_ / "not_yet.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "newdir"));
  EXPECT_FALSE(fs::exists(outside_ / "c.txt"));
  EXPECT_TRUE(fs::is_empty(outside_));
}

TEST_F(FileToolsTest, ALinkLoopIsAnErrorNotAHang) {
  fs::create_symlink(app_ / "loop_b", app_ / "loop_a");
  fs::create_symlink(app_ / "loop_a", app_ / "loop_b");
  EXPECT_THROW(ft::read_file(args_of(R"({"path": "loop_a"})")).text, std::runtime_error);
}

// --- read_file ------------------------------------------------------------------------------

TEST_F(FileToolsTest, ReadingCutsAt20000CharactersAndRepairsBytes) {
  std::string exact, longer;
  for (int i = 0; i < 20000; ++i) exact += "ğ";
  longer = exact + "ğ";
  write_file(app_ / "exact.txt", exact);
  write_file(app_ / "longer.txt", longer + std::string(100000, 'x'));
  write_file(app_ / "empty.txt", "");
  write_file(app_ / "bytes.txt",
             "a\xFF"
             "b\xE2\x82"
             "c");

  EXPECT_EQ(ft::read_file(path_args("exact.txt")).text, exact);
  EXPECT_EQ(ft::read_file(path_args("longer.txt")).text, exact + "\n... (truncated)");
  EXPECT_EQ(ft::read_file(path_args("empty.txt")).text, "");
  EXPECT_EQ(ft::read_file(path_args("bytes.txt")).text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
}

TEST_F(FileToolsTest, AnUnreadableFileIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(app_ / "locked.txt", "x");
  fs::permissions(app_ / "locked.txt", fs::perms::none);
  try {
    ft::read_file(path_args("locked.txt")).text;
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("Permission denied"));
    EXPECT_THAT(error.what(), HasSubstr("locked.txt"));
  }
}

// --- edit_file ------------------------------------------------------------------------------

TEST_F(FileToolsTest, EditModes) {
  struct Case {
    const char* mode;    // nullptr: absent
    const char* anchor;  // nullptr: absent
    const char* before;  // nullptr: no file
    const char* content;
    const char* result_prefix;
    const char* after;  // nullptr: no file afterwards
  };
  const Case cases[] = {
      {nullptr, nullptr, "eski", "yeni", "Dosya yazıldı: ", "yeni"},
      {"", nullptr, "eski", "yeni", "Dosya yazıldı: ", "yeni"},
      {"replace", nullptr, nullptr, " boşluklu \n", "Dosya yazıldı: ", " boşluklu \n"},
      {"append", nullptr, "bir", "iki", "Dosyaya eklendi: ", "biriki"},
      {"append", nullptr, nullptr, "iki", "Dosyaya eklendi: ", "iki"},
      {"prepend", nullptr, "bir", "iki", "Dosyaya ekleme yapıldı: ", "ikibir"},
      {"prepend", nullptr, nullptr, "iki", "Dosyaya ekleme yapıldı: ", "iki"},
      {"insert_after", "B", "ABAB", "x", "Dosya düzenlendi: ", "ABxAB"},
      {"insert_before", "B", "ABAB", "x", "Dosya düzenlendi: ", "AxBAB"},
      {"  INSERT_Before ", "B", "ABAB", "x", "Dosya düzenlendi: ", "AxBAB"},
      {"insert_after", "", "ABAB", "x", "Anchor metni belirtilmeli.", "ABAB"},
      {"insert_after", nullptr, "ABAB", "x", "Anchor metni belirtilmeli.", "ABAB"},
      {"insert_before", "Z", "ABAB", "x", "Anchor metni bulunamadı.", "ABAB"},
      {"insert_before", "Z", nullptr, "x", "Anchor metni bulunamadı.", nullptr},
      {"sil", nullptr, "ABAB", "x", "Bilinmeyen edit mode: sil", "ABAB"},
      {"replace", nullptr, "eski", "", "İçerik belirtilmedi.", "eski"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path target = app_ / ("case" + std::to_string(n++)) / "sub" / "file.txt";
    if (c.before) write_file(target, c.before);
    ordered_json args{{"path", fs::relative(target, app_).string()}, {"content", c.content}};
    if (c.mode) args["mode"] = c.mode;
    if (c.anchor) args["anchor"] = c.anchor;
    const std::string result = ft::edit_file(args).text;
    const std::string label = std::string(c.mode ? c.mode : "(none)") + " " + (c.before ? c.before : "(no file)");
    EXPECT_EQ(result.rfind(c.result_prefix, 0), 0u) << label << ": " << result;
    if (std::string_view(c.result_prefix).ends_with(": ")) {
      EXPECT_EQ(result, c.result_prefix + target.string()) << label;
    }
    if (c.after) {
      EXPECT_EQ(read_file_bytes(target), c.after) << label;
    } else {
      EXPECT_FALSE(fs::exists(target)) << label;
    }
    if (c.content[0] != '\0') {
      EXPECT_TRUE(fs::is_directory(target.parent_path())) << label;  // parents made
    }
  }
  EXPECT_EQ(ft::edit_file(args_of(R"({"content": "x"})")).text, "Dosya yolu belirtilmedi.");
  EXPECT_EQ(ft::edit_file(args_of(R"({"path": "../dışarı.txt", "content": "x"})")).text, "Yetkisiz dosya yolu.");
  EXPECT_FALSE(fs::exists(base_ / "dışarı.txt"));
}

TEST_F(FileToolsTest, WritingOntoAFolderIsAnError) {
  fs::create_directories(app_ / "klasor");
  EXPECT_THROW(ft::edit_file(args_of(R"({"path": "klasor", "content": "x"})")).text, std::runtime_error);
  EXPECT_THROW(ft::edit_file(args_of(R"({"path": "klasor", "content": "x", "mode": "prepend"})")).text, std::exception);
}

// --- the stores' files ------------------------------------------------------------------------

// Without APPDATA the per-user data folder lies inside the application folder. Neither it nor
// any store's file (secrets, settings, memory, providers, phone book, with their lock,
// temporary and kept-aside copies) may be read, written or listed: not by name, not through a
// symbolic or hard link, not in another letter case.
TEST_F(FileToolsTest, TheStoresFilesAndTheDataFolderAreOutOfReach) {
  unsetenv("APPDATA");
  const fs::path data = app_ / "OstrelAssistant";
  const std::string secret = R"({"gemini_api_key": "AIza-gizli-anahtar"})";
  const fs::path files[] = {
      data / "config" / ".secrets.json",
      data / "config" / "api_keys.json",
      data / "memory" / "memory.json",
      data / "memory" / "memory.json.lock",
      data / "memory" / "memory.json.unreadable-2025-03-04T09-15-02",
      data / "memory" / "notlar.txt",
      app_ / "config" / "api_keys.json",
      app_ / "config" / "providers.json",
      app_ / "config" / ".providers.json.tmp.123.0",
      app_ / "memory" / "memory.json",
      app_ / "memory" / "phone_book.json",
  };
  for (const fs::path& file : files) write_file(file, secret);
  write_file(app_ / "core" / "ayarlar.json", "{}");
  fs::create_symlink(data / "config" / ".secrets.json", app_ / "core" / "notlar.txt");
  fs::create_symlink(data, app_ / "veri");
  fs::create_hard_link(data / "config" / ".secrets.json", app_ / "core" / "kopya.txt");

  const std::string paths[] = {
      "OstrelAssistant/config/.secrets.json",
      (data / "config" / ".secrets.json").string(),
      "OstrelAssistant/config/api_keys.json",
      "OstrelAssistant/memory/memory.json",
      "OstrelAssistant/memory/memory.json.lock",
      "OstrelAssistant/memory/memory.json.unreadable-2025-03-04T09-15-02",
      "OstrelAssistant/memory/notlar.txt",  // anything in the data folder
      "OstrelAssistant/memory/yeni.txt",    // also what does not exist yet
      "OstrelAssistant",
      "config/api_keys.json",
      "config/providers.json",
      "config/.providers.json.tmp.123.0",
      "memory/memory.json",
      "memory/phone_book.json",
      "core/../OstrelAssistant/config/.secrets.json",
      "core/notlar.txt",  // symbolic link to the secrets
      "veri/config/.secrets.json",
      "core/kopya.txt",  // hard link to the secrets
      "ostrelassistant/CONFIG/.Secrets.json",
      "OSTRELASSISTANT/memory/yeni.txt",
      "Config/API_KEYS.JSON",
      "memory/Memory.Json",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ft::read_file(path_args(path)).text, "Yetkisiz dosya yolu.");
    for (const char* mode : {"replace", "append", "prepend", "insert_after", "insert_before"}) {
      ordered_json args{{"path", path}, {"content", "{}"}, {"mode", mode}, {"anchor", "{"}};
      EXPECT_EQ(ft::edit_file(args).text, "Yetkisiz dosya yolu.") << mode;
    }
  }
  for (const fs::path& file : files) EXPECT_EQ(read_file_bytes(file), secret) << file;
  EXPECT_FALSE(fs::exists(data / "memory" / "yeni.txt"));
  EXPECT_FALSE(fs::exists(app_ / "OSTRELASSISTANT"));

  for (const char* query : {"json", "secrets", "api_keys", "memory", "lock", "unreadable", "notlar", "kopya", "tmp"}) {
    const std::string found = ft::search_files(ordered_json{{"query", query}}).text;
    EXPECT_THAT(found, ::testing::AnyOf("core/ayarlar.json", "Eşleşen dosya bulunamadı.")) << query;
  }
  EXPECT_THAT(ft::open_url(ordered_json{{"url", "file://" + (data / "config" / ".secrets.json").string()}}).text,
              HasSubstr("Geçersiz URL"));

  // With APPDATA set, a data folder left in the application folder by an earlier run stays
  // out of reach all the same.
  setenv("APPDATA", appdata_.c_str(), 1);
  EXPECT_EQ(ft::read_file(path_args("OstrelAssistant/config/.secrets.json")).text, "Yetkisiz dosya yolu.");
  EXPECT_EQ(ft::read_file(path_args((appdata_ / "OstrelAssistant" / "config" / ".secrets.json").string())).text,
            "Yetkisiz dosya yolu.");
  // Ordinary files are still at hand.
  EXPECT_EQ(ft::read_file(path_args("core/ayarlar.json")).text, "{}");
  EXPECT_EQ(ft::edit_file(ordered_json{{"path", "core/yeni.txt"}, {"content", "x"}}).text,
            "Dosya yazıldı: " + (app_ / "core" / "yeni.txt").string());
}

// --- races and other names ---------------------------------------------------------------------

// A folder of the project flips between a real folder and a link to a folder outside, as fast
// as the system renames, while files are written and read through it: nothing lands outside and
// nothing outside is read.
TEST_F(FileToolsTest, AFolderFlippingToALinkNeverLetsAWriteOrReadOutside) {
  fs::create_directories(app_ / "proje" / "alt");
  write_file(app_ / "proje" / "alt" / "oku.txt", "içeride");
  write_file(outside_ / "oku.txt", "DIŞARIDA");
  fs::create_directory_symlink(outside_, app_ / "proje" / "yedek");
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const fs::path folder = app_ / "proje";
    // "alt" is the real folder and the link in turn, never missing.
    while (!stop)
      ::renameat2(AT_FDCWD, (folder / "alt").c_str(), AT_FDCWD, (folder / "yedek").c_str(), RENAME_EXCHANGE);
  });
  int written = 0;
  int refused = 0;
  std::vector<std::string> errors;  // an error is an answer too ("Hata: ..."), never a write outside
  for (int i = 0; i < 400; ++i) {
    const std::string name = "alt/yazi" + std::to_string(i % 8) + ".txt";
    try {
      const std::string answer = ft::edit_file(ordered_json{{"path", "proje/" + name}, {"content", "x"}}).text;
      (answer.starts_with("Dosya yazıldı") ? written : refused)++;
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
    try {
      EXPECT_NE(ft::read_file(path_args("proje/alt/oku.txt")).text, "DIŞARIDA") << i;
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  stop = true;
  flipper.join();
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(outside_)) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"oku.txt"});
  EXPECT_EQ(read_file_bytes(outside_ / "oku.txt"), "DIŞARIDA");
  // How many writes won the race depends on the machine's timing; with the folder left real,
  // a write goes through, so the refusals above were the race's and not the tool's.
  if (fs::is_symlink(app_ / "proje" / "alt")) {
    ::renameat2(AT_FDCWD, (app_ / "proje" / "alt").c_str(), AT_FDCWD, (app_ / "proje" / "yedek").c_str(),
                RENAME_EXCHANGE);
  }
  EXPECT_TRUE(
      ft::edit_file(ordered_json{{"path", "proje/alt/son.txt"}, {"content", "x"}}).text.starts_with("Dosya yazıldı"));
  EXPECT_EQ(read_file_bytes(app_ / "proje" / "alt" / "son.txt"), "x");
  RecordProperty("written", written);
  RecordProperty("refused", refused);
  RecordProperty("errors", static_cast<int>(errors.size()));
  if (!errors.empty()) RecordProperty("first_error", errors.front());
}

// A file with another name (a hard link) is not written through: the other name could lie
// anywhere. One that shares its inode with a store's file or a kept copy is not read either,
// whenever the link was made.
TEST_F(FileToolsTest, HardLinksAreNotWrittenThroughAndStoreInodesNotRead) {
  write_file(outside_ / "dis.txt", "dışarıdaki");
  fs::create_directories(app_ / "core");
  fs::create_hard_link(outside_ / "dis.txt", app_ / "core" / "bag.txt");
  for (const char* mode : {"replace", "append", "prepend", "insert_after"}) {
    ordered_json args{{"path", "core/bag.txt"}, {"content", "yeni"}, {"mode", mode}, {"anchor", "d"}};
    EXPECT_THAT(ft::edit_file(args).text, HasSubstr("başka adları")) << mode;
  }
  EXPECT_EQ(read_file_bytes(outside_ / "dis.txt"), "dışarıdaki");
  EXPECT_EQ(ft::read_file(path_args("core/bag.txt")).text, "dışarıdaki");  // an ordinary file elsewhere

  // Store files, named by their own names and by a copy kept aside, linked after the guard's
  // folders were known.
  const fs::path memory = appdata_ / "OstrelAssistant" / "memory";
  write_file(memory / "memory.json", R"({"identity": {"name": {"value": "gizli"}}})");
  write_file(memory / "memory.json.unreadable-2025-03-04T09-15-02", "gizli kopya");
  write_file(memory / "history.sqlite3-wal", "gizli günlük");
  int n = 0;
  for (const char* name : {"memory.json", "memory.json.unreadable-2025-03-04T09-15-02", "history.sqlite3-wal"}) {
    const fs::path link = app_ / "core" / ("not" + std::to_string(n++) + ".txt");
    fs::create_hard_link(memory / name, link);
    EXPECT_EQ(ft::read_file(path_args(link.string())).text, "Yetkisiz dosya yolu.") << name;
    EXPECT_EQ(ft::edit_file(ordered_json{{"path", link.string()}, {"content", "x"}}).text, "Yetkisiz dosya yolu.")
        << name;
  }
  EXPECT_EQ(read_file_bytes(memory / "memory.json"), R"({"identity": {"name": {"value": "gizli"}}})");
}

// Every edit replaces the file whole (a temporary file, then a rename): a reader sees the old
// or the new text, the permission bits stay, and a link inside the project keeps pointing at
// the file it named.
TEST_F(FileToolsTest, EditsReplaceTheFileAtomicallyKeepingModeAndLinks) {
  write_file(app_ / "core" / "betik.sh", "echo bir\n");
  fs::permissions(app_ / "core" / "betik.sh", fs::perms(0750));
  fs::create_symlink("betik.sh", app_ / "core" / "kisayol.sh");
  struct stat before {};
  ASSERT_EQ(::stat((app_ / "core" / "betik.sh").c_str(), &before), 0);
  EXPECT_THAT(
      ft::edit_file(ordered_json{{"path", "core/kisayol.sh"}, {"content", "echo iki\n"}, {"mode", "append"}}).text,
      HasSubstr("Dosyaya eklendi"));
  struct stat after {};
  ASSERT_EQ(::stat((app_ / "core" / "betik.sh").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_TRUE(fs::is_symlink(app_ / "core" / "kisayol.sh"));
  EXPECT_EQ(read_file_bytes(app_ / "core" / "betik.sh"), "echo bir\necho iki\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(app_ / "core")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"betik.sh", "kisayol.sh"}));  // no temporary left
}

// A FIFO or a device in the application folder is no file to write: it would block the
// session loop for ever.
TEST_F(FileToolsTest, WritingToAFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((app_ / "kanal").c_str(), 0600), 0);
  for (const char* mode : {"replace", "append", "prepend", "insert_after"}) {
    ordered_json args{{"path", "kanal"}, {"content", "x"}, {"mode", mode}, {"anchor", "a"}};
    EXPECT_EQ(ft::edit_file(args).text, "Belirtilen yol bir dosya değil.") << mode;
  }
  EXPECT_EQ(ft::read_file(path_args("kanal")).text, "Belirtilen yol bir dosya değil.");
}

// --- search_files ---------------------------------------------------------------------------

TEST_F(FileToolsTest, SearchWalksTopDownWithHiddenFoldersAndExtensionSuffix) {
  write_file(app_ / "Notlar.TXT", "");
  write_file(app_ / "core" / "prompt.txt", "");
  write_file(app_ / "core" / "notlar.md", "");
  write_file(app_ / ".gizli" / "eski_notlar.txt", "");
  write_file(app_ / "zz" / "notlartxt", "");
  write_file(outside_ / "notlar.txt", "");
  fs::create_symlink(outside_, app_ / "dış");

  EXPECT_EQ(ft::search_files(args_of(R"({"query": " NOTLAR "})")).text,
            "Notlar.TXT\n.gizli/eski_notlar.txt\ncore/notlar.md\nzz/notlartxt");
  EXPECT_EQ(ft::search_files(args_of(R"({"query": "notlar", "extension": ".txt"})")).text,
            "Notlar.TXT\n.gizli/eski_notlar.txt");
  EXPECT_EQ(ft::search_files(args_of(R"({"query": "notlar", "extension": "TXT"})")).text,
            "Notlar.TXT\n.gizli/eski_notlar.txt\nzz/notlartxt");  // a plain suffix test
  EXPECT_EQ(ft::search_files(args_of(R"({"query": "yok"})")).text, "Eşleşen dosya bulunamadı.");
  EXPECT_EQ(ft::search_files(args_of(R"({"query": "  "})")).text, "Arama sorgusu belirtilmedi.");
  EXPECT_EQ(ft::search_files(ordered_json::object()).text, "Arama sorgusu belirtilmedi.");
}

TEST_F(FileToolsTest, SearchStopsAtTheFiftiethMatch) {
  for (int i = 0; i < 60; ++i) write_file(app_ / "a" / ("match_" + std::to_string(100 + i) + ".txt"), "");
  write_file(app_ / "b" / "match_late.txt", "");
  const std::string result = ft::search_files(args_of(R"({"query": "match"})")).text;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = result.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(result.substr(start, end - start));
  }
  lines.push_back(result.substr(start));
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "a/match_100.txt");
  EXPECT_EQ(lines.back(), "a/match_149.txt");
  EXPECT_THAT(result, ::testing::Not(HasSubstr("match_late")));
}

// --- open_url -------------------------------------------------------------------------------

class OpenUrlTest : public testing::TempAppTest {
 protected:
  void SetUp() override {
    TempAppTest::SetUp();
    bin_ = base_ / "bin";
    fs::create_directories(bin_);
    log_ = base_ / "launcher.log";
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  // A launcher that writes its name and each argument on a line of its own, then exits.
  void fake_launcher(const std::string& name, int exit_code = 0) {
    write_file(bin_ / name, "#!/bin/sh\n{ echo \"" + name + "\"; for a in \"$@\"; do echo \"[$a]\"; done; } > '" +
                                log_.string() + "'\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  fs::path bin_, log_;
};

TEST_F(OpenUrlTest, WebAddressesGoToThePlatformLauncherAsOneArgument) {
  struct Case {
    const char* platform;
    const char* launcher;
    std::string logged;
  };
  const std::string url = "https://example.com/a b?q=çay&x=$(id)";
  const Case cases[] = {
      {"Linux", "xdg-open", "xdg-open\n[" + url + "]\n"},
      {"Darwin", "open", "open\n[" + url + "]\n"},
      {"Windows", "cmd", "cmd\n[/c]\n[start]\n[]\n[https://example.com/a b?q=çay^&x=$^(id^)]\n"},
  };
  for (const auto& c : cases) {
    setenv("OSTREL_PLATFORM", c.platform, 1);
    fs::remove(log_);
    fake_launcher(c.launcher);
    EXPECT_EQ(ft::open_url(ordered_json{{"url", "  " + url + " "}}).text, "URL açıldı: " + url) << c.platform;
    EXPECT_EQ(read_file_bytes(log_), c.logged) << c.platform;
  }
}

TEST_F(OpenUrlTest, OtherAddressesAreNotHandedOverAndFailuresAreSaid) {
  fake_launcher("xdg-open");
  EXPECT_EQ(ft::open_url(ordered_json::object()).text, "URL belirtilmedi.");
  EXPECT_EQ(ft::open_url(args_of(R"({"url": "  "})")).text, "URL belirtilmedi.");
  for (const char* url : {"file:///etc/passwd", "/usr/bin/xterm", "-a Calculator", "example.com", "javascript:alert(1)",
                          "https://", "HTTP://ok\nrm"}) {
    EXPECT_THAT(ft::open_url(ordered_json{{"url", url}}).text, HasSubstr("Geçersiz URL")) << url;
  }
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_EQ(ft::open_url(args_of(R"({"url": "HTTP://Example.com"})")).text, "URL açıldı: HTTP://Example.com");

  fake_launcher("xdg-open", 3);
  EXPECT_EQ(ft::open_url(args_of(R"({"url": "https://example.com"})")).text, "URL açılamadı: https://example.com");
  fs::remove(bin_ / "xdg-open");
  EXPECT_EQ(ft::open_url(args_of(R"({"url": "https://example.com"})")).text, "URL açılamadı: https://example.com");
}

}  // namespace
}  // namespace ostrel
