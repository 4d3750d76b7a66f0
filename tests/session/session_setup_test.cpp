// The session setup: voice, the system instruction (time part, memory block, prompt file) and
// the tool declarations, built from the files of a temporary application and data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "session/session_config.h"
#include "session/dispatch_temp_app.h"
#include "session/tool_catalogue.h"
#include "store/memory_manager.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Turns local calendar fields into a time point through mktime, which reads them in the process's
// time zone. The tm fields are offset, so 2025 and 3 are stored as 125 and 2.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute) {
  std::tm moment{};
  moment.tm_year = year - 1900;
  moment.tm_mon = month - 1;
  moment.tm_mday = day;
  moment.tm_hour = hour;
  moment.tm_min = minute;
  // Non-zero seconds show that the formatted minute is cut, not rounded: 23:59:42 must still print
  // as 23:59.
  moment.tm_sec = 42;
  // A negative value lets mktime work out whether summer time applies. With 0, the August case
  // would come out an hour off in a zone that observes it.
  moment.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&moment));
}

class SessionSetupTest : public testing::TempAppTest {
 protected:
  void write_prompt(std::string_view text) { write_file(app_ / "core" / "prompt.txt", text); }
  void write_config(std::string_view json) {
    write_file(appdata_ / "OstrelAssistant" / "config" / "api_keys.json", json);
  }
  // 4 March 2025 is a Tuesday, so the expected instructions below can spell out the weekday.
  const std::chrono::system_clock::time_point tuesday_ = local_time(2025, 3, 4, 9, 15);
};

