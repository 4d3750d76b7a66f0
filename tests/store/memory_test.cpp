#include "store/memory_manager.h"

#include <fstream>
#include <functional>
#include <thread>

#include "platform/json_file.h"
#include "store_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class MemoryTest : public testing::StoreTest {
 protected:
  void store(const ordered_json& document) { write_json_file(memory_file(), document, 2); }
  ordered_json stored() { return ordered_json::parse(read_text(memory_file())); }
};

const char* const FIXTURE = R"({
  "identity": {"name": {"value": "Çağrı"}, "city": {"value": "İzmir"}},
  "notes": {"claude_limit_refresh": {"value": "her ay 5'inde"}, "wifi": {"value": "şifre 1234"}},
  "preferences": {"music": {"value": "caz"}},
  "misc": "düz metin kategori",
  "conversations": {"2025-03-04T09:15:02.123456": {"value": {"user": "selam", "assistant": "merhaba", "time": "2025-03-04T09:15:02.123456"}}},
  "whatsapp_contacts": {"ayse": {"value": "+905321234567", "display_name": "Ayşe Yılmaz", "aliases": ["ayşe"]}}
})";

TEST_F(MemoryTest, LoadPrefersTheCurrentFileThenTheLegacyOne) {
  EXPECT_EQ(memory_file(), data_dir() / "memory" / "memory.json");
  EXPECT_EQ(legacy_memory_file(), app_dir() / "memory" / "memory.json");
  EXPECT_EQ(load_memory(), ordered_json::object());

  write_text(legacy_memory_file(), R"({"notes": {"a": {"value": "legacy"}}})");
  EXPECT_EQ(load_memory()["notes"]["a"]["value"], "legacy");
  write_text(memory_file(), R"({"notes": {"a": {"value": "current"}}})");
  EXPECT_EQ(load_memory()["notes"]["a"]["value"], "current");

  for (const char* content : {"{\"notes\": ", "", "[1, 2]", "\"text\"", "null"}) {
    write_text(memory_file(), content);
    EXPECT_EQ(load_memory(), ordered_json::object()) << content;
    EXPECT_EQ(read_text(memory_file()), content);  // a read never rewrites the file
  }
}

// The store keeps the document it last read or wrote; a change from outside must still be seen
// by the next read and the next update, however it was made.
TEST_F(MemoryTest, AFileChangedFromOutsideIsReadAgain) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"replaced by a rename",
       [](const std::string& text) { write_json_file(memory_file(), ordered_json::parse(text), 2); }},
      {"rewritten in place, same size",
       [](const std::string& text) {
         std::fstream out(memory_file(), std::ios::in | std::ios::out | std::ios::binary);
         out << text;
       }},
  };
  for (const auto& c : cases) {
    fs::remove(memory_file());
    update_memory(ordered_json::parse(R"({"notes": {"a": {"value": "bir"}}})"));
    ASSERT_EQ(load_memory()["notes"]["a"]["value"], "bir");
    std::string outside = read_text(memory_file());
    outside.replace(outside.find("bir"), 3, "iki");  // the same length
    c.change(outside);
    EXPECT_EQ(load_memory()["notes"]["a"]["value"], "iki") << c.name;
    update_memory(ordered_json::parse(R"({"notes": {"b": {"value": "üç"}}})"));
    EXPECT_EQ(stored()["notes"]["a"]["value"], "iki") << c.name << ": an update wrote over the outside change";
    EXPECT_EQ(stored()["notes"]["b"]["value"], "üç") << c.name;
  }
}

