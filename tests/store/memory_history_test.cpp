// The memory store with files of real sizes: records move into the history without loss, a
// file past the size limit is read, no write makes the file unreadable, and crashes lose nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/json_file.h"
#include "store/history_db.h"
#include "store/memory_manager.h"
#include "store_fixture.h"
#include "store/memory_files.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

class MemoryHistoryTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    env_.set("APPDATA", (fast_.path() / "appdata").string());
  }
  void TearDown() override {
    set_memory_progress_listener(nullptr);
    history_close();
  }

  static std::vector<std::string> history_keys() {  // oldest first
    std::vector<std::string> keys;
    history_newest_first([&](const HistoryRecord& record) {
      keys.push_back(record.key);
      return true;
    });
    std::reverse(keys.begin(), keys.end());
    return keys;
  }
  static std::vector<std::string> expected_keys(long records) {
    std::vector<std::string> keys;
    for (long i = 0; i < records; ++i) keys.push_back(testing::record_time(i));
    return keys;
  }
  static void expect_record(long i, size_t side_chars) {
    std::optional<HistoryRecord> record = history_find(testing::record_time(i));
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(record->user, testing::record_user(i, side_chars));
    EXPECT_EQ(record->assistant, testing::record_assistant(i, side_chars));
    EXPECT_EQ(record->entry(), ordered_json::parse(R"({"value": {"user": )" + ordered_json(record->user).dump() +
                                                   R"(, "assistant": )" + ordered_json(record->assistant).dump() +
                                                   R"(, "time": )" + ordered_json(record->time).dump() + "}}"));
  }
  static std::vector<fs::path> files_starting(const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(memory_file().parent_path())) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
  }

  testing::TempDir fast_{testing::memory_backed_temp_root()};
};

// An older release kept every exchange in memory.json and refused to read it past 64 MiB: the
// fourth of four 60 KB saves to a 67 MB file set identity, notes and every record aside.
TEST_F(MemoryHistoryTest, AFileBeyondTheSizeLimitIsReadAndBroughtBackUnderIt) {
  constexpr long RECORDS = 63725;
  constexpr size_t SIDE = 440;
  const std::uintmax_t size = testing::write_memory_file(memory_file(), {RECORDS, SIDE});
  ASSERT_GT(size, MAX_JSON_FILE_BYTES);

  for (int i = 0; i < 4; ++i) {
    const std::string key = "fact_" + std::to_string(i);
    update_memory(ordered_json{{"notes", {{key, {{"value", std::string(60000, 'a' + i)}}}}}});
    std::optional<ordered_json> file = read_json_file(memory_file());
    ASSERT_TRUE(file) << "save " << i << " left a file the reader refuses";
    EXPECT_EQ((*file)["notes"][key]["value"], std::string(60000, 'a' + i));
  }
  EXPECT_LT(fs::file_size(memory_file()), 2u * 1024 * 1024);
  EXPECT_TRUE(files_starting("memory.json.unreadable-").empty());

  const ordered_json document = *read_json_file(memory_file());
  EXPECT_EQ(document["identity"]["name"]["value"], "Çağrı");
  EXPECT_EQ(document["notes"]["wifi"]["value"], "şifre 1234");
  EXPECT_EQ(document["whatsapp_contacts"]["ayse"]["display_name"], "Ayşe Yılmaz");
  EXPECT_EQ(testing::keys_of(document),
            (std::vector<std::string>{"identity", "notes", "conversations", "whatsapp_contacts"}));
  // The file keeps the newest records, the history every one of them, in order.
  ASSERT_FALSE(document["conversations"].empty());
  EXPECT_GT(document["conversations"].items().begin().key(), testing::record_time(RECORDS / 2));
  EXPECT_EQ((--document["conversations"].end()).key(), testing::record_time(RECORDS - 1));
  EXPECT_EQ(history_keys(), expected_keys(RECORDS));
  for (long i : {0L, RECORDS / 2, RECORDS - 1}) expect_record(i, SIDE);

  const std::string block = memory_block_for_prompt();
  EXPECT_NE(block.find("  identity/name: Çağrı\n"), std::string::npos);
  EXPECT_NE(block.find("  notes/fact_3: ddd"), std::string::npos);
  EXPECT_NE(block.find("  whatsapp_contacts/Ayşe Yılmaz: +905321234567"), std::string::npos);
  // 240,000 characters of facts leave no room for records in the block; the history keeps them.
  EXPECT_EQ(block.find("  conversations/"), std::string::npos);
}