TEST_F(SessionSetupTest, DateLineUsesEnglishNamesAndTwoDigitFields) {
  struct Case {
    std::chrono::system_clock::time_point when;
    const char* expected;
  };
  // The one-digit day, hour and minute of 1 February 2026, 00:05 check the zero padding. The last
  // minute of 2024 would slip into another year and month if the time were shifted.
  const Case cases[] = {
      {local_time(2025, 3, 4, 9, 15), "Tuesday, 04 March 2025 — 09:15"},
      {local_time(2024, 12, 31, 23, 59), "Tuesday, 31 December 2024 — 23:59"},
      {local_time(2026, 2, 1, 0, 5), "Sunday, 01 February 2026 — 00:05"},
      {local_time(2025, 8, 16, 12, 0), "Saturday, 16 August 2025 — 12:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_session_time(c.when), c.expected);
}

TEST_F(SessionSetupTest, InstructionIsTimePartMemoryBlockAndPrompt) {
  write_prompt("Sen OSTREL'sin.\nKısa konuş.");
  update_memory(ordered_json::parse(R"({"identity": {"name": {"value": "Ayşe"}}, "notes": {"x": {"value": "y"}}})"));
  // Each part before the prompt ends in three line breaks, and each stored fact becomes an
  // indented category/key line.
  EXPECT_EQ(build_session_setup(tuesday_).system_instruction,
            "[ŞU ANKİ ZAMAN]\nTuesday, 04 March 2025 — 09:15\n\n\n"
            "[KULLANICI HAKKINDA BİLGİLER]\n  identity/name: Ayşe\n  notes/x: y\n\n\n"
            "Sen OSTREL'sin.\nKısa konuş.");
}

TEST_F(SessionSetupTest, EmptyMemoryGivesNoBlockAndNoExtraLineBreaks) {
  write_prompt("İstem");
  EXPECT_EQ(build_system_instruction(tuesday_), "[ŞU ANKİ ZAMAN]\nTuesday, 04 March 2025 — 09:15\n\n\nİstem");
  // A memory file that doesn't parse must count as empty memory: the instruction equals the one
  // built with no file at all.
  write_file(appdata_ / "OstrelAssistant" / "memory" / "memory.json", "{bozuk");
  EXPECT_EQ(build_system_instruction(tuesday_), "[ŞU ANKİ ZAMAN]\nTuesday, 04 March 2025 — 09:15\n\n\nİstem");
}

// The steps share one prompt path and depend on their order: the first check needs the file to be
// absent still, and each write replaces the text before it.
TEST_F(SessionSetupTest, PromptFileIsReadWholeAndFallsBackOnlyWhenReadingFails) {
  EXPECT_EQ(load_system_prompt(), FALLBACK_PROMPT);  // missing
  // An empty file is a successful read, so the prompt is empty and the instruction stops after the
  // time part's line breaks.
  write_prompt("");
  EXPECT_EQ(load_system_prompt(), "");
  EXPECT_EQ(build_system_instruction(tuesday_), "[ŞU ANKİ ZAMAN]\nTuesday, 04 March 2025 — 09:15\n\n\n");
  write_prompt("  boşluklar korunur  \n\n");
  EXPECT_EQ(load_system_prompt(), "  boşluklar korunur  \n\n");
  // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and no continuation byte, so the
  // whole text is rejected.
  write_prompt("geçersiz \xC3\x28 bayt");
  EXPECT_EQ(load_system_prompt(), FALLBACK_PROMPT);
  // The file has to go first, because a folder can't be created under a name that a file still
  // holds.
  fs::remove(app_ / "core" / "prompt.txt");
  fs::create_directories(app_ / "core" / "prompt.txt");  // a folder cannot be read as the prompt
  EXPECT_EQ(load_system_prompt(), FALLBACK_PROMPT);
  // The checks above compare against the constant itself, so only this one would notice a change
  // in its wording.
  EXPECT_EQ(std::string(FALLBACK_PROMPT),
            "Sen OSTREL'sin — macOS'ta çalışan kişisel AI asistanı. Türkçe konuş. Kısa ve net yanıtlar ver. "
            "Araçları kullanarak görevleri tamamla, asla taklit etme.");
}

TEST_F(SessionSetupTest, VoiceDefaultsToCharonWhenMissingNullOrEmpty) {
  struct Case {
    const char* config;  // nullptr: no configuration file
    const char* voice;
  };
  // The nullptr case must stay first: a written configuration remains for the following rounds, so
  // a later one would read its predecessor's file.
  const Case cases[] = {
      {nullptr, "Charon"},
      {R"({"voice": null})", "Charon"},
      {R"({"voice": ""})", "Charon"},
      {R"({"voice": "Puck"})", "Puck"},
      {R"({"voice": "Özel Ses"})", "Özel Ses"},  // any stored name is passed on
  };
  for (const auto& c : cases) {
    if (c.config) write_config(c.config);
    EXPECT_EQ(build_session_setup(tuesday_).voice_name, c.voice) << (c.config ? c.config : "(no file)");
  }
}

TEST_F(SessionSetupTest, SetupCarriesTheCatalogueAndReadsTheFilesAgainEachTime) {
  write_prompt("bir");
  const SessionSetup first = build_session_setup(tuesday_);
  EXPECT_EQ(first.function_declarations, tool_declarations());
  write_prompt("iki");
  update_memory(ordered_json::parse(R"({"notes": {"k": {"value": "v"}}})"));
  const SessionSetup second = build_session_setup(tuesday_);
  // One substring spans the end of the memory block and the start of the prompt, so it matches
  // only if both changes were picked up.
  EXPECT_THAT(second.system_instruction, ::testing::HasSubstr("  notes/k: v\n\n\niki"));
}

TEST(ShippedPrompt, IsATurkishInstructionOfAboutFourKilobytes) {
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  // Without the variable, three parent steps lead from tests/session/ and this file's name up to
  // the checkout's root.
  const fs::path checkout = source ? fs::path(source) : fs::path(__FILE__).parent_path().parent_path().parent_path();
  setenv("OSTREL_APP_DIR", checkout.c_str(), 1);
  const std::string prompt = load_system_prompt();
  // The environment belongs to the whole process, so the override is dropped before the checks.
  unsetenv("OSTREL_APP_DIR");
  EXPECT_NE(prompt, FALLBACK_PROMPT);  // present and valid UTF-8
  // size() counts bytes, and Turkish letters such as ş take two each in UTF-8.
  EXPECT_GT(prompt.size(), 3000u);
  EXPECT_LT(prompt.size(), 6000u);
  // The bracketed heading is the one the memory block starts with, so the prompt can refer to that
  // block by name.
  for (const char* word : {"OSTREL", "Türkçe", "save_memory", "delete_memory", "[KULLANICI HAKKINDA BİLGİLER]"}) {
    EXPECT_THAT(prompt, ::testing::HasSubstr(word));
  }
}

}  // namespace
}  // namespace ostrel