TEST_F(MemoryTest, UpdateDeepMergesAndMovesTheLegacyFile) {
  const std::string legacy = R"({"identity": {"name": {"value": "Çağrı"}}, "misc": "x"})";
  write_text(legacy_memory_file(), legacy);
  update_memory(ordered_json::parse(R"({"identity": {"city": {"value": "İzmir"}}, "misc": {"now": "object"}})"));
  update_memory(ordered_json::parse(R"({"identity": {"name": {"extra": 1}}, "notes": {"k": {"value": "v"}}})"));
  EXPECT_EQ(read_text(legacy_memory_file()), legacy);
  EXPECT_EQ(read_text(memory_file()),
            "{\n"
            "  \"identity\": {\n"
            "    \"name\": {\n"
            "      \"value\": \"Çağrı\",\n"
            "      \"extra\": 1\n"
            "    },\n"
            "    \"city\": {\n"
            "      \"value\": \"İzmir\"\n"
            "    }\n"
            "  },\n"
            "  \"misc\": {\n"
            "    \"eski_deger\": {\n"
            "      \"value\": \"x\"\n"
            "    },\n"
            "    \"now\": \"object\"\n"
            "  },\n"
            "  \"notes\": {\n"
            "    \"k\": {\n"
            "      \"value\": \"v\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_THROW(update_memory(ordered_json::array()), std::invalid_argument);
}

TEST_F(MemoryTest, UpdateKeepsAnUnreadableFileAside) {
  const std::string broken = "{\"identity\": {\"name\": {\"value\": \"Çağrı\"}},";  // a hand edit cut short
  write_text(memory_file(), broken);
  update_memory(ordered_json::parse(R"({"notes": {"k": {"value": "v"}}})"));
  EXPECT_EQ(stored(), ordered_json::parse(R"({"notes": {"k": {"value": "v"}}})"));
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(memory_file().parent_path())) {
    if (entry.path().filename().string().rfind("memory.json.unreadable-", 0) == 0) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept.front()), broken);
}

TEST_F(MemoryTest, WriteFailuresReachTheCaller) {
  write_text(data_dir() / "memory", "a file where the folder should be");
  EXPECT_THROW(update_memory(ordered_json{{"notes", {{"k", {{"value", "v"}}}}}}), std::runtime_error);
}

struct DeleteCase {
  const char* category;
  const char* key;
  const char* match_text;
  const char* expected;
  const char* removed;  // "category" or "category/key" that must be gone, or nullptr (nothing written)
};

TEST_F(MemoryTest, DeleteMemoryBranches) {
  const DeleteCase cases[] = {
      {"identity", "name", "", "identity/name hafizadan kaldirildi.", "identity/name"},
      {" identity ", " city\t", "", "identity/city hafizadan kaldirildi.", "identity/city"},
      {"preferences", "music", "", "preferences/music hafizadan kaldirildi.", "preferences"},  // last entry
      {"identity", "missing", "", "Bu hafiza kaydini bulamadim.", nullptr},
      {"nowhere", "name", "", "Bu hafiza kaydini bulamadim.", nullptr},
      {"misc", "x", "", "Bu hafiza kaydini bulamadim.", nullptr},  // not an object: no fuzzy search
      {"identity", "", "", "Silmek icin category/key veya match_text gerekli.", nullptr},
      {"", "", "  \t ", "Silmek icin category/key veya match_text gerekli.", nullptr},
      // The category does not restrict the fuzzy search.
      {"preferences", "", "şifre", "notes/wifi hafizadan kaldirildi.", "notes/wifi"},
      // A key alone is the needle, matched in any category.
      {"", "name", "", "identity/name hafizadan kaldirildi.", "identity/name"},
      {"", "", "CAĞRI", "identity/name hafizadan kaldirildi.", "identity/name"},
      // Tokens of 3+ characters: claude and limit count, "ai" is too short.
      {"", "", "claude ai limit yenilenmesi", "notes/claude_limit_refresh hafizadan kaldirildi.",
       "notes/claude_limit_refresh"},
      {"", "", "claude yenilenmesi", "Eslestigim bir hafiza kaydi bulamadim.", nullptr},  // one of two counts
      // Short words match only as a substring.
      {"", "", "ai to", "Eslestigim bir hafiza kaydi bulamadim.", nullptr},
      {"", "", "az", "preferences/music hafizadan kaldirildi.", "preferences"},
      {"", "", "düz METİN", "misc hafizadan kaldirildi.", "misc"},
      {"", "", "merhaba", "conversations/2025-03-04T09:15:02.123456 hafizadan kaldirildi.", "conversations"},
      {"", "", "'assistant': 'merhaba'", "conversations/2025-03-04T09:15:02.123456 hafizadan kaldirildi.",
       "conversations"},
      // The entry token "ay" (of "her ay") is contained in the needle token "ayse", but the
      // contact's key is the needle itself: an exact key wins over any fuzzy match.
      {"", "", "Ayşe", "whatsapp_contacts/ayse hafizadan kaldirildi.", "whatsapp_contacts"},
      {"", "", "whatsapp", "whatsapp_contacts/ayse hafizadan kaldirildi.", "whatsapp_contacts"},
      {"", "", "ayse yilmaz", "Eslestigim bir hafiza kaydi bulamadim.", nullptr},  // display names are not searched
  };
  for (const DeleteCase& c : cases) {
    store(ordered_json::parse(FIXTURE));
    std::string before = read_text(memory_file());
    SCOPED_TRACE(std::string(c.category) + "|" + c.key + "|" + c.match_text);
    EXPECT_EQ(delete_memory(c.category, c.key, c.match_text), c.expected);
    if (c.removed == nullptr) {
      EXPECT_EQ(read_text(memory_file()), before);
      continue;
    }
    ordered_json expected = ordered_json::parse(FIXTURE);
    std::string removed = c.removed;
    size_t slash = removed.find('/');
    if (slash == std::string::npos) {
      expected.erase(removed);
    } else {
      expected[removed.substr(0, slash)].erase(removed.substr(slash + 1));
    }
    EXPECT_EQ(stored(), expected);  // exactly one entry (or its emptied category) is gone
  }
}