// What the old reader showed of a 100,000-record file is what the store shows after moving the
// records, and the move reports its progress.
TEST_F(MemoryHistoryTest, MigratingAHundredThousandRecordsKeepsEveryRecordInOrderAndTheBlock) {
  constexpr long RECORDS = 100000;
  constexpr size_t SIDE = 150;
  testing::write_memory_file(memory_file(), {RECORDS, SIDE});
  const std::string original = read_text(memory_file());
  const std::string expected_block = format_memory_for_prompt(*parse_json_text(original));
  ASSERT_NE(expected_block.find("Soru 99999:"), std::string::npos);
  std::vector<std::string> progress;
  set_memory_progress_listener([&](const std::string& line) { progress.push_back(line); });

  EXPECT_EQ(memory_block_for_prompt(), expected_block);
  EXPECT_EQ(history_keys(), expected_keys(RECORDS));
  for (long i : {0L, 1L, RECORDS / 3, RECORDS - 1}) expect_record(i, SIDE);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_NE(progress.back().find(std::to_string(RECORDS) + " kayit"), std::string::npos) << progress.back();

  // The file now holds the newest records (a block's worth and a margin) and reads alone.
  std::optional<ordered_json> file = read_json_file(memory_file());
  ASSERT_TRUE(file);
  EXPECT_LT(original.size() / fs::file_size(memory_file()), 1000u);
  EXPECT_LT(fs::file_size(memory_file()), 1024u * 1024);
  const ordered_json& window = (*file)["conversations"];
  EXPECT_GT(window.size(), 100u);
  EXPECT_EQ((--window.end()).key(), testing::record_time(RECORDS - 1));
  EXPECT_EQ(format_memory_for_prompt(*file), expected_block);

  // A second start reads the small file and shows the same.
  history_close();
  EXPECT_EQ(memory_block_for_prompt(), expected_block);
  EXPECT_EQ(history_count(), RECORDS);
}

// A kill at any moment of the move: the old file stands as it was, or the history holds every
// record (the file is rewritten only after the commit). The next start completes the move.
TEST_F(MemoryHistoryTest, AKillDuringTheMigrationLosesNoRecord) {
  constexpr long RECORDS = 10000;
  const fs::path source = fast_.path() / "source.json";
  testing::write_memory_file(source, {RECORDS, 200});
  const std::string original = read_text(source);
  history_close();  // the children open their own connection

  int run = 0;
  auto migrate_in_child = [&](std::optional<std::chrono::microseconds> kill_after) {
    env_.set("APPDATA", (fast_.path() / ("run" + std::to_string(run++))).string());
    fs::create_directories(memory_file().parent_path());
    fs::copy_file(source, memory_file());
    const auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      load_memory();
      _exit(0);
    }
    if (kill_after) {
      std::this_thread::sleep_for(*kill_after);
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  };

  const std::chrono::microseconds whole = migrate_in_child(std::nullopt);
  ASSERT_EQ(history_keys(), expected_keys(RECORDS));
  history_close();

  std::mt19937 random(20250304);
  std::uniform_int_distribution<long> moment(0, whole.count() * 11 / 10);
  int old_file_stood = 0;
  int history_complete = 0;
  for (int i = 0; i < 12; ++i) {
    const long after = moment(random);
    migrate_in_child(std::chrono::microseconds(after));
    const bool file_unchanged = read_text(memory_file()) == original;
    const bool all_in_history = history_keys() == expected_keys(RECORDS);
    EXPECT_TRUE(file_unchanged || all_in_history) << "killed after " << after << " us";
    old_file_stood += file_unchanged;
    history_complete += all_in_history;
    history_close();
    // The next start finishes what the killed one began.
    load_memory();
    EXPECT_EQ(history_keys(), expected_keys(RECORDS)) << "killed after " << after << " us";
    EXPECT_LT(fs::file_size(memory_file()), original.size());
    history_close();
  }
  RecordProperty("old_file_stood", old_file_stood);
  RecordProperty("history_complete", history_complete);
}

