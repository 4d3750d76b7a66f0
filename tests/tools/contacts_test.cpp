// The contact book: the two sources read from real files, matching, saving through the memory
// store and listing (the normalisation and score tables are in contact_matching_test.cpp).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "contact_book_fixture.h"
#include "store/memory_manager.h"
#include "tools/contacts.h"

namespace ostrel {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::ContactBookTest;

// Saved contacts first, then the phone book, each in stored order.
class ContactBook : public ContactBookTest {
 protected:
  // The order of entries here is part of the data: the tests below rely on it to settle ties and
  // to index the candidates by position. The base constructor has already pointed both environment
  // variables at the private folders, so writing the files here is enough for the lookups to find
  // them.
  void SetUp() override {
    ordered_json memory;
    // A category other than whatsapp_contacts, which must contribute no candidate.
    memory["notes"]["x"]["value"] = "unrelated";
    memory["whatsapp_contacts"]["ahmet_yilmaz"] = {
        {"value", "+905551110001"}, {"display_name", "Ahmet Yılmaz"}, {"aliases", {"abim"}}};
    // An entry that is no object is dropped without losing its neighbours: the expected keys go
    // straight from ahmet_yilmaz to ece. The list under "p2" in the phone book plays the same
    // part.
    memory["whatsapp_contacts"]["broken"] = "not an object";
    memory["whatsapp_contacts"]["ece"] = {
        {"value", "+905551110002"}, {"display_name", "Ece"}, {"aliases", ordered_json::array()}};
    write_memory(memory);
    // Each entry has a shape of its own: aliases as a list, as one text or as a number, no display
    // name, and an empty value beside a numbers list.
    write_phone_book(R"({
      "p1": {"display_name": "Ahmet", "value": "0555 111 00 03", "aliases": ["Ahmo", "A."]},
      "cagri": {"display_name": "Çağrı Şahin", "value": "+90 555 111 00 04", "aliases": "Çağo"},
      "teyze": {"value": "5551110005"},
      "p2": ["not", "an", "object"],
      "ece2": {"display_name": "Ece", "value": "05551110006"},
      "is": {"display_name": "İş Yeri", "value": "", "numbers": ["+90 212 000 00 00", "+90 212 000 00 01"]},
      "numarasiz": {"display_name": "Numarasız", "aliases": 7}
    })");
  }
};