TEST_F(MemoryTest, DeleteMemoryTokenRules) {
  // A one-character entry token is contained in many needle tokens and counts for each.
  store(ordered_json::parse(R"({"letters": {"a": {"value": "b"}}})"));
  EXPECT_EQ(delete_memory("", "", "kara bala"), "letters/a hafizadan kaldirildi.");

  store(ordered_json::parse(R"({"letters": {"a": {"value": "b"}}})"));
  EXPECT_EQ(delete_memory("", "", "kara qqq"), "Eslestigim bir hafiza kaydi bulamadim.");

  // An entry without a value member is searched as its compact JSON text.
  store(ordered_json::parse(R"({"notes": {"k1": {"other": "plan"}, "k2": {"value": "plan b"}}})"));
  EXPECT_EQ(delete_memory("", "", "\"other\": \"plan\""), "notes/k1 hafizadan kaldirildi.");

  // The first match in document order goes, and only that one.
  store(ordered_json::parse(R"({"a": {"x": {"value": "ortak"}}, "b": {"y": {"value": "ortak"}}})"));
  EXPECT_EQ(delete_memory("", "", "ortak"), "a/x hafizadan kaldirildi.");
  EXPECT_EQ(stored(), ordered_json::parse(R"({"b": {"y": {"value": "ortak"}}})"));

  write_text(memory_file(), "{}");
  EXPECT_EQ(delete_memory("notes", "k", ""), "Hafizada silinecek bir kayit yok.");
  write_text(memory_file(), "[1]");
  EXPECT_EQ(delete_memory("", "", "1"), "Hafizada silinecek bir kayit yok.");
  EXPECT_EQ(read_text(memory_file()), "[1]");
}

