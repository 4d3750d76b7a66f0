// The left column's info cards and the conversation panel frame, with the data behind them.
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/clock_text.h"
#include "store/app_config.h"
#include "tools/weather.h"
#include "ui/side_panels.h"
#include "ui/card_contents.h"

#include "ui/paint/damage_mask.h"
#include "ui/hud_text.h"
#include "ui/paint/image_copy.h"

namespace ostrel {
namespace {

using panels::ColorRole;

// Runs parallel to panels::CARDS: index i picks a card's title and section there and its accent
// here, so the two must keep the same order and length.
constexpr std::array<const char*, 4> CARD_ACCENTS = {C_GOLD, C_BLUE, C_PRI, C_GREEN};

QString utf8(const std::string& text) { return QString::fromStdString(text); }

QColor role_color(ColorRole role, bool dimmed) { return qcolor(panels::role_hex(role, dimmed)); }

// Fills the rectangle (x0, y0)-(x1, y1) without outline.
void fill_box(QPainter& c, int x0, int y0, int x1, int y1, const QColor& colour) {
  // QRect built from two points includes both of them, hence the -1: x1 and y1 lie just outside
  // the fill, and (0, 0)-(10, 4) paints 10 by 4 pixels.
  c.fillRect(QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)), colour);
}

// A 1-px outline of the rectangle (x0, y0)-(x1, y1).
void outline_box(QPainter& c, int x0, int y0, int x1, int y1, const QColor& colour) {
  // Unlike fill_box, the outline includes column x1 and row y1, so around a fill with the same
  // corners its right and bottom lines lie one pixel beyond the fill.
  c.fillRect(x0, y0, x1 - x0 + 1, 1, colour);
  c.fillRect(x0, y1, x1 - x0 + 1, 1, colour);
  c.fillRect(x0, y0, 1, y1 - y0 + 1, colour);
  c.fillRect(x1, y0, 1, y1 - y0 + 1, colour);
}

}  // namespace

// ---------------------------------------------------------------- drawing primitives

void draw_brackets(QPainter& c, int x0, int y0, int pw, int ph, const QColor& colour, int bl) {
  // Two 2-px arms at each corner, pointing inward along the edges that meet there.
  const int x1 = x0 + pw, y1 = y0 + ph;
  // Either end may be the larger one, which lets the right and bottom corners pass arms that run
  // backwards. The 2 px straddle the edge: an arm at y covers rows y - 1 and y, so at the top edge
  // one row lies outside the frame.
  auto horizontal = [&](int from, int to, int y) {
    c.fillRect(std::min(from, to), y - 1, std::abs(to - from), 2, colour);
  };
  auto vertical = [&](int x, int from, int to) {
    c.fillRect(x - 1, std::min(from, to), 2, std::abs(to - from), colour);
  };
  horizontal(x0, x0 + bl, y0);
  vertical(x0, y0, y0 + bl);
  horizontal(x1, x1 - bl, y0);
  vertical(x1, y0, y0 + bl);
  horizontal(x0, x0 + bl, y1);
  vertical(x0, y1, y1 - bl);
  horizontal(x1, x1 - bl, y1);
  vertical(x1, y1, y1 - bl);
}

void draw_level_bar(QPainter& c, int x, int y, int w, int h, double percent, const QColor& colour) {
  fill_box(c, x, y, x + w, y + h, qcolor("#061212"));
  outline_box(c, x, y, x + w, y + h, qcolor(C_DIM));
  // A reading above 100 % (or below 0, or no number at all) stays inside the bar.
  const double shown = std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 100.0);
  // The NaN test above must come before this cast, since converting NaN to int is undefined. fw is
  // the offset of the fill's exclusive right edge: w = 200 at 37.5 % gives 75, painting columns x
  // + 1 to x + 74. At 0 % the minimum of 1 makes the box empty rather than inverted.
  const int fw = std::max(1, static_cast<int>(w * shown / 100.0));
  fill_box(c, x + 1, y + 1, x + fw, y + h - 1, colour);
}

