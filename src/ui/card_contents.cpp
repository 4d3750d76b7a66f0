// The info cards' rows, fitted to their frames.
#include "ui/card_contents.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "platform/clock_text.h"
#include "ui/hud_palette.h"
#include "ui/panel_model.h"

namespace ostrel {
namespace {

using panels::ColorRole;

QString utf8(const std::string& text) { return QString::fromStdString(text); }
QColor role_color(ColorRole role, bool dimmed) { return qcolor(panels::role_hex(role, dimmed)); }

std::string percent_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f%%", value);
  return buffer;
}

// The frame's geometry as the rows see it.
struct Frame {
  int x, x_r, bar_w;
  bool focused, dimmed;
};

// One row: its name, its designed distance from the row above (from the card's top for the
// first), when it gives way (0 never, otherwise lower ranks first) and what it draws at a
// centre line and scale.
struct Row {
  std::string name;
  double pitch;
  int drop_rank;
  std::function<void(CardContents&, const Frame&, double y, double s, int row)> draw;
};

QFont scaled(QFont (*font)(int), int size, double s) {
  return font(std::max(std::min(size, CARD_MIN_FONT), static_cast<int>(std::lround(size * s))));
}

// A West text cut to `width` with an ellipsis when it would not fit.
QString fitted(const QString& text, const QFont& font, double width) {
  return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

void text_row(CardContents& out, const Frame& f, double y, int row, const QString& text, const QFont& font,
              const QColor& colour) {
  out.texts.push_back(CardText{fitted(text, font, f.x_r - f.x), font, colour, double(f.x), y, TextAnchor::West, row});
}

std::vector<Row> time_rows(const LeftPanelSnapshot& s) {
  const std::tm clock = s.clock;
  return {
      {"clock", 64, 0,
       [clock](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(format_clock("%H:%M", clock)), scaled(font_display, f.focused ? 36 : 34, k),
                  role_color(ColorRole::Primary, f.dimmed));
       }},
      {"seconds", 28, 1,
       [clock](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(format_clock(":%S", clock)), scaled(font_body_bold, 13, k),
                  role_color(ColorRole::Label, f.dimmed));
       }},
      {"date", 26, 3,
       [clock](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(format_clock("%d %B %Y", clock)).toUpper(), scaled(font_body_bold, 11, k),
                  role_color(ColorRole::Date, f.dimmed));
       }},
      {"weekday", 20, 2,
       [clock](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(format_clock("%A", clock)).toUpper(), scaled(font_body, 10, k),
                  role_color(ColorRole::Text, f.dimmed));
       }},
  };
}

std::vector<Row> weather_rows(const LeftPanelSnapshot& s) {
  const panels::WeatherCard weather = s.weather;
  std::vector<Row> rows = {
      {"temperature", 58, 0,
       [weather](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(weather.primary), scaled(font_display, f.focused ? 30 : 28, k),
                  role_color(ColorRole::Primary, f.dimmed));
       }},
      {"city", 26, 3,
       [weather](CardContents& out, const Frame& f, double y, double k, int row) {
         text_row(out, f, y, row, utf8(weather.city).toUpper(), scaled(font_body_bold, 10, k),
                  role_color(ColorRole::Label, f.dimmed));
       }},
  };
  for (std::size_t d = 0; d < weather.details.size() && d < 3; ++d) {
    const QString line = QStringLiteral("• ") + utf8(weather.details[d]);
    rows.push_back({"detail" + std::to_string(d + 1), d == 0 ? 24.0 : 17.0, d == 0 ? 4 : 3 - static_cast<int>(d),
                    [line](CardContents& out, const Frame& f, double y, double k, int row) {
                      text_row(out, f, y, row, line, scaled(font_body, 10, k), role_color(ColorRole::Text, f.dimmed));
                    }});
  }
  return rows;
}