// The winner follows from the match scores. "Ahmet Yılmaz" scores 300 on the saved entry but only
// 220 on the phone book's "Ahmet", because there the needle merely begins with the name. "yeri"
// lies inside "İş Yeri" and wins with 160, as nothing else matches.
TEST_F(ContactBook, FindContactTakesTheBestScoreAndTheEarlierOnATie) {
  struct Case {
    const char* spoken;
    const char* key;  // nullptr: nobody
    ContactSource source;
  };
  const std::vector<Case> cases = {
      // The phone book's exact "Ahmet" (300) beats the saved "Ahmet Yılmaz" (220).
      {"ahmet", "p1", ContactSource::phone_book},
      {"Ahmet Yılmaz", "ahmet_yilmaz", ContactSource::whatsapp},
      {"abim", "ahmet_yilmaz", ContactSource::whatsapp},  // an alias
      {"AHMO", "p1", ContactSource::phone_book},
      // "Ece" is both saved and in the phone book: the saved one is earlier.
      {"ece", "ece", ContactSource::whatsapp},
      {"cagri", "cagri", ContactSource::phone_book},
      {"çağo", "cagri", ContactSource::phone_book},   // a single alias text
      {"Teyze", "teyze", ContactSource::phone_book},  // no display name: found by key
      {"yeri", "is", ContactSource::phone_book},
      {"Zeynep", nullptr, ContactSource::whatsapp},
      {"   ", nullptr, ContactSource::whatsapp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    const std::optional<ContactCandidate> found = find_contact(c.spoken);
    if (!c.key) {
      // The streamed found->key is evaluated only when the expectation fails, which is exactly
      // when there is a value to read.
      EXPECT_FALSE(found.has_value()) << found->key;
      continue;
    }
    // ASSERT leaves the test here, so the reads below never touch an empty optional.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->key, c.key);
    EXPECT_EQ(found->source, c.source);
  }
}

TEST_F(ContactBook, CandidatesKeepTheStoredFieldsAndDefaultTheNameToTheKey) {
  const std::vector<ContactCandidate> candidates = contact_candidates();
  std::vector<std::string> keys;
  for (const auto& candidate : candidates) keys.push_back(candidate.key);
  // Saved entries come first and both broken entries are gone, which fixes the positions used
  // below: 3 is cagri, 4 is teyze, 6 is "is" and 7 is numarasiz.
  EXPECT_EQ(keys, (std::vector<std::string>{"ahmet_yilmaz", "ece", "p1", "cagri", "teyze", "ece2", "is", "numarasiz"}));
  EXPECT_EQ(candidates[4].display_name, "teyze");
  // The number stays as written in the phone book; normalising to +90 belongs to saving, not to
  // reading.
  EXPECT_EQ(candidates[4].value, "5551110005");
  EXPECT_EQ(candidates[3].aliases, std::vector<std::string>{"Çağo"});
  EXPECT_EQ(candidates[6].numbers, (std::vector<std::string>{"+90 212 000 00 00", "+90 212 000 00 01"}));
  EXPECT_EQ(candidates[7].aliases, std::vector<std::string>{"7"});
}

TEST_F(ContactBook, ListingSortsByNameAndFiltersByFoldedQuery) {
  EXPECT_EQ(list_whatsapp_contacts().text,
            "Ahmet — 0555 111 00 03 (phone_book)\n"
            "Ahmet Yılmaz — +905551110001 (whatsapp)\n"
            "Ece — +905551110002 (whatsapp)\n"
            "Ece — 05551110006 (phone_book)\n"
            "Numarasız — (nömrə yoxdur) (phone_book)\n"
            "teyze — 5551110005 (phone_book)\n"
            "Çağrı Şahin — +90 555 111 00 04 (phone_book)\n"
            "İş Yeri — +90 212 000 00 00, +90 212 000 00 01 (phone_book)");
  EXPECT_EQ(list_whatsapp_contacts("   ").text, list_whatsapp_contacts("").text);
  const std::vector<std::pair<const char*, const char*>> queries = {
      {"çağ", "Çağrı Şahin — +90 555 111 00 04 (phone_book)"},
      {"CAGO", "Çağrı Şahin — +90 555 111 00 04 (phone_book)"},  // in the aliases
      {"yilmaz", "Ahmet Yılmaz — +905551110001 (whatsapp)"},
      {"ahmet_y", "Ahmet Yılmaz — +905551110001 (whatsapp)"},  // in the key
      {"ahmo a.", "Ahmet — 0555 111 00 03 (phone_book)"},      // aliases joined with a blank
      {"iş", "İş Yeri — +90 212 000 00 00, +90 212 000 00 01 (phone_book)"},
      {"zeynep", "Heç bir WhatsApp əlaqəsi tapılmadı."},
  };
  for (const auto& [query, answer] : queries) EXPECT_EQ(list_whatsapp_contacts(query).text, answer) << query;
}

TEST_F(ContactBookTest, ListingNamesAnEntryWithoutNameOrNumber) {
  write_phone_book(R"({"": {"display_name": "", "value": ""}, "k": {"display_name": "", "numbers": []}})");
  EXPECT_EQ(list_whatsapp_contacts().text,
            "(ad yoxdur) — (nömrə yoxdur) (phone_book)\nk — (nömrə yoxdur) (phone_book)");
}

TEST_F(ContactBookTest, NoSourcesListNothing) {
  EXPECT_EQ(list_whatsapp_contacts().text, "Heç bir WhatsApp əlaqəsi tapılmadı.");
  EXPECT_FALSE(find_contact("Ahmet").has_value());
}

// Whatever the phone book holds, it is read as empty or its usable entries are taken.
TEST_F(ContactBookTest, ABrokenPhoneBookCountsAsEmptyOrLosesOnlyItsBadParts) {
  struct Case {
    const char* name;
    std::string content;
    const char* listing;
  };
  const char* nothing = "Heç bir WhatsApp əlaqəsi tapılmadı.";
  const std::vector<Case> cases = {
      {"not JSON", "{\"a\": {\"value\": \"1\"", nothing},
      {"a list", R"([{"display_name": "A", "value": "05551112233"}])", nothing},
      {"a text", R"("Ahmet 05551112233")", nothing},
      {"not UTF-8", "{\"a\xff\": {\"value\": \"05551112233\"}}", nothing},
      {"empty", "", nothing},
      {"wrong types",
       R"({"a": {"display_name": ["A"], "value": {"n": 1}, "numbers": "0555", "aliases": {"x": 1}},
           "b": {"display_name": null, "value": 905551112233, "aliases": [1, null, "bee", ["x"]]}, "c": 5, "d": null})",
       "a — 0555 (phone_book)\nb — 905551112233 (phone_book)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_phone_book(c.content);
    EXPECT_EQ(list_whatsapp_contacts().text, c.listing);
  }
  // An alias that was a number is matched as its digits, a text alias beside it as itself.
  EXPECT_EQ(find_contact("bee")->key, "b");
  EXPECT_EQ(find_contact("1")->key, "b");
}

