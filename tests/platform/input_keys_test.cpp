// Key names of the input automation facility and its fail-safe corners.
#include <gtest/gtest.h>

#include "platform/input_automation_backend.h"
#include "platform/input_keys.h"

namespace ostrel {
namespace {

TEST(KeyNames, NamesAndSingleCharacters) {
  struct Case {
    const char* name;
    std::optional<NamedKey> named;
    char32_t character;
  };
  const Case cases[] = {
      {"enter", NamedKey::enter, 0},
      {"Return", NamedKey::enter, 0},
      {"TAB", NamedKey::tab, 0},
      {"esc", NamedKey::escape, 0},
      {"escape", NamedKey::escape, 0},
      {"space", NamedKey::space, 0},
      {"backspace", NamedKey::backspace, 0},
      {"delete", NamedKey::delete_forward, 0},
      {"del", NamedKey::delete_forward, 0},
      {"up", NamedKey::up, 0},
      {"down", NamedKey::down, 0},
      {"left", NamedKey::left, 0},
      {"right", NamedKey::right, 0},
      {"home", NamedKey::home, 0},
      {"end", NamedKey::end, 0},
      {"pageup", NamedKey::page_up, 0},
      {"pagedown", NamedKey::page_down, 0},
      {"f1", NamedKey::f1, 0},
      {"F12", NamedKey::f12, 0},
      {"ctrl", NamedKey::ctrl, 0},
      {"alt", NamedKey::alt, 0},
      {"shift", NamedKey::shift, 0},
      {"cmd", NamedKey::command, 0},
      {"win", NamedKey::command, 0},
      {"super", NamedKey::command, 0},
      {"a", std::nullopt, U'a'},
      {"A", std::nullopt, U'A'},
      {"+", std::nullopt, U'+'},
      {"ş", std::nullopt, U'ş'},
      {"İ", std::nullopt, U'İ'},
  };
  for (const Case& c : cases) {
    // Names match in either case ("TAB", "F12"), while a single character keeps its own: "a" and
    // "A" give different characters. "ş" and "İ" are two bytes each in UTF-8, so a single
    // character means one code point, not one byte.
    std::optional<KeySpec> key = parse_key_name(c.name);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->named, c.named) << c.name;
    // The character is compared only where no named key is expected; the 0 in the named rows is a
    // filler and is not checked.
    if (!c.named) {
      EXPECT_EQ(key->character, c.character) << c.name;
    }
  }
}

TEST(KeyNames, UnknownEmptyAndBrokenNamesAreRefused) {
  // "\xC5" is the first byte of a two-byte sequence such as "ş" with its second byte missing, so
  // it is no character at all. "ab" decodes well but is two characters and no known name, and
  // "ctrl+a" shows that combinations are not split here.
  for (const char* name : {"", "f13", "enterr", "ctrl+a", "\xC5", "ab"}) {
    EXPECT_FALSE(parse_key_name(name).has_value()) << name;
  }
}

TEST(KeyNames, DecodesUtf8AndRejectsBrokenText) {
  // The sample takes one, two, two, three and four bytes, so each UTF-8 sequence length is decoded
  // once.
  EXPECT_EQ(decode_utf8("Aşİ€😀"), std::u32string(U"Aşİ€😀"));
  // Empty text is a valid result holding an empty string, distinct from the nullopt that broken
  // text gives.
  EXPECT_EQ(decode_utf8(""), std::u32string());
  EXPECT_FALSE(decode_utf8("a\xFF").has_value());
  EXPECT_FALSE(decode_utf8("\xC3").has_value());
}

TEST(FailSafe, OnlyTheFourCornerPixelsCount) {
  struct Case {
    int x, y;
    bool corner;
  };
  // On a 640 by 480 screen the last pixel is (639, 479). Points past a corner on both axes, such
  // as (-3, -3) and (700, 500), still count, while (1, 0) is one pixel off and does not.
  const Case cases[] = {{0, 0, true},    {639, 0, true},    {0, 479, true},   {639, 479, true},
                        {-3, -3, true},  {700, 500, true},  {1, 0, false},    {0, 1, false},
                        {320, 0, false}, {639, 240, false}, {320, 240, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(pointer_in_corner(c.x, c.y, 640, 480), c.corner) << c.x << "," << c.y;
  }
  EXPECT_NE(fail_safe_error(0, 0).find("fail-safe"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