// A category that is not an object (a hand edit) is not replaced whole by the next entry saved
// into it: its value moves under "eski_deger" and the console says so.
TEST_F(MemoryTest, ANonObjectCategoryIsKeptWhenAnEntryIsSavedIntoIt) {
  struct Case {
    const char* old_value;
    const char* update;
    const char* kept_key;
  };
  const Case cases[] = {
      {R"("kızım Elif 2015 doğumlu")", R"({"k": {"value": "v"}})", "eski_deger"},
      {R"(["a", {"b": 1}])", R"({"k": {"value": "v"}})", "eski_deger"},
      {"42", R"({"k": {"value": "v"}})", "eski_deger"},
      {"false", R"({"k": {"value": "v"}})", "eski_deger"},
      // The update itself uses the name: the next free one is taken.
      {R"("eski")", R"({"eski_deger": {"value": "yeni"}})", "eski_deger_2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_value);
    write_text(memory_file(),
               std::string(R"({"identity": {"name": {"value": "Çağrı"}}, "notes": )") + c.old_value + "}");
    ::testing::internal::CaptureStdout();
    update_memory(ordered_json{{"notes", ordered_json::parse(c.update)}});
    const std::string console = ::testing::internal::GetCapturedStdout();
    ordered_json expected_notes = ordered_json::object();
    expected_notes[c.kept_key]["value"] = ordered_json::parse(c.old_value);
    const ordered_json update = ordered_json::parse(c.update);
    for (const auto& [key, value] : update.items()) expected_notes[key] = value;
    EXPECT_EQ(stored()["notes"], expected_notes);
    EXPECT_EQ(stored()["identity"]["name"]["value"], "Çağrı");
    EXPECT_NE(console.find(std::string("notes/") + c.kept_key), std::string::npos) << console;
  }
  // The same for the writers that build their update from the document (the contact book).
  write_text(memory_file(), R"({"whatsapp_contacts": "annem 0532 123 45 67"})");
  update_memory_with([](const ordered_json&) {
    return ordered_json::parse(R"({"whatsapp_contacts": {"elif": {"value": "+905321234567"}}})");
  });
  EXPECT_EQ(stored()["whatsapp_contacts"]["eski_deger"]["value"], "annem 0532 123 45 67");
  EXPECT_EQ(stored()["whatsapp_contacts"]["elif"]["value"], "+905321234567");

  // A null holds nothing to keep; an object category merges as always.
  write_text(memory_file(), R"({"notes": null, "projects": {"a": {"value": "x"}}})");
  update_memory(ordered_json::parse(R"({"notes": {"k": {"value": "v"}}, "projects": {"b": {"value": "y"}}})"));
  EXPECT_EQ(stored(),
            ordered_json::parse(
                R"({"notes": {"k": {"value": "v"}}, "projects": {"a": {"value": "x"}, "b": {"value": "y"}}})"));
}

// Fuzzy deletion: an entry whose key is the needle wins wherever it stands; otherwise facts go
// before conversation records and contacts, whatever the document order.
TEST_F(MemoryTest, FuzzyDeletionPrefersExactKeysThenFactsThenRecordsAndContacts) {
  const char* const document = R"({
    "conversations": {"2025-03-04T09:15:02": {"value": {"user": "toplantı notunu ve Elif'i hatırla", "assistant": "Tamam, not aldım", "time": "2025-03-04T09:15:02"}}},
    "whatsapp_contacts": {"elif": {"value": "+905321234567", "display_name": "Elif", "aliases": ["kızım"]}},
    "notes": {"plan": {"value": "Elif için toplantı notu hazırla"}, "toplanti_notu": {"value": "pazartesi 10:00 müşteri"}},
    "projects": {"elif": {"value": "okul projesi"}},
    "misc": "tamam bir metin"
  })";
  struct Case {
    const char* key;
    const char* match_text;
    const char* removed;
  };
  const Case cases[] = {
      {"", "toplantı notu", "notes/toplanti_notu"},  // the exact key, not the earlier record or note
      {"", "Toplantı_Notu", "notes/toplanti_notu"},
      {"", "toplantı", "notes/plan"},  // a fact before the record that mentions it
      {"elif", "", "projects/elif"},   // exact key: the fact before the contact
      {"", "ELİF", "projects/elif"},
      {"", "not aldım", "conversations/2025-03-04T09:15:02"},  // only the record matches
      {"", "+905321234567", "whatsapp_contacts/elif"},
      {"", "whatsapp", "whatsapp_contacts/elif"},
      {"", "tamam", "misc"},  // a non-object category is a fact
      {"", "2025-03-04T09:15:02", "conversations/2025-03-04T09:15:02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "|" + c.match_text);
    write_text(memory_file(), document);
    const std::string removed = c.removed;
    EXPECT_EQ(delete_memory("", c.key, c.match_text), removed + " hafizadan kaldirildi.");
    ordered_json expected = ordered_json::parse(document);
    const std::size_t slash = removed.find('/');
    if (slash == std::string::npos) {
      expected.erase(removed);
    } else {
      expected[removed.substr(0, slash)].erase(removed.substr(slash + 1));
      if (expected[removed.substr(0, slash)].empty()) expected.erase(removed.substr(0, slash));
    }
    EXPECT_EQ(stored(), expected);
  }
}