namespace {

// A card's focus glow and corner brackets, which reach 2 px outside its frame. Opaque
// colours only: drawn again over the card, they change nothing.
void draw_card_edges(QPainter& c, int x0, int y0, int pw, int ph, const char* accent, double boost, bool dimmed) {
  const double f = std::clamp(boost, 0.0, 1.0);
  const bool focused = f > panels::FOCUS_THRESHOLD;
  // Runs from 55 to 175 with the emphasis. At f = 1 the three rings get 175, 147 and 119, fading
  // outward; the floor of 12 catches the outermost ring when the emphasis is slight.
  const int glow = static_cast<int>(55 + 120 * f);
  if (focused) {
    // Despite its name, inset grows the box outward: ring 0 lies on the frame and ring 2 two
    // pixels outside it. More rings would need wider margins in card_blocks() and draw_cards().
    for (int inset = 0; inset < 3; ++inset) {
      outline_box(c, x0 - inset, y0 - inset, x0 + pw + inset, y0 + ph + inset,
                  _ac(0, 255, 136, std::max(12, glow - 28 * inset)));
    }
  }
  // Focus wins over dimming, and the plain colour is used when the card is neither.
  const QColor corners = focused  ? qcolor(accent)
                         : dimmed ? qcolor(panels::dimmed_hex(ColorRole::CardCorner))
                                  : _ac(0, 120, 112, 190);
  draw_brackets(c, x0, y0, pw, ph, corners, 10);
}

// A card's fill, focus glow, corner brackets, title and rule; `boost` its emphasis 0..1.
void draw_info_card(QPainter& c, int x0, int y0, int pw, int ph, const QString& title, const char* accent, double boost,
                    bool dimmed, int rule, int title_pt) {
  fill_box(c, x0, y0, x0 + pw, y0 + ph, role_color(ColorRole::CardFill, dimmed));
  draw_card_edges(c, x0, y0, pw, ph, accent, boost, dimmed);
  draw_text(c, x0 + 14, y0 + rule / 2.0, title, font_display(title_pt),
            dimmed ? qcolor(panels::dimmed_hex(ColorRole::CardTitle)) : qcolor(accent), TextAnchor::West);
  c.fillRect(x0 + 12, y0 + rule, std::max(0, pw - 24), 1, role_color(ColorRole::Rule, dimmed));
}

}  // namespace

// ---------------------------------------------------------------- left column

SidePanels::SidePanels(Runner run_in_background, Clock wall_clock)
    : _run_in_background(std::move(run_in_background)), _clock(std::move(wall_clock)), _started_at(_clock()) {}

void SidePanels::set_health_lines(const std::vector<std::string>& texts) {
  std::vector<HealthLine> lines;
  lines.reserve(texts.size());
  for (const std::string& text : texts) lines.push_back({text, std::nullopt});
  _health_lines = std::move(lines);
}

// A new call replaces the previous focus outright, even when the earlier one would have lasted
// longer; there is no queue.
void SidePanels::focus(const std::string& section, double seconds) {
  _focus.section = section;
  _focus.until = _clock() + seconds;
}

LeftPanelSnapshot SidePanels::snapshot(const HudLayout& layout, long tick) const {
  LeftPanelSnapshot snapshot;
  snapshot.now = _clock();
  snapshot.some_focus = panels::focus_active(_focus.section, _focus.until, snapshot.now);
  for (std::size_t i = 0; i < panels::CARDS.size(); ++i) {
    snapshot.boosts[i] =
        panels::focus_boost(panels::CARDS[i].section, _focus.section, _focus.until, snapshot.now, tick);
  }
  snapshot.heights = panels::card_heights(layout.H, snapshot.boosts, layout.HEADER_H, layout.FOOTER_BAND_H);
  snapshot.link_rise = layout.LINK_RISE;
  snapshot.top = layout.HEADER_H;
  snapshot.text_scale = layout.TEXT_SCALE;
  snapshot.stats = _stats_poller->snapshot();
  snapshot.weather = _weather_state->card();
  snapshot.health_lines = _health_lines;
  snapshot.clock = local_tm(std::chrono::system_clock::now());
  return snapshot;
}

