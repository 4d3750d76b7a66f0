#include "ui/conversation_log.h"

#include <QEvent>
#include <QLabel>
#include <QTextDocument>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "platform/text.h"
#include "ui/hud_palette.h"

namespace ostrel {

namespace {

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The log style of a line: the first matching class wins.
QString log_style_of(const QString& line) {
  const std::string lower = lower_neutral(line.toStdString());
  if (starts_with(lower, "siz:") || starts_with(lower, "you:")) return QStringLiteral("you");
  if (starts_with(lower, "ostrel:") || starts_with(lower, "ai:")) return QStringLiteral("ai");
  if (starts_with(lower, "err:") || lower.find("error") != std::string::npos) return QStringLiteral("err");
  return QStringLiteral("sys");
}

QTextCharFormat coloured(const char* hex) {
  QTextCharFormat format;
  format.setForeground(qcolor(hex));
  return format;
}

QTextCharFormat log_format(const QString& style) {
  if (style == QLatin1String("you")) return coloured("#d0f0ee");
  if (style == QLatin1String("ai")) return coloured(C_PRI);
  if (style == QLatin1String("err")) return coloured(C_RED);
  return coloured(C_GOLD);
}

void scroll_to_end(QTextEdit* area) {
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// The scroll bar always takes its 8 px (the text never re-wraps when it shows); hidden, it is
// drawn in the log's background.
QString scroll_bar_style(bool shown) {
  const QString handle = shown ? QString::fromLatin1(C_HINT) : QStringLiteral("#030e0e");
  return QStringLiteral(
             "QScrollBar:vertical { background: #030e0e; width: 8px; margin: 0; border: none; }"
             "QScrollBar::handle:vertical { background: %1; min-height: 24px; border-radius: 3px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
      .arg(handle);
}

}  // namespace

ConversationLog::ConversationLog(QWidget* parent, std::function<double()> clock)
    : QFrame(parent), _clock(std::move(clock)) {
  setObjectName(QStringLiteral("log_frame"));
  setStyleSheet(QStringLiteral("QFrame#log_frame { background: #030e0e; border: 1px solid %1; }")
                    .arg(QString::fromLatin1(C_MID)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  _text = new QTextEdit(this);
  _text->setObjectName(QStringLiteral("log_text"));
  _text->setReadOnly(true);
  _text->setFrameShape(QFrame::NoFrame);
  _text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  _text->setLineWrapMode(QTextEdit::WidgetWidth);
  _text->setFont(font_body(12));
  _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _text->setStyleSheet(QStringLiteral("QTextEdit#log_text { background: #030e0e; color: %1; "
                                      "padding: 7px 3px 7px 11px; border: 1px solid #030e0e; }"
                                      "QTextEdit#log_text:focus { border: 1px solid %2; }")
                           .arg(QString::fromLatin1(C_TEXT), QString::fromLatin1(C_PRI)));
  _text->document()->setDocumentMargin(0);
  _text->setFocusPolicy(Qt::StrongFocus);
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _text->verticalScrollBar()->setStyleSheet(scroll_bar_style(false));
  _text->installEventFilter(this);
  _text->viewport()->installEventFilter(this);
  connect(_text->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _update_scroll_bar(); });
  connect(_text->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _update_scroll_bar(); });
  layout->addWidget(_text);
  _caption = new QLabel(this);
  _caption->setObjectName(QStringLiteral("log_caption"));
  _caption->setWordWrap(true);
  _caption->setTextFormat(Qt::RichText);
  _caption->setFont(font_body(11));
  _caption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  _caption->setStyleSheet(QStringLiteral("QLabel#log_caption { background: #041313; padding: 6px 12px; "
                                         "border-top: 1px solid %1; }")
                              .arg(QString::fromLatin1(C_DIM)));
  _caption->hide();
  layout->addWidget(_caption);
}

namespace {

// The end of a side's text, at most `limit` characters, cut at a word with an ellipsis in front.
QString caption_tail(const QString& text, int limit) {
  const QString t = text.simplified();
  if (t.size() <= limit) return t;
  QString tail = t.right(limit);
  const int space = tail.indexOf(QLatin1Char(' '));
  if (space >= 0 && space < limit / 3) tail = tail.mid(space + 1);
  return QStringLiteral("…") + tail;
}

}  // namespace

void ConversationLog::show_caption(const QString& user_text, const QString& assistant_text) {
  const bool follow = at_end();
  QStringList parts;
  if (!user_text.trimmed().isEmpty())
    parts << QStringLiteral("<span style=\"color:#d0f0ee\">Siz: %1</span>")
                 .arg(caption_tail(user_text, 160).toHtmlEscaped());
  if (!assistant_text.trimmed().isEmpty())
    parts << QStringLiteral("<span style=\"color:%1\">OSTREL: %2</span>")
                 .arg(QString::fromLatin1(C_PRI), caption_tail(assistant_text, 220).toHtmlEscaped());
  _caption->setText(parts.join(QStringLiteral("<br>")));
  _caption->setVisible(!parts.isEmpty());
  if (follow) scroll_to_end(_text);
}

QString ConversationLog::caption_text() const {
  if (_caption->isHidden()) return QString();
  QTextDocument doc;
  doc.setHtml(_caption->text());
  return doc.toPlainText();
}

bool ConversationLog::at_end() const {
  const QScrollBar* bar = _text->verticalScrollBar();
  return bar->value() >= bar->maximum();
}

bool ConversationLog::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      _hovered = true;
      _update_scroll_bar();
      break;
    case QEvent::Leave:
      _hovered = false;
      _update_scroll_bar();
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut: _update_scroll_bar(); break;
    default: break;
  }
  return QFrame::eventFilter(watched, event);
}

void ConversationLog::_update_scroll_bar() {
  const bool shown = _hovered || _text->hasFocus() || !at_end();
  if (shown == _bar_shown) return;
  _bar_shown = shown;
  _text->verticalScrollBar()->setStyleSheet(scroll_bar_style(shown));
}

void ConversationLog::add_line(const QString& line) {
  typing_queue.push_back(line);
  if (!is_typing) _start_typing_at(_clock());
}

QStringList ConversationLog::pending_lines() const {
  QStringList lines;
  if (is_typing) lines.push_back(_typing_line);
  for (const QString& line : typing_queue) lines.push_back(line);
  return lines;
}

QString ConversationLog::text() const { return _text->toPlainText(); }

void ConversationLog::drop_untyped() {
  typing_queue.clear();
  _typing_line = _typing_line.left(_typing_pos);
}

void ConversationLog::_start_typing_at(double origin) {
  if (!_take_next_line(origin)) return;
  _type_char();
}

bool ConversationLog::_take_next_line(double origin) {
  if (typing_queue.empty()) {
    is_typing = false;
    emit typed_out();
    return false;
  }
  is_typing = true;
  _typing_line = typing_queue.front();
  typing_queue.pop_front();
  _typing_style = log_style_of(_typing_line);
  _typing_pos = 0;
  _typing_count = 0;
  _typing_origin = origin;
  return true;
}

void ConversationLog::_type_char() {
  constexpr double CHAR_S = 0.007, LINE_GAP_S = 0.020;
  // A microsecond of slack: a deadline is met at its own time despite rounding.
  const double now = _clock() + 1e-6;
  // One edit block for all that is due, however many lines it spans: one layout, one repaint,
  // and the cursor does not place itself on the laid-out line after each typed character.
  // A user who scrolled back keeps their place; at the end, the view follows the new text.
  const bool follow = at_end();
  QTextCursor cursor(_text->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  bool changed = false;
  double wake_at = 0.0;
  std::optional<double> next_line_at;  // the wake-up starts the next line, due then
  for (;;) {
    // The characters due by now: the first at once, then one every 7 ms.
    const long due = static_cast<long>((now - _typing_origin) / CHAR_S) + 1;
    const int start = _typing_pos;
    while (_typing_pos < _typing_line.size() && _typing_count < due) {
      // One character is a code point: a surrogate pair stays together.
      int length = 1;
      if (_typing_line.at(_typing_pos).isHighSurrogate() && _typing_pos + 1 < _typing_line.size()) length = 2;
      _typing_pos += length;
      ++_typing_count;
    }
    if (_typing_pos > start) {
      cursor.insertText(_typing_line.mid(start, _typing_pos - start), log_format(_typing_style));
      changed = true;
    }
    // The next character's due time, or the newline's once all are typed.
    const double next_due = _typing_origin + CHAR_S * _typing_count;
    if (_typing_pos < _typing_line.size() || now < next_due) {
      wake_at = next_due;
      break;
    }
    cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    changed = true;
    const double next_at = next_due + LINE_GAP_S;
    // The next line may be due already when this tick came a frame late.
    if (now < next_at || typing_queue.empty()) {
      wake_at = next_at;
      next_line_at = next_at;
      break;
    }
    _take_next_line(next_at);
  }
  cursor.endEditBlock();
  if (changed) {
    if (follow) scroll_to_end(_text);
    _shown_at = now;
  }
  // Design note: every document change lays the text out and repaints the whole viewport, so
  // the next change waits for the next frame; a tick then shows every character due by then.
  wake_at = std::max(wake_at, _shown_at + TYPING_FRAME_S);
  const int wait_ms = std::max(0, static_cast<int>(std::ceil((wake_at - now) * 1000.0)));
  if (next_line_at) {
    QTimer::singleShot(wait_ms, this, [this, next_at = *next_line_at] { _start_typing_at(next_at); });
  } else {
    QTimer::singleShot(wait_ms, this, [this] { _type_char(); });
  }
}

}  // namespace ostrel