// The turn-end record is appended to the history; the file is rewritten only once the records
// it keeps lag far behind, and every reader sees the record at once.
TEST_F(MemoryHistoryTest, TurnEndRecordsGoToTheHistoryWithoutRewritingTheFile) {
  update_memory(ordered_json::parse(R"({"identity": {"name": {"value": "Çağrı"}}})"));
  const std::string before = read_text(memory_file());
  const auto written = fs::last_write_time(memory_file());

  record_conversation({"2025-03-04T09:15:02.123456", "Işık açık mı?", "Evet, açık.", "conn-1"});
  EXPECT_EQ(read_text(memory_file()), before);
  EXPECT_EQ(fs::last_write_time(memory_file()), written);
  EXPECT_NE(memory_block_for_prompt().find("  conversations/2025-03-04T09:15:02.123456: {'user': 'Işık açık mı?', "
                                           "'assistant': 'Evet, açık.', 'time': '2025-03-04T09:15:02.123456'}"),
            std::string::npos);
  EXPECT_EQ(load_memory()["conversations"]["2025-03-04T09:15:02.123456"]["value"]["user"], "Işık açık mı?");
  std::optional<HistoryRecord> stored = history_find("2025-03-04T09:15:02.123456");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->connection, "conn-1");

  // Two records of the same moment both stay.
  record_conversation({"2025-03-04T09:15:02.123456", "ikinci", "kayıt", "conn-2"});
  EXPECT_EQ(history_count(), 2);

  // Records totalling well past the lag bound bring the file up to date.
  for (int i = 0; i < 80; ++i) {
    record_conversation({testing::record_time(i), std::string(200, 'u'), std::string(200, 'a'), "conn-3"});
  }
  const ordered_json file = *read_json_file(memory_file());
  EXPECT_EQ(file["identity"]["name"]["value"], "Çağrı");
  EXPECT_TRUE(file["conversations"].contains("2025-03-04T09:15:02.123456"));
  EXPECT_GT(file["conversations"].size(), 40u);

  // delete_memory sees the history: exact and fuzzy, newest first.
  EXPECT_EQ(delete_memory("conversations", "2025-03-04T09:15:02.123456_2"),
            "conversations/2025-03-04T09:15:02.123456_2 hafizadan kaldirildi.");
  EXPECT_EQ(delete_memory("", "", "ışık açık"), "conversations/2025-03-04T09:15:02.123456 hafizadan kaldirildi.");
  EXPECT_FALSE(history_find("2025-03-04T09:15:02.123456"));
  EXPECT_FALSE(read_json_file(memory_file()).value()["conversations"].contains("2025-03-04T09:15:02.123456"));
  EXPECT_EQ(memory_block_for_prompt().find("Işık"), std::string::npos);

  // An old record, far behind what the file keeps, is found by its words; one named by its key
  // anywhere.
  record_conversation({"2024-01-01T00:00:00.000001", "Zeplin turu ne zamandı?", "Geçen yaz.", "conn-4"});
  record_conversation({"2024-01-01T00:00:00.000002", "Başka bir eski kayıt", "evet", "conn-4"});
  for (int i = 0; i < 600; ++i) {
    record_conversation({testing::record_time(1000 + i), std::string(200, 'u'), std::string(200, 'a'), "conn-5"});
  }
  EXPECT_FALSE(read_json_file(memory_file()).value()["conversations"].contains("2024-01-01T00:00:00.000001"));
  EXPECT_EQ(delete_memory("", "", "zeplin turu"), "conversations/2024-01-01T00:00:00.000001 hafizadan kaldirildi.");
  EXPECT_EQ(delete_memory("", "2024-01-01T00:00:00.000002"),
            "conversations/2024-01-01T00:00:00.000002 hafizadan kaldirildi.");
  EXPECT_EQ(delete_memory("", "", "zeplin"), "Eslestigim bir hafiza kaydi bulamadim.");
}