TEST_F(MemoryTest, ANumberKeptAsWrittenIsShownAndStoredAsWritten) {
  write_text(memory_file(),
             R"({"ids": {"tc": {"value": 123456789012345678901234567890}, "list": {"value": [1e-400, 2]}}})");
  EXPECT_EQ(format_memory_for_prompt(load_memory()),
            "[KULLANICI HAKKINDA BİLGİLER]\n  ids/tc: 123456789012345678901234567890\n  ids/list: [1e-400, 2]");
  update_memory(ordered_json::parse(R"({"notes": {"k": {"value": "v"}}})"));
  EXPECT_NE(read_text(memory_file()).find("\"value\": 123456789012345678901234567890"), std::string::npos)
      << read_text(memory_file());
  EXPECT_EQ(delete_memory("", "", "123456789012345678901234567890"), "ids/tc hafizadan kaldirildi.");
}

TEST_F(MemoryTest, PromptBlockShapes) {
  EXPECT_EQ(format_memory_for_prompt(ordered_json::object()), "");
  EXPECT_EQ(format_memory_for_prompt(ordered_json::parse(R"({"a": {}, "b": {}})")), "[KULLANICI HAKKINDA BİLGİLER]");

  ordered_json document = ordered_json::parse(FIXTURE);
  document["whatsapp_contacts"]["mehmet"] = {{"value", "+905551112233"}, {"aliases", ordered_json::array()}};
  document["whatsapp_contacts"]["nolu"] = {{"display_name", "Numarasız"}};
  document["whatsapp_contacts"]["duz"] = "just text";
  document["odd"] = {{"no_value", {{"x", "it's"}, {"n", 1.5}, {"t", true}, {"z", nullptr}}},
                     {"list", {{"value", ordered_json::array({"a", 2, false})}}},
                     {"nothing", {{"value", nullptr}}},
                     {"plain", 42}};
  document["empty"] = ordered_json::object();
  document["flag"] = false;
  EXPECT_EQ(format_memory_for_prompt(document),
            "[KULLANICI HAKKINDA BİLGİLER]\n"
            "  identity/name: Çağrı\n"
            "  identity/city: İzmir\n"
            "  notes/claude_limit_refresh: her ay 5'inde\n"
            "  notes/wifi: şifre 1234\n"
            "  preferences/music: caz\n"
            "  misc: düz metin kategori\n"
            "  conversations/2025-03-04T09:15:02.123456: {'user': 'selam', 'assistant': 'merhaba', 'time': "
            "'2025-03-04T09:15:02.123456'}\n"
            "  whatsapp_contacts/Ayşe Yılmaz: +905321234567 aliases=ayşe\n"
            "  whatsapp_contacts/mehmet: +905551112233\n"
            "  whatsapp_contacts/Numarasız: \n"
            "  whatsapp_contacts/duz: just text\n"
            "  odd/no_value: {'x': \"it's\", 'n': 1.5, 't': True, 'z': None}\n"
            "  odd/list: ['a', 2, False]\n"
            "  odd/nothing: None\n"
            "  odd/plain: 42\n"
            "  flag: False");
}