std::array<CardPlace, 4> SidePanels::card_places(const LeftPanelSnapshot& s, int left_w) {
  std::array<CardPlace, 4> places{};
  const int pw = left_w - 18;
  int y = s.top + 10;
  // On a small surface the title rows shrink with the other fixed texts, leaving the rows room.
  const int rule = std::max(18, static_cast<int>(28 * s.text_scale + 0.5));
  const int title_pt = std::max(MIN_TEXT_PT, static_cast<int>(10 * s.text_scale + 0.5));
  const int min_step = std::clamp(static_cast<int>(32 * s.text_scale + 0.5), 16, 32);
  for (std::size_t i = 0; i < places.size(); ++i) {
    const double b = s.boosts[i];
    const bool focused = b > panels::FOCUS_THRESHOLD;
    places[i] = CardPlace{10 + static_cast<int>(14 * b), y, pw + static_cast<int>(22 * b), s.heights[i], b, focused,
                          s.some_focus && !focused};
    places[i].rule = rule;
    places[i].title_pt = title_pt;
    places[i].min_step = min_step;
    y += s.heights[i] + panels::CARD_GAP;
  }
  // The link bar stands over the last card's foot: the column ends 10 px above the footer, the
  // bar's top link_rise above it.
  places.back().foot = s.link_rise - 10;
  return places;
}

CardContents SidePanels::card_contents(std::size_t index, const CardPlace& place,
                                       const LeftPanelSnapshot& snapshot) const {
  return ostrel::card_contents(index, place, snapshot, panels::uptime_text(snapshot.now - _started_at));
}

namespace {

// The length goes in before the bytes so that neighbouring texts cannot run together: "ab", "c"
// and "a", "bc" give different input.
void add_text(Fingerprint& f, const std::string& text) { f.add(text.size()).add_bytes(text.data(), text.size()); }

}  // namespace

std::array<SceneBlock, 4> SidePanels::card_blocks(const LeftPanelSnapshot& s, int left_w) const {
  std::array<SceneBlock, 4> blocks{};
  const auto places = card_places(s, left_w);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const CardPlace& p = places[i];
    Fingerprint f;
    f.add(p.x).add(p.y).add(p.w).add(p.h).add(p.boost).add(p.focused).add(p.dimmed);
    const std::string section = panels::CARDS[i].section;
    if (section == "time") {
      f.add(s.clock.tm_sec).add(s.clock.tm_min).add(s.clock.tm_hour).add(s.clock.tm_mday).add(s.clock.tm_mon);
      f.add(s.clock.tm_year).add(s.clock.tm_wday);
    } else if (section == "weather") {
      add_text(f, s.weather.primary);
      add_text(f, s.weather.city);
      for (const std::string& detail : s.weather.details) add_text(f, detail);
    } else if (section == "system") {
      add_text(f, panels::uptime_text(s.now - _started_at));
      f.add(s.stats.cpu).add(s.stats.ram).add(s.stats.disk).add(s.stats.battery);
      add_text(f, panels::rate_text(s.stats.net_up));
      add_text(f, panels::rate_text(s.stats.net_down));
    } else if (section == "health") {
      for (const HealthLine& line : s.health_lines) {
        add_text(f, line.text);
        f.add(line.level.value_or(-1.0));
      }
    }
    // The focus glow reaches 2 px outside the frame, the corner brackets 1 px.
    blocks[i] = SceneBlock{QRect(p.x - 4, p.y - 4, p.w + 9, p.h + 9), f.value()};
  }
  return blocks;
}

