// The tools' argument conversions: whole numbers, flags and texts read from a call's arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/tool_args.h"

namespace ostrel {
namespace {

using ::testing::HasSubstr;

// --- argument conversions ---------------------------------------------------------------

struct WholeNumberCase {
  // The JSON text of a call's arguments, parsed anew for each case.
  const char* args;
  int expected;
};

TEST(ToolArgs, WholeNumbersDropTheFractionAndTakeTheDefaultForZeroOrEmpty) {
  // The default also replaces a value that becomes zero once its fraction is dropped: 0.4 turns
  // into 0 and gives 6. Fractions are cut towards zero, so -2.5 gives -2 and not -3. Text may have
  // blanks around the number and a plus sign.
  const WholeNumberCase cases[] = {
      {R"({})", 6},
      {R"({"limit": null})", 6},
      {R"({"limit": 0})", 6},
      {R"({"limit": 0.0})", 6},
      {R"({"limit": 0.4})", 6},
      {R"({"limit": ""})", 6},
      {R"({"limit": false})", 6},
      {R"({"limit": []})", 6},
      {R"({"limit": 7.9})", 7},
      {R"({"limit": 3})", 3},
      {R"({"limit": -2.5})", -2},
      {R"({"limit": true})", 1},
      {R"({"limit": "12"})", 12},
      {R"({"limit": " 7.9 "})", 7},
      {R"({"limit": "+4"})", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_number_arg(ordered_json::parse(c.args), "limit", 6), c.expected) << c.args;
  }
}

TEST(ToolArgs, WholeNumbersThatAreNotNumbersThrowWithTheArgumentNamed) {
  // Close neighbours of accepted values: "" and [] take the default, but blanks alone and a filled
  // list throw. 1e12 is a number but does not fit an int.
  for (const char* args : {R"({"limit": "beş"})", R"({"limit": "  "})", R"({"limit": [1]})", R"({"limit": {"a": 1}})",
                           R"({"limit": 1e12})", R"({"limit": "7x"})"}) {
    try {
      whole_number_arg(ordered_json::parse(args), "limit", 6);
      // Reached only when nothing was thrown; the loop then goes on to the remaining inputs.
      ADD_FAILURE() << "no error for " << args;
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), HasSubstr("limit")) << args;
    }
  }
}

TEST(ToolArgs, FlagsTextsAndOptionalTexts) {
  struct FlagCase {
    const char* args;
    bool fallback;
    bool expected;
  };
  // Where the flag is present, the fallback is the opposite of the expected value, so returning
  // the fallback by mistake can't pass. A null counts as present and means false, even over a
  // fallback of true.
  const FlagCase flags[] = {
      {R"({})", true, true},
      {R"({})", false, false},
      {R"({"f": true})", false, true},
      {R"({"f": false})", true, false},
      {R"({"f": null})", true, false},
      {R"({"f": 1})", false, true},
      {R"({"f": 0})", true, false},
      {R"({"f": ""})", true, false},
      {R"({"f": "true"})", false, true},
      {R"({"f": " False "})", true, false},
      {R"({"f": "0"})", true, false},
      {R"({"f": "HAYIR"})", true, false},
      {R"({"f": "evet"})", false, true},
  };
  for (const auto& c : flags) {
    EXPECT_EQ(flag_arg(ordered_json::parse(c.args), "f", c.fallback), c.expected) << c.args;
  }

  const auto args = ordered_json::parse(R"({"empty": "", "n": 5, "obj": {"a": [1]}, "nil": null, "t": " x "})");
  EXPECT_EQ(text_arg(args, "missing", "notes"), "notes");
  EXPECT_EQ(text_arg(args, "empty", "notes"), "");  // present, even empty: passed unchanged
  // For texts, unlike flags, null counts as missing and gives the fallback.
  EXPECT_EQ(text_arg(args, "nil", "notes"), "notes");
  EXPECT_EQ(text_arg(args, "n"), "5");
  // A value that is not text arrives as its compact JSON, with no blanks added.
  EXPECT_EQ(text_arg(args, "obj"), R"({"a":[1]})");
  EXPECT_EQ(text_arg(args, "t"), " x ");
  EXPECT_EQ(optional_text_arg(args, "missing"), std::nullopt);
  EXPECT_EQ(optional_text_arg(args, "nil"), std::nullopt);
  // An empty text is still a value here; only a missing key or null gives nullopt.
  EXPECT_EQ(optional_text_arg(args, "empty"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace ostrel
