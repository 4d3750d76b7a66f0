// The conversation log (typed out character by character), the UI state with its sounds, user
// activity, panel focus and the debug log.
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "platform/text.h"
#include "ui/ostrel_ui.h"
#include "ui/sound_manager.h"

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

QTextCharFormat debug_format(const std::string& level) {
  if (level == "ERROR") return coloured(C_RED);
  if (level == "WARN") return coloured(C_GOLD);
  return coloured(C_TEXT);
}

void append_at_end(QTextEdit* area, const QString& text, const QTextCharFormat& format) {
  QTextCursor cursor(area->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text, format);
}

void scroll_to_end(QTextEdit* area) {
  QScrollBar* bar = area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace

// ---------------------------------------------------------------- log

void OstrelUI::write_log(const std::string& line) {
  if (!_on_ui_thread()) {
    _post([this, line] { write_log(line); });
    return;
  }
  typing_queue.push_back(QString::fromStdString(line));
  const std::string lower = lower_neutral(line);
  if (starts_with(lower, "siz:") || starts_with(lower, "you:")) {
    mark_user_activity(true);
    set_state("THINKING");
  } else if (starts_with(lower, "err:") || lower.find("error") != std::string::npos) {
    _error_hold_until = wall_seconds() + 8.0;
    set_state("ERROR");
    write_debug(line, "ERROR");
  }
  if (!is_typing) _start_typing();
}

// Typing follows the clock, not the timer's ticks: character k of a line is due 7 ms * k after
// the line's start, its newline 7 ms after its last character, and the next line 20 ms after
// that. A tick types every character that has come due since the last one, so a late timer or
// a busy event loop never slows the log down.
void OstrelUI::_start_typing() { _start_typing_at(_clock()); }

void OstrelUI::_start_typing_at(double origin) {
  if (typing_queue.empty()) {
    is_typing = false;
    if (_ostrel_state == "ERROR" && wall_seconds() < _error_hold_until) return;
    if (!speaking) set_state("LISTENING");
    return;
  }
  is_typing = true;
  _typing_line = typing_queue.front();
  typing_queue.pop_front();
  _typing_style = log_style_of(_typing_line);
  _typing_pos = 0;
  _typing_count = 0;
  _typing_origin = origin;
  _type_char();
}

void OstrelUI::_type_char() {
  if (!log_text) return;
  constexpr double CHAR_S = 0.007, LINE_GAP_S = 0.020;
  // A microsecond of slack: a deadline is met at its own time despite rounding.
  const double now = _clock() + 1e-6;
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
    // In one edit block: the cursor does not place itself on the laid-out line after each
    // character (that lays out the whole paragraph again just to find an x).
    QTextCursor cursor(log_text->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(_typing_line.mid(start, _typing_pos - start), log_format(_typing_style));
    cursor.endEditBlock();
    scroll_to_end(log_text);
  }
  const auto wait_ms = [now](double at) { return std::max(0, static_cast<int>(std::ceil((at - now) * 1000.0))); };
  if (_typing_pos < _typing_line.size()) {
    QTimer::singleShot(wait_ms(_typing_origin + CHAR_S * _typing_count), this, [this] { _type_char(); });
    return;
  }
  const double newline_at = _typing_origin + CHAR_S * _typing_count;
  if (now < newline_at) {
    QTimer::singleShot(wait_ms(newline_at), this, [this] { _type_char(); });
    return;
  }
  append_at_end(log_text, QStringLiteral("\n"), QTextCharFormat());
  scroll_to_end(log_text);
  const double next_at = newline_at + LINE_GAP_S;
  QTimer::singleShot(wait_ms(next_at), this, [this, next_at] { _start_typing_at(next_at); });
}

// ---------------------------------------------------------------- state

void OstrelUI::set_state(const std::string& state) {
  if (!_on_ui_thread()) {
    _post([this, state] { set_state(state); });
    return;
  }
  const std::string previous = _ostrel_state;
  _ostrel_state = state;
  speaking = state == "SPEAKING";
  if (state == "THINKING") {
    sound_manager->start_thinking();  // a running loop is left alone by the manager
  } else if (previous == "THINKING") {
    sound_manager->stop_thinking();
  }
  if (state == "ERROR" && previous != "ERROR") sound_manager->play_error();
}

QString OstrelUI::_state_color(const std::string& state) const {
  if (state == "PAUSED") return QString::fromLatin1(C_MID);
  for (const auto& entry : STATE_HEX_COLORS)
    if (entry.state == state) return QString::fromLatin1(entry.hex);
  return QString::fromLatin1(C_PRI);
}

QString OstrelUI::_state_badge_text(const std::string& state) {
  if (state == "INITIALISING") return QStringLiteral("CONNECTING");
  if (state == "ERROR") return QStringLiteral("ERROR");
  return QStringLiteral("ONLINE");
}

void OstrelUI::mark_user_activity(bool active) {
  if (!_on_ui_thread()) {
    _post([this, active] { mark_user_activity(active); });
    return;
  }
  user_speaking = active;
  _user_speaking_until = active ? wall_seconds() + 0.9 : wall_seconds();
}

void OstrelUI::focus_panel(const std::string& section, int duration_ms) {
  const std::string name = lower_neutral(trim(section));
  if (name.empty()) return;
  _post([this, name, duration_ms] {
    _panel_focus = name;
    _panel_focus_until = wall_seconds() + std::max(0.8, duration_ms / 1000.0);
  });
}

void OstrelUI::play_success_sfx() {
  _post([this] { sound_manager->play_success(); });
}

// ---------------------------------------------------------------- debug log

void OstrelUI::write_debug(const std::string& text, const std::string& level) {
  const QString cleaned = QString::fromStdString(text).simplified();
  if (cleaned.isEmpty()) return;
  _post([this, cleaned = cleaned.toStdString(), level] { _append_debug_entry(cleaned, level); });
}

void OstrelUI::_append_debug_entry(const std::string& text, const std::string& level) {
  const std::string stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
  std::string lvl = QString::fromStdString(level).toUpper().toStdString();
  if (lvl.empty()) lvl = "INFO";
  _debug_entries.emplace_back(lvl, "[" + stamp + "] " + lvl + ": " + text);
  while (_debug_entries.size() > DEBUG_ENTRY_LIMIT) _debug_entries.pop_front();
  _render_debug_logs();
}

void OstrelUI::_render_debug_logs() {
  if (!debug_text) return;
  debug_text->clear();
  if (_debug_entries.empty()) {
    append_at_end(debug_text, QStringLiteral("Henüz not edilebilir hata yok."), debug_format("INFO"));
  } else {
    for (const auto& [level, line] : _debug_entries)
      append_at_end(debug_text, QString::fromStdString(line) + QLatin1Char('\n'), debug_format(level));
  }
  scroll_to_end(debug_text);
}

}  // namespace ostrel