// `blocks` must come from card_blocks() with this same snapshot and left_w; fingerprints from
// another moment would keep a stale image or label a new one wrongly.
void SidePanels::draw_cards(QPainter& c, const LeftPanelSnapshot& s, const std::array<SceneBlock, 4>& blocks,
                            int left_w, const DamageMask* only) const {
  const auto places = card_places(s, left_w);
  const qreal dpr = c.device() ? c.device()->devicePixelRatio() : 1.0;
  c.setRenderHint(QPainter::Antialiasing, false);
  c.setRenderHint(QPainter::TextAntialiasing, true);
  for (std::size_t i = 0; i < panels::CARDS.size(); ++i) {
    const CardPlace& place = places[i];
    // The same rectangle as in card_blocks(), so a card is skipped only when its glow and brackets
    // are untouched as well. Change both margins together.
    if (only && !only->touches(QRectF(place.x - 4, place.y - 4, place.w + 9, place.h + 9))) continue;
    if (!_keep_card_images || place.w <= 0 || place.h <= 0) {
      _draw_card(c, i, place, s);
      continue;
    }
    // The card's frame as an image, drawn again only when what it shows changed: a pulse ring
    // crossing a card repaints it every frame, and its texts are most of what that costs.
    CardImage& kept = _card_images[i];
    const QRect frame(place.x, place.y, place.w, place.h);
    if (kept.image.isNull() || kept.fingerprint != blocks[i].fingerprint || kept.frame != frame || kept.dpr != dpr) {
      const QSize pixels(qRound(place.w * dpr), qRound(place.h * dpr));
      // The buffer is in device pixels: a 200 by 100 card at a ratio of 1.5 needs 300 by 150. Old
      // or unset contents need no clearing, because _draw_card() begins by filling the whole
      // frame.
      if (kept.image.size() != pixels) kept.image = QImage(pixels, QImage::Format_RGB32);  // reused while focused
      kept.image.setDevicePixelRatio(dpr);
      QPainter p(&kept.image);
      // _draw_card() works in surface coordinates; the shift puts the card's top left corner at
      // the image's origin, so the same code serves both the image and the direct path.
      p.translate(-place.x, -place.y);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setRenderHint(QPainter::TextAntialiasing, true);
      _draw_card(p, i, place, s);
      kept.fingerprint = blocks[i].fingerprint;
      kept.frame = frame;
      kept.dpr = dpr;
    }
    copy_image(c, QPoint(place.x, place.y), kept.image);
    // The image ends at the frame and cuts off the outer glow rings and the outer bracket pixels,
    // so the edges are painted once more on the surface itself.
    draw_card_edges(c, place.x, place.y, place.w, place.h, CARD_ACCENTS[i], place.boost, place.dimmed);
  }
}

void SidePanels::_draw_card(QPainter& c, std::size_t i, const CardPlace& place, const LeftPanelSnapshot& s) const {
  draw_info_card(c, place.x, place.y, place.w, place.h, utf8(panels::CARDS[i].title), CARD_ACCENTS[i], place.boost,
                 place.dimmed, place.rule, place.title_pt);
  // The contents are fitted to the frame; the clip only guards a frame lower than any row.
  c.save();
  c.setClipRect(place.x + 1, place.y + 1, std::max(0, place.w - 1), std::max(0, place.h - 1));
  const CardContents contents = card_contents(i, place, s);
  for (const CardRule& rule : contents.rules) c.fillRect(rule.x, rule.y, rule.w, 1, rule.colour);
  for (const CardBar& bar : contents.bars) draw_level_bar(c, bar.x, bar.y, bar.w, bar.h, bar.percent, bar.colour);
  for (const CardText& t : contents.texts) draw_text(c, t.x, t.y, t.text, t.font, t.colour, t.anchor);
  c.restore();
}

// ---------------------------------------------------------------- right column

SceneBlock SidePanels::conversation_header(const HudLayout& l, const HudStatus& status) {
  SceneBlock block;
  block.rect = QRect(l.CHAT_PANEL_X - 2, l.CHAT_PANEL_Y - 2, l.CHAT_PANEL_W + 5, 34);
  const std::string visible = status.visible_state();
  block.fingerprint = Fingerprint().add(status.paused).add_bytes(visible.data(), visible.size()).value();
  return block;
}