// Several processes record and save at once: every record and every fact stays.
TEST_F(MemoryHistoryTest, ProcessesRecordingAtOnceLoseNothing) {
  update_memory(ordered_json{{"notes", {{"start", {{"value", "x"}}}}}});
  history_close();
  constexpr int PROCESSES = 4;
  constexpr int RECORDS = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < PROCESSES; ++p) {
    pid_t child = fork();
    if (child == 0) {
      try {
        for (int i = 0; i < RECORDS; ++i) {
          const std::string tag = std::to_string(p) + "." + std::to_string(i);
          record_conversation({"2025-03-04T09:15:02.123456", "soru " + tag, std::string(600, 'a'), "p"});
          if (i % 10 == 0) update_memory(ordered_json{{"notes", {{"n" + tag, {{"value", tag}}}}}});
        }
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(history_count(), PROCESSES * RECORDS);  // the same moment, each under a key of its own
  const ordered_json document = load_memory();
  EXPECT_EQ(document["notes"].size(), 1u + PROCESSES * RECORDS / 10);
  for (int p = 0; p < PROCESSES; ++p) {
    std::vector<int> order;  // each process's records in the order it made them
    history_newest_first([&](const HistoryRecord& record) {
      if (record.user.starts_with("soru " + std::to_string(p) + ".")) {
        order.insert(order.begin(), std::stoi(record.user.substr(record.user.find('.') + 1)));
      }
      return true;
    });
    ASSERT_EQ(order.size(), static_cast<size_t>(RECORDS));
    for (int i = 0; i < RECORDS; ++i) EXPECT_EQ(order[i], i);
  }
}

// Facts alone near the limit: a save that would make the file larger than its reader accepts
// is refused, and the file stays as it was.
TEST_F(MemoryHistoryTest, ASaveThatWouldMakeTheFileUnreadableIsRefused) {
  testing::write_memory_file(memory_file(), {10, 100, MAX_JSON_FILE_BYTES - 65536});
  const std::string before = read_text(memory_file());
  ASSERT_TRUE(read_json_file(memory_file()));
  EXPECT_THROW(update_memory(ordered_json{{"notes", {{"more", {{"value", std::string(300000, 'm')}}}}}}),
               std::runtime_error);
  EXPECT_EQ(read_text(memory_file()), before);
  EXPECT_EQ(load_memory()["identity"]["name"]["value"], "Çağrı");
  EXPECT_EQ(history_count(), 10);
  // A small save still goes in.
  update_memory(ordered_json{{"notes", {{"small", {{"value", "küçük"}}}}}});
  std::optional<ordered_json> file = read_json_file(memory_file());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["notes"]["small"]["value"], "küçük");
  EXPECT_EQ(history_count(), 10);
}

// Saves killed half way leave ".memory.json.tmp.<pid>.<n>" behind; the next process removes those
// whose writer is gone and leaves those of a writer still running.
TEST_F(MemoryHistoryTest, TemporariesOfWritersThatAreGoneAreRemoved) {
  update_memory(ordered_json{{"notes", {{"a", {{"value", "b"}}}}}});
  history_close();
  for (int i = 0; i < 20; ++i) {
    pid_t child = fork();
    if (child == 0) {
      for (int n = 0;; ++n) {
        update_memory(ordered_json{{"notes", {{"n", {{"value", std::string(2000000, 'a' + n % 26)}}}}}});
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i * 3));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  // One left for certain by a process that is gone, one of a process that still runs.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const fs::path folder = memory_file().parent_path();
  testing::write_text(folder / (".memory.json.tmp." + std::to_string(gone) + ".7"), "{\"half");
  const fs::path running = folder / (".memory.json.tmp." + std::to_string(getppid()) + ".1");
  testing::write_text(running, "{\"half");

  // The next save after other processes wrote looks for what they left.
  write_json_file(memory_file(), ordered_json{{"notes", {{"outside", {{"value", "x"}}}}}}, 2);
  update_memory(ordered_json{{"notes", {{"after", {{"value", "ok"}}}}}});
  EXPECT_EQ(files_starting(".memory.json.tmp."), std::vector<fs::path>{running});
  EXPECT_EQ(read_json_file(memory_file()).value()["notes"]["after"]["value"], "ok");
}

}  // namespace
}  // namespace ostrel