TEST_F(ContactBookTest, APhoneBookThatIsNoOrdinaryFileIsNotRead) {
  // 50 MB (sparse): over the size limit, so not even parsed.
  write_phone_book("{}");
  std::filesystem::resize_file(phone_book_path(), 50u * 1024 * 1024);
  EXPECT_EQ(list_whatsapp_contacts().text, "Heç bir WhatsApp əlaqəsi tapılmadı.");
  // A FIFO would block a read for ever; a folder cannot be read.
  std::filesystem::remove(phone_book_path());
  ASSERT_EQ(::mkfifo(phone_book_path().c_str(), 0600), 0);
  EXPECT_EQ(list_whatsapp_contacts().text, "Heç bir WhatsApp əlaqəsi tapılmadı.");
  std::filesystem::remove(phone_book_path());
  std::filesystem::create_directories(phone_book_path());
  EXPECT_EQ(list_whatsapp_contacts().text, "Heç bir WhatsApp əlaqəsi tapılmadı.");
}

TEST_F(ContactBookTest, SavingStoresTheNormalisedNumberTheTrimmedNameAndTheAliases) {
  struct Case {
    const char* name;
    const char* phone;
    const char* aliases;
    const char* answer;
    const char* key;
    ordered_json entry;
  };
  const std::vector<Case> cases = {
      {" Anne ",
       "0555 111 22 33",
       " anne , annem,, mom ",
       "Anne WhatsApp kişilerine kaydedildi. Takma adlar: anne, annem, mom",
       "anne",
       {{"value", "+905551112233"}, {"display_name", "Anne"}, {"aliases", {"anne", "annem", "mom"}}}},
      {"Ahmet Yılmaz",
       "+90 555 111 22 34",
       "",
       "Ahmet Yılmaz WhatsApp kişilerine kaydedildi.",
       "ahmet_yilmaz",
       {{"value", "+905551112234"}, {"display_name", "Ahmet Yılmaz"}, {"aliases", ordered_json::array()}}},
      {"Çağrı Şahin",
       "5551112235",
       " , ",
       "Çağrı Şahin WhatsApp kişilerine kaydedildi.",
       "cagri_sahin",
       {{"value", "+905551112235"}, {"display_name", "Çağrı Şahin"}, {"aliases", ordered_json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(save_whatsapp_contact(c.name, c.phone, c.aliases).text, c.answer);
    EXPECT_EQ(stored_contacts().at(c.key), c.entry);
  }
}

TEST_F(ContactBookTest, RefusedSavesWriteNothing) {
  EXPECT_EQ(save_whatsapp_contact("   ", "05551112233").text, "Kişi adı boş olamaz.");
  EXPECT_EQ(save_whatsapp_contact("Ece", "1234567").text, PHONE_FORMAT_MESSAGE);
  EXPECT_EQ(save_whatsapp_contact("Ece", "").text, PHONE_FORMAT_MESSAGE);
  EXPECT_FALSE(std::filesystem::exists(memory_path()));
}

TEST_F(ContactBookTest, TheSameNameReplacesItsEntryKeepingOtherFields) {
  ordered_json memory;
  memory["whatsapp_contacts"]["ece"] = {
      {"value", "+905550000000"}, {"display_name", "Ece"}, {"aliases", {"eski"}}, {"note", "kept"}};
  memory["whatsapp_contacts"]["ahmet"] = {{"value", "+905550000001"}, {"display_name", "Ahmet"}};
  write_memory(memory);
  EXPECT_EQ(save_whatsapp_contact("ECE", "05551112233", "yeni").text,
            "ECE WhatsApp kişilerine kaydedildi. Takma adlar: yeni");
  const ordered_json contacts = stored_contacts();
  EXPECT_EQ(contacts.size(), 2u);
  EXPECT_EQ(
      contacts.at("ece"),
      (ordered_json{{"value", "+905551112233"}, {"display_name", "ECE"}, {"aliases", {"yeni"}}, {"note", "kept"}}));
  EXPECT_EQ(contacts.at("ahmet").at("value"), "+905550000001");
}

// Names that leave no Latin letter share the key "contact": a second person must not replace
// the first.
TEST_F(ContactBookTest, DifferentPeopleSharingAKeyAreBothKept) {
  EXPECT_EQ(save_whatsapp_contact("Мама", "05551112233").text, "Мама WhatsApp kişilerine kaydedildi.");
  EXPECT_EQ(save_whatsapp_contact("Папа", "05551112234").text, "Папа WhatsApp kişilerine kaydedildi.");
  EXPECT_EQ(save_whatsapp_contact("❤️", "05551112235").text, "❤️ WhatsApp kişilerine kaydedildi.");
  EXPECT_EQ(save_whatsapp_contact("папа", "05551112236").text, "папа WhatsApp kişilerine kaydedildi.");  // same person
  const ordered_json contacts = stored_contacts();
  ASSERT_EQ(contacts.size(), 3u) << contacts.dump();
  EXPECT_EQ(contacts.at("contact").at("display_name"), "Мама");
  EXPECT_EQ(contacts.at("contact_2").at("display_name"), "папа");
  EXPECT_EQ(contacts.at("contact_2").at("value"), "+905551112236");
  EXPECT_EQ(contacts.at("contact_3").at("display_name"), "❤️");
  EXPECT_EQ(find_contact("мама")->value, "+905551112233");
  EXPECT_EQ(find_contact("Папа")->value, "+905551112236");
}

TEST_F(ContactBookTest, SavedContactsReachTheMemoryPromptAndSurviveOtherUpdates) {
  save_whatsapp_contact("Anne", "05551112233", "annem").text;
  update_memory({{"notes", {{"k", {{"value", "v"}}}}}});
  EXPECT_NE(format_memory_for_prompt(load_memory()).find("  whatsapp_contacts/Anne: +905551112233 aliases=annem"),
            std::string::npos);
  EXPECT_EQ(stored_contacts().at("anne").at("value"), "+905551112233");
}

TEST_F(ContactBookTest, AWriteFailureReachesTheCaller) {
  // The memory folder is a file: nothing can be written below it.
  dir_.write("appdata/OstrelAssistant/memory", "not a folder");
  EXPECT_THROW(save_whatsapp_contact("Anne", "05551112233").text, std::exception);
}

}  // namespace
}  // namespace ostrel