TEST_F(MemoryTest, PromptBlockQuotesTextsInsideValues) {
  ordered_json document =
      ordered_json::parse(R"({"c": {"k": {"value": {"a": "x'y\"z", "b": "satır\nsonu\\", "c": ["q'"]}}}})");
  EXPECT_EQ(format_memory_for_prompt(document),
            "[KULLANICI HAKKINDA BİLGİLER]\n"
            "  c/k: {'a': 'x\\'y\"z', 'b': 'satır\\nsonu\\\\', 'c': [\"q'\"]}");
}

size_t code_points(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Every fact and contact stays; the newest records fill the block up to 100,000 characters
// (code points, so Turkish letters count once) and are shown oldest first.
TEST_F(MemoryTest, PromptBlockKeepsTheNewestConversationsWithinTheCap) {
  ordered_json document = ordered_json::object();
  document["identity"]["name"] = {{"value", "Çağrı"}};
  ordered_json& conversations = document["conversations"];
  const std::string filler(200, 'x');
  for (int i = 0; i < 1000; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "2025-03-04T09:%02d:%02d.%06d", i / 60 % 60, i % 60, i);
    conversations[key] = {
        {"value", {{"user", "soru ğüşıöç " + std::to_string(100000 + i)}, {"assistant", filler}, {"time", key}}}};
  }
  document["whatsapp_contacts"]["ayse"] = {{"value", "+905321234567"}, {"display_name", "Ayşe"}};

  std::string block = format_memory_for_prompt(document);
  EXPECT_LE(code_points(block), 100000u);
  EXPECT_GT(code_points(block), 99000u);  // the room is used, not left empty
  EXPECT_NE(block.find("  identity/name: Çağrı\n"), std::string::npos);
  EXPECT_NE(block.find("\n  whatsapp_contacts/Ayşe: +905321234567"), std::string::npos);
  EXPECT_NE(block.find("soru ğüşıöç 100999"), std::string::npos);  // the newest
  EXPECT_EQ(block.find("soru ğüşıöç 100000"), std::string::npos);  // the oldest is left out

  // The kept records are the newest ones, in stored order, with nothing skipped between them.
  std::vector<int> shown;
  for (size_t at = block.find("soru ğüşıöç "); at != std::string::npos; at = block.find("soru ğüşıöç ", at + 1)) {
    shown.push_back(std::stoi(block.substr(at + std::string("soru ğüşıöç ").size(), 6)) - 100000);
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 999);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1);

  // One record more would not fit.
  size_t line_length = code_points(block.substr(block.rfind("\n  conversations/")));
  EXPECT_GT(code_points(block) + line_length, 100000u);

  // Facts alone beyond the cap: all of them stay, no conversation is shown.
  ordered_json big = document;
  for (int i = 0; i < 600; ++i) big["notes"]["n" + std::to_string(i)] = {{"value", std::string(200, 'n')}};
  std::string over = format_memory_for_prompt(big);
  EXPECT_EQ(over.find("conversations/"), std::string::npos);
  EXPECT_NE(over.find("notes/n599: "), std::string::npos);
  EXPECT_NE(over.find("whatsapp_contacts/Ayşe"), std::string::npos);
}

TEST_F(MemoryTest, ConcurrentUpdatesFromThreadsLoseNothing) {
  testing::TempDir fast(testing::memory_backed_temp_root());
  env_.set("APPDATA", fast.path().string());
  constexpr int THREADS = 8;
  constexpr int UPDATES = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < UPDATES; ++i) {
        std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
        update_memory(ordered_json{{"conversations", {{key, {{"value", {{"user", key}}}}}}}});
        if (i % 10 == 0) update_memory(ordered_json{{"notes", {{key, {{"value", "x"}}}}}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ordered_json document = load_memory();
  EXPECT_EQ(document["conversations"].size(), static_cast<size_t>(THREADS * UPDATES));
  EXPECT_EQ(document["notes"].size(), static_cast<size_t>(THREADS * UPDATES / 10));
}

}  // namespace
}  // namespace ostrel
