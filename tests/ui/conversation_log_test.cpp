// The conversation log on its own, with a clock the test moves on at will.
#include "ui/conversation_log.h"

#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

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

// New lines keep the view at the end only while it is there: a user who scrolled back keeps
// their place, with the scroll bar showing, until they scroll to the end again.
TEST(ConversationLogTest, KeepsTheReadersPlaceWhenScrolledBack) {
  double now = 10.0;
  ConversationLog log(nullptr, [&now] { return now; });
  log.resize(320, 200);
  log.show();
  const auto type_lines = [&](int n) {
    for (int i = 0; i < n; ++i) log.add_line(QStringLiteral("SYS: satır %1").arg(i));
    now += 60.0;
    ASSERT_TRUE(wait_until([&] { return !log.busy(); }));
  };
  type_lines(40);
  QScrollBar* bar = log.text_area()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_TRUE(log.at_end());
  bar->setValue(bar->maximum() / 3);
  const int place = bar->value();
  EXPECT_TRUE(log.scroll_bar_shown());
  type_lines(10);
  EXPECT_EQ(bar->value(), place);
  bar->setValue(bar->maximum());
  type_lines(10);
  EXPECT_TRUE(log.at_end());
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

// The text changes at most once an animation frame, and each change shows exactly what the
// clock has made due by then: every character and newline due, none early.
TEST(ConversationLogTest, ChangesOncePerFrameShowingEverythingDue) {
  QElapsedTimer real;
  real.start();
  double now = 50.0;
  QTimer clock_hand;
  QObject::connect(&clock_hand, &QTimer::timeout, [&] { now = 50.0 + real.nsecsElapsed() / 1e9; });
  clock_hand.start(1);
  ConversationLog log(nullptr, [&now] { return now; });
  log.resize(298, 676);
  log.show();
  struct Change {
    double at;
    QString shown;
  };
  std::vector<Change> changes;
  auto* area = log.findChild<QTextEdit*>(QStringLiteral("log_text"));
  ASSERT_NE(area, nullptr);
  QObject::connect(area->document(), &QTextDocument::contentsChanged, [&] {
    changes.push_back({now, area->toPlainText()});
  });

  const QStringList lines = {QStringLiteral("SYS: ") + QString(35, QLatin1Char('x')), QStringLiteral("AI: tamam")};
  for (const QString& line : lines) log.add_line(line);
  ASSERT_TRUE(wait_until([&] { return !log.busy(); }, 10000));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().shown, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));

  // Each character's due time on the log's schedule: 7 ms apart, the newline 7 ms after the
  // last character, the next line 20 ms after it; the first line starts at the first change.
  std::vector<std::pair<double, QChar>> schedule;
  double origin = changes.front().at;
  for (const QString& line : lines) {
    for (int k = 0; k < line.size(); ++k) schedule.emplace_back(origin + 0.007 * k, line.at(k));
    const double newline_at = origin + 0.007 * line.size();
    schedule.emplace_back(newline_at, QLatin1Char('\n'));
    origin = newline_at + 0.020;
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    QString due;
    for (const auto& [at, c] : schedule) {
      if (at <= changes[i].at + 1e-6) due += c;
    }
    EXPECT_EQ(changes[i].shown.toStdString(), due.toStdString());
    if (i > 0) {
      EXPECT_GE(changes[i].at - changes[i - 1].at, TYPING_FRAME_S - 1e-9);
    }
  }
}

}  // namespace
}  // namespace ostrel::testing
