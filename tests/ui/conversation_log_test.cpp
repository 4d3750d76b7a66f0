// The conversation log on its own, with a clock the test moves on at will.
#include "ui/conversation_log.h"
#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

// Typing is scheduled by the clock: after a pause of the clock's choosing, every character that
// has come due is shown at the next tick (7 ms a character, the newline 7 ms after the last
// one, the next line 20 ms later), however few timer ticks ran meanwhile.
TEST(ConversationLogTest, TypesEveryCharacterDueByTheClock) {
  double now = 100.0;
  ConversationLog log(nullptr, [&now] { return now; });
  int typed_out = 0;
  QObject::connect(&log, &ConversationLog::typed_out, [&typed_out] { ++typed_out; });

  const QString first = QStringLiteral("SYS: ") + QString(55, QLatin1Char('x'));  // 60 characters
  const QString second = QStringLiteral("SYS: ikinci");
  log.add_line(first);
  log.add_line(second);
  EXPECT_TRUE(log.busy());
  EXPECT_EQ(log.pending_lines(), QStringList({first, second}));
  struct Step {
    double at_ms;  // the clock, after the first character
    QString shown;
  };
  for (const Step& step :
       {Step{0, QStringLiteral("S")}, Step{70, first.left(11)}, Step{419, first}, Step{420, first + "\n"},
        Step{440, first + "\nS"}, Step{2000, first + "\n" + second + "\n"}}) {
    SCOPED_TRACE(step.at_ms);
    now = 100.0 + step.at_ms / 1000.0;
    EXPECT_TRUE(wait_until([&] { return log.text() == step.shown; }, 3000)) << log.text().toStdString();
  }
  ASSERT_TRUE(wait_until([&] { return !log.busy(); }));
  EXPECT_EQ(typed_out, 1);  // once, after the last line
  EXPECT_TRUE(log.pending_lines().isEmpty());
}

// A character is a code point: a surrogate pair is typed in one step, never split in two.
TEST(ConversationLogTest, TypesASurrogatePairAsOneCharacter) {
  double now = 5.0;
  ConversationLog log(nullptr, [&now] { return now; });
  log.add_line(QStringLiteral("a🎙b"));
  EXPECT_EQ(log.text(), QStringLiteral("a"));
  now += 0.007;
  EXPECT_TRUE(wait_until([&] { return log.text() == QStringLiteral("a🎙"); }, 3000)) << log.text().toStdString();
  now += 0.007;
  EXPECT_TRUE(wait_until([&] { return log.text() == QStringLiteral("a🎙b"); }, 3000)) << log.text().toStdString();
}

}  // namespace
}  // namespace ostrel::testing