std::vector<Row> system_rows(const LeftPanelSnapshot& s, const std::string& uptime) {
  const panels::StatsRecord stats = s.stats;
  std::vector<Row> rows = {{"uptime", 44, 1, [uptime](CardContents& out, const Frame& f, double y, double k, int row) {
                              text_row(out, f, y, row, utf8(uptime), scaled(font_body_bold, 9, k),
                                       role_color(ColorRole::Label, f.dimmed));
                            }}};
  const std::array<std::pair<const char*, double>, 4> values = {
      {{"CPU", stats.cpu}, {"RAM", stats.ram}, {"DISK", stats.disk}, {"BATTERY", stats.battery}}};
  const std::array<int, 4> ranks = {0, 4, 3, 5};
  for (std::size_t r = 0; r < values.size(); ++r) {
    const char* label = values[r].first;
    const double value = values[r].second;
    const bool battery = r == 3;
    rows.push_back({label, r == 0 ? 22.0 : 30.0, ranks[r],
                    [label, value, battery](CardContents& out, const Frame& f, double y, double k, int row) {
                      const auto role = battery ? panels::battery_value_role(value) : panels::load_value_role(value);
                      const QColor colour = qcolor(panels::value_hex(role, f.dimmed));
                      out.texts.push_back(CardText{QString::fromLatin1(label), scaled(font_body, 10, k),
                                                   role_color(ColorRole::Label, f.dimmed), double(f.x), y,
                                                   TextAnchor::West, row});
                      out.texts.push_back(CardText{utf8(percent_text(value)), scaled(font_body_bold, 10, k), colour,
                                                   double(f.x_r), y, TextAnchor::East, row});
                      const int bar_h = std::max(4, static_cast<int>(std::lround(7 * k)));
                      out.bars.push_back(
                          CardBar{f.x, static_cast<int>(std::lround(y + 14 * k)), f.bar_w, bar_h, value, colour, row});
                    }});
  }
  rows.push_back(
      {"network", 40, 2, [stats](CardContents& out, const Frame& f, double y, double k, int row) {
         out.rules.push_back(CardRule{f.x, static_cast<int>(std::lround(y - 14 * k)), std::max(0, f.x_r - f.x),
                                      role_color(ColorRole::Rule, f.dimmed)});
         const QFont font = scaled(font_body, 10, k);
         out.texts.push_back(CardText{QStringLiteral("▲ ") + utf8(panels::rate_text(stats.net_up)), font,
                                      role_color(ColorRole::Warning, f.dimmed), double(f.x), y, TextAnchor::West, row});
         out.texts.push_back(CardText{QStringLiteral("▼ ") + utf8(panels::rate_text(stats.net_down)), font,
                                      role_color(ColorRole::Good, f.dimmed), double(f.x_r), y, TextAnchor::East, row});
       }});
  return rows;
}

// A line with a level (an audio device) ends in a short bar at the card's right edge; its text
// is cut before it.
std::vector<Row> health_rows(const LeftPanelSnapshot& s) {
  std::vector<Row> rows;
  const std::size_t n = std::min<std::size_t>(s.health_lines.size(), 5);
  for (std::size_t l = 0; l < n; ++l) {
    const QString line = QStringLiteral("• ") + utf8(s.health_lines[l].text);
    const std::optional<double> level = s.health_lines[l].level;
    rows.push_back({"line" + std::to_string(l + 1), l == 0 ? 48.0 : 21.0, l == 0 ? 0 : static_cast<int>(n - l),
                    [line, level](CardContents& out, const Frame& f, double y, double k, int row) {
                      const QFont font = scaled(font_body, 10, k);
                      const QColor colour = role_color(ColorRole::Text, f.dimmed);
                      if (!level) {
                        text_row(out, f, y, row, line, font, colour);
                        return;
                      }
                      const int bar_w = static_cast<int>(std::lround(40 * k));
                      const int bar_h = std::max(4, static_cast<int>(std::lround(7 * k)));
                      const int gap = static_cast<int>(std::lround(8 * k));
                      const int text_w = std::max(0, f.x_r - f.x - bar_w - gap);
                      out.texts.push_back(
                          CardText{fitted(line, font, text_w), font, colour, double(f.x), y, TextAnchor::West, row});
                      out.bars.push_back(CardBar{f.x_r - bar_w, static_cast<int>(std::lround(y - bar_h / 2.0)), bar_w,
                                                 bar_h, 100 * std::clamp(*level, 0.0, 1.0),
                                                 role_color(ColorRole::Good, f.dimmed), row});
                    }});
  }
  return rows;
}

// The rows stand below the title rule at `rule`: its title row does not take the rows' scale.
CardContents lay_out(const std::vector<Row>& rows, const std::vector<bool>& kept, const Frame& f, int top, int rule,
                     double k) {
  const double rule_y = rule;
  CardContents out;
  out.scale = k;
  double centre = 0;
  bool first = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!kept[r]) continue;
    // Rows keep their designed distances, scaled below the title rule; a dropped row's
    // distance goes with it, and the first row kept stands where the first row would.
    const double designed = first ? rows.front().pitch : rows[r].pitch;
    centre += first ? designed - 28 : designed;  // the pitches count from a rule 28 px down
    first = false;
    rows[r].draw(out, f, top + rule_y + centre * k, k, static_cast<int>(out.rows.size()));
    out.rows.push_back(rows[r].name);
  }
  return out;
}

}  // namespace

QRectF text_ink_box(double x, double y, const QString& text, const QFont& font, TextAnchor anchor) {
  const QFontMetricsF metrics(font);
  const double advance = metrics.horizontalAdvance(text);
  double left = x - advance / 2;
  if (anchor == TextAnchor::West) left = x;
  if (anchor == TextAnchor::East) left = x - advance;
  const double baseline = y - (metrics.ascent() + metrics.descent()) / 2 + metrics.ascent();
  return metrics.tightBoundingRect(text).translated(left, baseline);
}