namespace {

// The frame as it is drawn: an opaque fill, the corner brackets (1 px of each arm outside the
// panel's rectangle), the title row and its rule.
void draw_conversation_frame_afresh(QPainter& c, const HudLayout& l, const HudStatus& status, const DamageMask* only) {
  const int left = l.CHAT_PANEL_X, top = l.CHAT_PANEL_Y;
  const int right = l.CHAT_PANEL_X + l.CHAT_PANEL_W, bottom = l.CHAT_PANEL_Y + l.CHAT_PANEL_H;
  c.setRenderHint(QPainter::Antialiasing, false);
  fill_box(c, left, top, right, bottom, qcolor("#030d0d"));
  draw_brackets(c, left, top, l.CHAT_PANEL_W, l.CHAT_PANEL_H, qcolor(C_MID), 12);
  // The scan lines cross the frame's edges in almost every frame, its title row seldom.
  if (!only || only->touches(QRectF(SidePanels::conversation_header(l, status).rect))) {
    const QString title = QStringLiteral("CONVERSATION");
    const QFont title_font = font_display(l.text_pt(11));
    draw_text(c, left + 14, top + 16, title, title_font, qcolor(C_PRI), TextAnchor::West);
    // The state word as the orb shows it (PAUSED, MUTED and SETUP included). Where it would run
    // into the title it is left out: the orb's caption and the header's badge show it too.
    const std::string visible = status.visible_state();
    const QFont state_font = font_body_bold(l.text_pt(10));
    const double title_end = left + 14 + QFontMetricsF(title_font).horizontalAdvance(title);
    const double state_start = right - 10 - QFontMetricsF(state_font).horizontalAdvance(utf8(visible));
    if (state_start >= title_end + 8)
      draw_text(c, right - 10, top + 16, utf8(visible), state_font, QColor(state_color(visible)), TextAnchor::East);
  }
  c.fillRect(left + 10, top + 28, std::max(0, l.CHAT_PANEL_W - 20), 1, qcolor(C_DIM));
}

}  // namespace

void SidePanels::draw_conversation_frame(QPainter& c, const HudLayout& l, const HudStatus& status,
                                         const DamageMask* only) const {
  const QRect frame(l.CHAT_PANEL_X, l.CHAT_PANEL_Y, l.CHAT_PANEL_W, l.CHAT_PANEL_H);
  if (!_keep_card_images || frame.isEmpty()) {
    draw_conversation_frame_afresh(c, l, status, only);
    return;
  }
  // Like the cards: the scan lines and the pulse rings cross its edges and title row in most
  // frames, and its texts were most of what repainting them cost. Everything inside the
  // rectangle is opaque, so it is the same over whatever lies under it.
  const qreal dpr = c.device() ? c.device()->devicePixelRatio() : 1.0;
  // This fingerprint covers the texts only, not the panel's place or size, so the comparison of
  // `frame` below is what catches a moved or resized panel.
  const std::size_t fingerprint = conversation_header(l, status).fingerprint;
  CardImage& kept = _conversation_frame;
  if (kept.image.isNull() || kept.fingerprint != fingerprint || kept.frame != frame || kept.dpr != dpr) {
    kept.image = QImage(qRound(frame.width() * dpr), qRound(frame.height() * dpr), QImage::Format_RGB32);
    kept.image.setDevicePixelRatio(dpr);
    QPainter p(&kept.image);
    p.translate(-frame.x(), -frame.y());
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // No damage mask is passed: the image outlives this frame, so it must hold the title texts
    // even if their tiles are unmarked now.
    draw_conversation_frame_afresh(p, l, status, nullptr);
    kept.fingerprint = fingerprint;
    kept.frame = frame;
    kept.dpr = dpr;
  }
  copy_image(c, frame.topLeft(), kept.image);
  // The brackets' arms reach a pixel outside the rectangle; drawn again, they are the same
  // opaque pixels inside it (no text or rule comes near them).
  c.setRenderHint(QPainter::Antialiasing, false);
  draw_brackets(c, frame.x(), frame.y(), frame.width(), frame.height(), qcolor(C_MID), 12);
}

// ---------------------------------------------------------------- data behind the cards

void SidePanels::on_frame(long tick) {
  // Polls fall on ticks 0, 90, 180 and so on, the weather on 1, 1801 and so on, so the two never
  // start on the same tick. The task captures its own shared pointer, so it keeps its poller alive
  // even if set_stats_poller() swaps in another meanwhile.
  if (tick % 90 == 0) {
    // The poller keeps overlapping polls apart.
    _run_in_background([poller = _stats_poller] { poller->poll(); });
  }
  if (tick % 1800 == 1) refresh_weather();
}

void SidePanels::poll_stats() { _stats_poller->poll(); }

void SidePanels::refresh_weather() {
  if (!_weather_state->try_begin_refresh()) return;
  _run_in_background([state = _weather_state] {
    state->store(panels::refresh_weather_card(
        [] {
          const auto value = get_app_config_value("weather_auto_detect", false);
          return value.is_boolean() && value.get<bool>();
        },
        [] { return panels::detect_system_location(); },
        [](const std::string& location) { return get_weather_summary(location).text; }));
    state->end_refresh();
  });
}

}  // namespace ostrel
