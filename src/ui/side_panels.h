#pragma once
// The side panels the canvas paints: the left column's four info cards (time, weather, system,
// health) with the focus emphasis, and the conversation panel's frame in the right column;
// with the data behind the cards (the statistics poll and the weather refresh).
//
// Owned by the canvas. Every member is for the UI thread; the statistics and the weather card
// are filled on background threads through the runner given at construction (the window's
// tracked threads), and the frame only ever reads a copy of them, so a hung network or file
// system never delays a frame.
#include <QColor>
#include <QImage>
#include <QRect>

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/health_report.h"
#include "ui/paint/canvas_scene.h"
#include "ui/hud_layout.h"
#include "ui/hud_palette.h"
#include "ui/hud_status.h"
#include "ui/panel_model.h"

class QPainter;

namespace ostrel {

class DamageMask;
struct CardContents;

// What the left column's cards are drawn from, read once per frame.
struct LeftPanelSnapshot {
  double now = 0;  // wall seconds
  std::tm clock{};
  panels::StatsRecord stats;
  panels::WeatherCard weather;
  std::vector<HealthLine> health_lines;
  std::array<double, 4> boosts{};
  std::array<int, 4> heights{};
  int link_rise = LINK_BAR_RISE;  // the link bar's top above the footer
  int top = HDR_H;                // the header band's foot, where the column starts
  double text_scale = 1.0;        // the layout's TEXT_SCALE: the cards' title rows follow it
  bool some_focus = false;
};

// Where a card of the left column stands: its frame (before glow and brackets) and emphasis.
struct CardPlace {
  int x, y, w, h;
  double boost;
  bool focused, dimmed;
  int foot = 0;   // the height at the frame's foot that the link bar covers: its rows stay above
  int rule = 28;  // the title rule's distance below the frame's top, the rows below it
  int title_pt = 10;
  // The rows' smallest scale in 40ths: CARD_MIN_SCALE's 32, lower on a small surface (the fonts
  // still stop at their floor).
  int min_step = 32;
};

// Which card is brought forward, until when (wall seconds); no section when none ever was.
struct PanelFocus {
  std::string section;
  double until = 0.0;
};

class SidePanels {
 public:
  using Runner = std::function<void(std::function<void()>)>;  // runs work on a background thread
  using Clock = std::function<double()>;                      // wall seconds

  SidePanels(Runner run_in_background, Clock wall_clock);

  // Brings the card named `section` forward for `seconds` from now (no floor applied here).
  void focus(const std::string& section, double seconds);
  const PanelFocus& focus() const { return _focus; }

  // The frame's work for the data: every 90th frame polls the statistics, every 1800th (from
  // the first) refreshes the weather card, each on a background thread and only while no
  // earlier one of its kind still runs.
  void on_frame(long tick);
  void refresh_weather();  // starts a weather refresh unless one runs
  void poll_stats();       // one statistics poll, on the calling thread

  // The data the cards show. The poller may be replaced (tests read a fixture machine).
  void set_stats_poller(std::shared_ptr<panels::StatsPoller> poller) { _stats_poller = std::move(poller); }
  panels::StatsRecord stats() const { return _stats_poller->snapshot(); }
  panels::WeatherCard weather_card() const { return _weather_state->card(); }
  void show_weather_card(panels::WeatherCard card) { _weather_state->store(std::move(card)); }
  bool weather_refresh_running() const { return _weather_state->busy(); }
  // The health card's lines (at most five are shown); plain texts have no level bar.
  void set_health_card(std::vector<HealthLine> lines) { _health_lines = std::move(lines); }
  void set_health_lines(const std::vector<std::string>& texts);
  const std::vector<HealthLine>& health_lines() const { return _health_lines; }

  // What the left column is drawn from at this moment, for a surface laid out as `layout`.
  LeftPanelSnapshot snapshot(const HudLayout& layout, long tick) const;
  // Each card's rectangle (glow and brackets included) and a fingerprint of what it shows.
  std::array<SceneBlock, 4> card_blocks(const LeftPanelSnapshot& snapshot, int left_w) const;
  // The cards, from the snapshot and its card_blocks(); with `only`, cards outside its marked
  // tiles are left out.
  void draw_cards(QPainter& c, const LeftPanelSnapshot& snapshot, const std::array<SceneBlock, 4>& blocks, int left_w,
                  const DamageMask* only) const;

  // Where each card stands in the snapshot, and what card `index` shows there.
  static std::array<CardPlace, 4> card_places(const LeftPanelSnapshot& snapshot, int left_w);
  CardContents card_contents(std::size_t index, const CardPlace& place, const LeftPanelSnapshot& snapshot) const;

  // Whether the cards and the conversation frame are kept as images between changes (on); off,
  // each is drawn afresh every time it is painted. The pixels are the same either way.
  void keep_card_images(bool on) { _keep_card_images = on; }

  // The conversation panel's frame and title row (the log and input bar are widgets over it).
  // With `only`, the title row's texts are left out where it marks none of their tiles.
  static SceneBlock conversation_header(const HudLayout& layout, const HudStatus& status);
  void draw_conversation_frame(QPainter& c, const HudLayout& layout, const HudStatus& status,
                               const DamageMask* only = nullptr) const;

 private:
  void _draw_card(QPainter& c, std::size_t i, const CardPlace& place, const LeftPanelSnapshot& snapshot) const;

  struct CardImage {
    QImage image;  // the card's frame as drawn, at `dpr`
    std::size_t fingerprint = 0;
    QRect frame;
    qreal dpr = 0;
  };

  Runner _run_in_background;
  Clock _clock;
  PanelFocus _focus;
  double _started_at = 0.0;
  // Each behind its own lock, shared with the background threads that fill them.
  std::shared_ptr<panels::StatsPoller> _stats_poller = panels::make_primed_stats_poller();
  std::shared_ptr<panels::WeatherCardState> _weather_state = std::make_shared<panels::WeatherCardState>();
  std::vector<HealthLine> _health_lines{{"Sağlamlıq icmalı yüklənir...", std::nullopt}};
  bool _keep_card_images = true;
  mutable std::array<CardImage, 4> _card_images;  // drawing state of the painting thread
  mutable CardImage _conversation_frame;          // its frame: the panel's rectangle
};

// Drawing primitives of the panels.
// Corner brackets: two 2-px arms at each corner of the rectangle, `arm` long.
void draw_brackets(QPainter& c, int x0, int y0, int pw, int ph, const QColor& colour, int arm = 12);
// A level bar: trough, 1-px outline and a fill of `percent` (kept within 0..100) of the width.
void draw_level_bar(QPainter& c, int x, int y, int w, int h, double percent, const QColor& colour);

}  // namespace ostrel