bool card_contents_fit(const CardContents& contents, const CardPlace& place) {
  const QRectF inside(place.x + 2, place.y + 2, place.w - 4, place.h - 4 - place.foot);
  std::vector<QRectF> row_boxes(contents.rows.size());
  for (const CardText& t : contents.texts) {
    if (t.text.isEmpty()) continue;  // an empty city line has no ink
    const QRectF box = text_ink_box(t.x, t.y, t.text, t.font, t.anchor);
    if (!inside.contains(box)) return false;
    row_boxes[t.row] |= box;
  }
  for (const CardBar& b : contents.bars) {
    const QRectF box(b.x, b.y, b.w + 1, b.h + 1);
    if (!inside.contains(box)) return false;
    row_boxes[b.row] |= box;
  }
  const QRectF* above = nullptr;
  for (const QRectF& box : row_boxes) {
    if (box.isNull()) continue;
    if (above && box.top() < above->bottom()) return false;
    above = &box;
  }
  return true;
}

namespace {

// What decides a card's fit besides its frame: its texts, but for those that only change
// digits of the same height (the seconds, the uptime).
std::string fit_key(std::size_t index, const CardPlace& place, const LeftPanelSnapshot& s) {
  std::string key = std::to_string(index) + ' ' + std::to_string(place.w) + ' ' + std::to_string(place.h) + ' ' +
                    (place.focused ? 'f' : '-') + ' ' + std::to_string(place.foot) + ' ' + std::to_string(place.rule) +
                    ' ' + std::to_string(place.min_step);
  const auto add = [&key](const std::string& text) {
    key += '\0';
    key += text;
  };
  const std::string section = panels::CARDS[index].section;
  if (section == "time") {
    add(format_clock("%H:%M %d %B %Y %A", s.clock));
  } else if (section == "weather") {
    add(s.weather.primary);
    add(s.weather.city);
    for (const std::string& detail : s.weather.details) add(detail);
  } else if (section == "system") {
    for (const double value : {s.stats.cpu, s.stats.ram, s.stats.disk, s.stats.battery}) add(percent_text(value));
    add(panels::rate_text(s.stats.net_up));
    add(panels::rate_text(s.stats.net_down));
  } else {
    for (const HealthLine& line : s.health_lines) add(line.text + (line.level ? "|" : ""));
  }
  return key;
}

struct Fit {
  std::vector<bool> kept;
  double scale;
};

}  // namespace

CardContents card_contents(std::size_t index, const CardPlace& place, const LeftPanelSnapshot& snapshot,
                           const std::string& uptime) {
  const int m = 14 + static_cast<int>(2 * place.boost);
  const Frame frame{place.x + m, place.x + place.w - m, place.w - 2 * m, place.focused, place.dimmed};
  const std::string section = panels::CARDS[index].section;
  const std::vector<Row> rows = section == "time"      ? time_rows(snapshot)
                                : section == "weather" ? weather_rows(snapshot)
                                : section == "system"  ? system_rows(snapshot, uptime)
                                                       : health_rows(snapshot);
  // A focused card is drawn again in every frame at the same height: its fit is kept (per
  // painting thread) rather than searched for again.
  thread_local std::unordered_map<std::string, Fit> fits;
  const std::string key = fit_key(index, place, snapshot);
  if (const auto known = fits.find(key); known != fits.end() && known->second.kept.size() == rows.size()) {
    return lay_out(rows, known->second.kept, frame, place.y, place.rule, known->second.scale);
  }
  if (fits.size() >= 256) fits.clear();
  std::vector<bool> kept(rows.size(), true);
  int max_rank = 0;
  for (const Row& row : rows) max_rank = std::max(max_rank, row.drop_rank);
  // Smaller first, then fewer: each set of rows tries every scale down to the floor before
  // the next row in the order gives way.
  for (int rank = 1;; ++rank) {
    for (int step = 40; step >= place.min_step; --step) {  // 1.0 down to the floor in 40ths
      const double k = step / 40.0;
      CardContents contents = lay_out(rows, kept, frame, place.y, place.rule, k);
      if (card_contents_fit(contents, place)) {
        fits.emplace(key, Fit{kept, k});
        return contents;
      }
    }
    if (rank > max_rank) break;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].drop_rank == rank) kept[r] = false;
    }
  }
  // A frame lower than the rows that never give way (a small window at a high scale): the card
  // shows its title alone rather than rows cut at its edge.
  kept.assign(rows.size(), false);
  const double floor = place.min_step / 40.0;
  fits.emplace(key, Fit{kept, floor});
  return lay_out(rows, kept, frame, place.y, place.rule, floor);
}

}  // namespace ostrel
