// The tool declarations as the model receives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "session/tool_catalogue.h"

namespace ostrel {
namespace {

// The result refers to an entry inside the list, not to a copy, so it is usable only as long as
// that list lives.
const ordered_json& declaration(const std::string& name) {
  for (const auto& d : tool_declarations()) {
    if (d.at("name") == name) return d;
  }
  // A misspelled or removed tool name ends the test with the name as its message.
  throw std::out_of_range(name);
}

// ordered_json keeps keys in insertion order, so comparing the returned vector checks the order as
// well as the names. The default json type would sort them.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(ToolCatalogue, EveryToolInCatalogueOrderAndWellFormed) {
  std::vector<std::string> names;
  for (const auto& d : TOOL_DECLARATIONS) {
    names.push_back(d.at("name"));
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"name", "description", "parameters"}));
    const auto& parameters = d.at("parameters");
    EXPECT_EQ(parameters.at("type"), "OBJECT");
    for (const auto& [name, schema] : parameters.at("properties").items()) {
      EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "description"})) << name;
      EXPECT_TRUE(std::set<std::string>({"STRING", "NUMBER", "BOOLEAN"}).contains(schema.at("type"))) << name;
    }
    if (parameters.contains("required")) {
      EXPECT_FALSE(parameters.at("required").empty()) << names.back();
      for (const auto& required : parameters.at("required")) {
        EXPECT_TRUE(parameters.at("properties").contains(required)) << names.back() << " " << required;
      }
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"open_app",
                                             "sys_info",
                                             "get_weather",
                                             "get_calendar_events",
                                             "add_calendar_event",
                                             "delete_calendar_event",
                                             "get_reminders",
                                             "add_reminder",
                                             "browser_control",
                                             "open_url",
                                             "read_file",
                                             "edit_file",
                                             "search_files",
                                             "shell_run",
                                             "play_media",
                                             "get_youtube_channel_report",
                                             "analyze_screen",
                                             "save_memory",
                                             "delete_memory",
                                             "recall_conversations",
                                             "send_whatsapp_message",
                                             "save_whatsapp_contact",
                                             "list_whatsapp_contacts",
                                             "control_input"}));
}

TEST(ToolCatalogue, RequiredListsParameterOrderAndTypes) {
  // These tools can be called without arguments. The key has to be absent, since the test above
  // rejects an empty list.
  for (const char* name : {"get_weather", "delete_memory", "list_whatsapp_contacts"}) {
    EXPECT_FALSE(declaration(name).at("parameters").contains("required")) << name;
  }
  // JSON arrays compare element by element in order, so swapping `title` and `start_iso` fails.
  EXPECT_EQ(declaration("add_calendar_event").at("parameters").at("required"),
            ordered_json::parse(R"(["title", "start_iso"])"));
  EXPECT_EQ(declaration("save_memory").at("parameters").at("required"),
            ordered_json::parse(R"(["category", "key", "value"])"));
  // The optional parameters are covered too, in the order in which they are declared.
  EXPECT_EQ(keys_of(declaration("add_calendar_event").at("parameters").at("properties")),
            (std::vector<std::string>{"title", "start_iso", "end_iso", "location", "notes", "calendar_name", "provider",
                                      "all_day"}));
  EXPECT_EQ(keys_of(declaration("send_whatsapp_message").at("parameters").at("properties")),
            (std::vector<std::string>{"recipient_name", "phone_number", "message", "app_target", "send_now"}));
  const auto& calendar = declaration("get_calendar_events").at("parameters").at("properties");
  EXPECT_EQ(calendar.at("limit").at("type"), "NUMBER");
  EXPECT_EQ(declaration("play_media").at("parameters").at("properties").at("autoplay").at("type"), "BOOLEAN");
}

TEST(ToolCatalogue, TextsTravelLetterForLetter) {
  // The blank before the line break belongs to the text; dropping it as trailing white space fails
  // the comparison.
  EXPECT_EQ(declaration("control_input").at("description"),
            "(Opsiyonel) Klavye ve fare kontrolü için basit bir araç. \n"
            "Komutları ';' ile ayırın: click, move, type, press, hotkey, delay");
  EXPECT_EQ(declaration("search_files").at("description"),
            "Projede dosya adlarına veya uzantılarına görə arama yapar.");
  // dump() without arguments writes compact JSON in insertion order, so this one string fixes key
  // order, punctuation and wording of a whole declaration. The adjacent raw literals join with
  // nothing between them, so the blanks before their closing `)"` count. It also shows that a tool
  // without mandatory parameters carries no `required` key.
  EXPECT_EQ(declaration("get_weather").dump(),
            R"({"name":"get_weather","description":"Anlik hava durumunu ozetler. Varsayilan konum Istanbul'dur. )"
            R"(Kullanici hava durumunu, sicakligi veya yagmur durumunu sordugunda kullan.","parameters":{"type":)"
            R"("OBJECT","properties":{"location":{"type":"STRING","description":"Sehir veya konum. Bos )"
            R"(birakilirsa Istanbul kullanilir."}}}})");
  // The non-ASCII letters must arrive as they are, not replaced by plain ones.
  EXPECT_EQ(declaration("save_memory").at("parameters").at("properties").at("value").at("description"),
            "Değer (İngilizce)");
}

// The whole list as the setup message carries it, byte for byte, against the copy taken when
// the declarations moved into the tool families: a change to what the model reads must be
// deliberate (and the copy updated with it).
TEST(ToolCatalogue, WireFormIsByteForByteTheRecordedOne) {
  std::ifstream file(std::string(OSTREL_TEST_SOURCE_DIR) + "/tests/session/fixtures/tool_declarations.json",
                     std::ios::binary);
  ASSERT_TRUE(file) << "fixture missing";
  const std::string recorded((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(tool_declarations().dump(), recorded);
}

}  // namespace
}  // namespace ostrel
