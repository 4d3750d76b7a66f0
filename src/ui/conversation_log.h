#pragma once
// The conversation log in the right column: every line handed in is typed out at the end, one
// line after the other in the order received, each in the colour of its class (the user's
// lines, the assistant's, errors, the rest). Typing follows a clock, not timer ticks: character
// k of a line is due 7 ms * k after the line's start, its newline 7 ms after its last character,
// and the next line 20 ms after that; each tick types every character due by then, across lines.
// The text changes at most once every TYPING_FRAME_S on that clock (a line handed in while idle
// starts at once), one animation frame. UI thread only.
#include <QFrame>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QLabel;
class QTextEdit;

namespace ostrel {

// The least time between two changes of the typed text, one animation frame.
inline constexpr double TYPING_FRAME_S = 0.033;

class ConversationLog : public QFrame {
  Q_OBJECT

 public:
  // `clock` gives monotonic seconds.
  ConversationLog(QWidget* parent, std::function<double()> clock);

  // Queues a line; typing starts at once unless a line is being typed.
  void add_line(const QString& line);

  // Whether a line is being typed or waits to be.
  bool busy() const { return is_typing; }
  // The line being typed (whole) and those waiting after it, in order.
  QStringList pending_lines() const;
  // The text typed so far.
  QString text() const;
  // Drops what is not typed yet: the rest of the line being typed and the lines waiting.
  void drop_untyped();

  // The text area (in the Tab order; the arrow and page keys scroll it once it has the focus).
  QTextEdit* text_area() const { return _text; }
  // Whether the view shows the log's end. New lines keep the view at the end only then: a user
  // who scrolled back keeps their place. The scroll bar shows while the view is elsewhere, while
  // the pointer is over the log and while the log has the focus.
  bool at_end() const;
  bool scroll_bar_shown() const { return _bar_shown; }

  // The live captions of the turn under way, under the typed lines: the user's words and the
  // answer's so far (the last few lines of each); both empty hides them. The exchange's typed
  // lines take their place once the turn ends.
  void show_caption(const QString& user_text, const QString& assistant_text);
  QString caption_text() const;  // as shown, empty when hidden

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The last queued line has been typed out.
  void typed_out();

 private:
  void _start_typing_at(double origin);  // the next queued line, its first character due at origin
  bool _take_next_line(double origin);   // makes it the line being typed; false when none waits
  void _type_char();                     // types every character due by now, schedules the rest

  std::function<double()> _clock;
  QTextEdit* _text = nullptr;
  QLabel* _caption = nullptr;
  std::deque<QString> typing_queue;
  bool is_typing = false;
  QString _typing_line;         // the line being typed
  QString _typing_style;        // its class
  int _typing_pos = 0;          // code units of _typing_line typed
  int _typing_count = 0;        // code points of _typing_line typed
  double _typing_origin = 0.0;  // when its first character was due
  double _shown_at = -1e9;      // when the typed text last changed
  bool _hovered = false;
  bool _bar_shown = false;
  void _update_scroll_bar();
};

}  // namespace ostrel
