// The contact book's rules as tables: phone numbers, keys of names and the match score.
#include <gtest/gtest.h>

#include "tools/contacts.h"

namespace ostrel {
namespace {

TEST(NormalizePhone, TurkishNationalNumbersBecomeInternationalOthersStayOrFail) {
  struct Case {
    const char* input;
    std::optional<std::string> digits;
  };
  const std::vector<Case> cases = {
      {"05551112233", "905551112233"},
      {"5551112233", "905551112233"},
      {"+905551112233", "905551112233"},
      {"+90 555 111 22 33", "905551112233"},
      {"0555-111-22-33", "905551112233"},
      {" (0555) 111 22 33 ", "905551112233"},
      {"905551112233", "905551112233"},
      {"4155550100", "904155550100"},        // any 10 digits get 90, whatever the country
      {"+1 (415) 555-0100", "14155550100"},  // 11 digits not starting with 0 stay
      {"12345678", "12345678"},              // 8 digits: the shortest accepted
      {"123456789012345", "123456789012345"},
      {"1234567", std::nullopt},           // too short
      {"1234567890123456", std::nullopt},  // too long
      {"", std::nullopt},
      {"Ahmet", std::nullopt},
      {"٠٥٥٥١١١٢٢٣٣", std::nullopt},  // digits of another script are not read as numbers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_phone(c.input), c.digits) << "input: '" << c.input << "'";
  }
}

TEST(ContactKey, FoldedNameWithEveryOtherRunAsOneUnderscore) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Ahmet Yılmaz", "ahmet_yilmaz"},
      {"Çağrı Şahin", "cagri_sahin"},
      {"  İrem  ", "irem"},
      {"ECE", "ece"},
      {"Anne ❤️", "anne"},
      {"Dr. Ayşe-Nur (iş)", "dr_ayse_nur_is"},
      {"Oda 12", "oda_12"},
      {"__x__", "x"},
      {"Мама", "contact"},
      {"王小明", "contact"},
      {"😀", "contact"},
      {"", "contact"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(contact_key(name), key) << "name: '" << name << "'";
}

TEST(MatchScore, FirstRuleThatHoldsGivesTheScore) {
  struct Case {
    const char* needle;  // already folded
    const char* name;
    int score;
  };
  const std::vector<Case> cases = {
      {"ahmet", "Ahmet", 300},
      {"cagri sahin", "Çağrı  ŞAHİN", 300},
      {"ahmet", "Ahmet Yılmaz", 220},      // the name begins with the needle
      {"ahmet yilmaz", "Ahmet", 220},      // the needle begins with the name
      {"anneme", "a", 220},                // a one-letter alias fits every needle beginning with it
      {"yilmaz", "Ahmet Yılmaz", 160},     // inside
      {"mehmet ali", "Ali Mehmet", 120},   // every word inside, in another order
      {"ali can", "Alican Demir", 120},    // words are found inside other words
      {"ahmet bey", "Ahmet Yılmaz", 100},  // one word of two
      {"zeynep", "Ahmet", 0},
      {"ahmet", "", 0},
      {"ahmet", "   ", 0},
      {"", "Ahmet", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " / " + c.name);
    EXPECT_EQ(match_score(c.needle, c.name), c.score);
  }
}

}  // namespace
}  // namespace ostrel
