// The frame loop repaints only what changed since the last frame, from layers and ring
// weights kept between frames: what the window shows must stay the frame painted whole.
#include <QBackingStore>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "ui/paint/canvas_scene.h"
#include "ui/paint/damage_mask.h"
#include "ui/hud_test_support.h"
#include "ui/link_bar.h"
#include "ui/setup_screen.h"
#include "ui/paint/ring_raster.h"

namespace ostrel::testing {
namespace {

class CanvasRepaintTest : public HudWindowTest {
 protected:
  void SetUp() override {
    HudWindowTest::SetUp();
    pump(1400);  // the window is up and the start-up size attempts are over
    ui->canvas()->stop_frames();
    pump(100);
  }

  // The window's pixels as the toolkit holds them for the screen (its backing store).
  QImage shown() const {
    QPaintDevice* device = ui->backingStore() ? ui->backingStore()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return QImage();
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32).copy();
  }

  // Pixels of the canvas in view where the window differs from the frame painted whole. The
  // time card shows the seconds: when a second began in between, the frame loop's next
  // repaint (with no frame advanced) brings the window to it.
  int mismatches_with_whole_frame() {
    int mismatches = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const QImage window = shown();
      const QImage expected = ui->render_frame();
      if (window.width() < expected.width()) return -1;
      QRegion compared = ui->canvas()->region_in_view();
      for (QWidget* w : {static_cast<QWidget*>(ui->setup_screen()), static_cast<QWidget*>(ui->link_bar())})
        if (w && w->isVisible()) compared -= w->geometry();
      mismatches = 0;
      for (const QRect& rect : compared)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
          for (int x = rect.left(); x <= rect.right(); ++x) mismatches += window.pixel(x, y) != expected.pixel(x, y);
      if (mismatches == 0) break;
      ui->canvas()->repaint_changes();
    }
    return mismatches;
  }

  void run_frames(int frames) {
    for (int i = 0; i < frames; ++i) {
      ui->canvas()->advance_frame();
      ui->canvas()->repaint_changes();
    }
  }
};

// Every kind of change, one after the other, each followed by frames of the loop: moving
// items, the orb's modes, a card's text, the focus emphasis, the badge, a widget over the
// canvas going away and coming back.
TEST_F(CanvasRepaintTest, TheWindowStaysTheWholeFrameThroughEveryChange) {
  struct Step {
    const char* name;
    std::function<void(OstrelUI&)> change;
    int frames;
  };
  const Step steps[] = {
      {"idle frames", [](OstrelUI& w) { w.set_state("LISTENING"); }, 40},
      {"pulse rings",
       [this](OstrelUI&) {
         every_chance_taken = true;  // three pulses start, then grow across the cards
         run_frames(3);
         every_chance_taken = false;
       },
       140},
      {"speaking", [](OstrelUI& w) { w.set_state("SPEAKING"); }, 20},
      {"the user speaking",
       [](OstrelUI& w) {
         w.set_state("LISTENING");
         w.mark_user_activity(true);
       },
       15},
      {"thinking",
       [](OstrelUI& w) {
         w.mark_user_activity(false);
         w.set_state("THINKING");
       },
       10},
      {"paused", [](OstrelUI& w) { QTest::keyClick(&w, Qt::Key_F5); }, 10},
      {"a card's text",
       [](OstrelUI& w) {
         QTest::keyClick(&w, Qt::Key_F5);  // resumed
         w.canvas()->panels().set_health_lines({"Disk 92% dolu", "RAM normal"});
       },
       1},
      {"the weather card",
       [](OstrelUI& w) {
         w.canvas()->panels().show_weather_card({"Ankara", "12°C", {"Açık", "Nem 40%"}});
       },
       1},
      {"a focused card",
       [](OstrelUI& w) {
         w.focus_panel("system", 1500);
         QCoreApplication::sendPostedEvents(&w);
       },
       20},
      {"the focus ends", [this](OstrelUI&) { later(2.0); }, 2},
      {"the badge blinks",
       [this](OstrelUI&) { clock().go_to_frame((clock().frame() / 38 + 1) * 38 - 1); },  // the next frame blinks
       1},
      {"an error", [](OstrelUI& w) { w.set_state("ERROR"); }, 5},
      {"the log hidden",
       [](OstrelUI& w) {
         w.conversation_log()->hide();
         QCoreApplication::processEvents();
       },
       3},
      {"the log shown again",
       [](OstrelUI& w) {
         w.conversation_log()->show();
         QCoreApplication::processEvents();
       },
       3},
  };
  run_frames(5);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(*ui);
    run_frames(step.frames);
    ASSERT_EQ(mismatches_with_whole_frame(), 0);
  }
}

// The cards and the conversation frame are kept as images between changes of what they show:
// the frame is the same, pixel for pixel, as with each drawn afresh, focused and dimmed cards
// included, at both densities, and a card's new text or the frame's new state shows at once.
TEST_F(CanvasRepaintTest, KeptCardImagesPaintWhatTheCardsDrawnAfreshPaint) {
  ui->set_state("LISTENING");
  SidePanels& panels = canvas().panels();
  const auto frames_match = [&](qreal dpr) {
    QImage kept(int(1440 * dpr), int(900 * dpr), QImage::Format_RGB32), afresh = kept;
    kept.setDevicePixelRatio(dpr);
    afresh.setDevicePixelRatio(dpr);
    for (int attempt = 0; attempt < 3; ++attempt) {  // the clock card's second may turn in between
      panels.keep_card_images(true);
      canvas().render_frame_into(kept);
      canvas().render_frame_into(kept);  // the second time from the kept images
      panels.keep_card_images(false);
      canvas().render_frame_into(afresh);
      if (kept == afresh) return true;
    }
    return false;
  };
  EXPECT_TRUE(frames_match(1.0));
  panels.focus("system", 30);
  clock().go_to_frame(13);  // the focus pulse at its top
  EXPECT_TRUE(frames_match(1.0));
  EXPECT_TRUE(frames_match(2.0));
  panels.keep_card_images(true);
  panels.set_health_lines({"Disk 92% dolu"});
  const QImage before = ui->render_frame();
  panels.set_health_lines({"Disk 12% dolu"});
  EXPECT_NE(ui->render_frame(), before);
  EXPECT_TRUE(frames_match(1.0));
  for (const char* state : {"SPEAKING", "THINKING"}) {
    ui->set_state(state);
    EXPECT_TRUE(frames_match(1.0)) << state;
  }
  QTest::keyClick(ui.get(), Qt::Key_F5);  // paused: the title row says so
  EXPECT_TRUE(frames_match(1.0));
}

// A frame that changes nothing repaints nothing; one that moves a background dot repaints
// around it only.
TEST_F(CanvasRepaintTest, AFrameRepaintsOnlyWhereItsSceneChanged) {
  ui->set_state("LISTENING");
  run_frames(3);
  const CanvasScene before = ui->canvas()->scene(1.0);
  EXPECT_TRUE(damage_between(before, before).empty());

  CanvasScene after = before;
  after.background_dots[0].x += 30;
  const QRegion region = damage_between(before, after).region();
  const SceneDot& was = before.background_dots[0];
  const SceneDot& is = after.background_dots[0];
  const bool covered = was.x < ui->layout().LEFT_W || was.x > ui->layout().W - ui->layout().RIGHT_W ||
                       was.y < HDR_H + 2 ||
                       was.y > ui->layout().H - FOOTER_H - 2;  // under a panel or a band: hidden either way
  if (!covered) {
    EXPECT_TRUE(region.contains(QPoint(int(was.x), int(was.y))));
    EXPECT_TRUE(region.contains(QPoint(int(is.x), int(is.y))) || is.x >= ui->layout().W - ui->layout().RIGHT_W);
  }
  long area = 0;
  for (const QRect& rect : region) area += long(rect.width()) * rect.height();
  EXPECT_LE(area, 4 * 4 * DamageMask::TILE * DamageMask::TILE);
}

// What the tiles of a mask stand for: a shape's tiles and no others, and the covers hiding only
// what lies under them.
TEST(DamageMask, MarksTheTilesOfAShapeAndHidesWhatACoverHides) {
  constexpr int T = DamageMask::TILE;
  DamageMask mask(20 * T, 10 * T);
  mask.add_cover(QRect(0, 0, 10 * T, 10 * T), false);  // a panel over the left half
  mask.mark(QRectF(2 * T + 1, 2 * T + 1, 2, 2), DamageMask::Depth::Background);
  EXPECT_TRUE(mask.empty());  // a background item under a panel never shows
  mask.mark(QRectF(2 * T + 1, 2 * T + 1, 2, 2), DamageMask::Depth::Middle);
  mask.mark_segment(12 * T + 2, 1 * T + 2, 18 * T + 2, 1 * T + 2, 1, DamageMask::Depth::Background);
  EXPECT_EQ(mask.region(), QRegion(2 * T, 2 * T, T, T) + QRegion(12 * T, 1 * T, 7 * T, T));
  EXPECT_TRUE(mask.touches(QRectF(2 * T + 5, 2 * T + 5, 1, 1)));
  EXPECT_FALSE(mask.touches(QRectF(5 * T, 5 * T, T, T)));
  // A rectangle ending on a tile boundary touches no tile past it.
  DamageMask exact(20 * T, 10 * T);
  exact.mark(QRectF(14 * T, 4 * T, 2 * T, T), DamageMask::Depth::Top);
  EXPECT_EQ(exact.region(), QRegion(14 * T, 4 * T, 2 * T, T));

  // An annulus marks its band, not its middle.
  DamageMask ring(40 * T, 40 * T);
  ring.mark_annulus(20 * T, 20 * T, 12 * T, 14 * T, DamageMask::Depth::Top);
  EXPECT_TRUE(ring.touches(QRectF(20 * T - 13 * T, 20 * T, 1, 1)));
  EXPECT_FALSE(ring.touches(QRectF(20 * T - 4, 20 * T - 4, 8, 8)));
  EXPECT_EQ(ring.region().boundingRect(), QRect(6 * T, 6 * T, 28 * T, 28 * T));  // no tile row below it
}

// A segment marks every tile with a pixel centre within the margin of it, and no tile farther
// from it than the margin's square and a pixel: long shallow ones as the scan lines, steep ones
// as the orb's spokes, either way round, single points, and ones reaching past the surface.
TEST(DamageMask, SegmentsMarkTheTilesNearThem) {
  constexpr int T = DamageMask::TILE, W = 30 * T, H = 20 * T;
  struct Segment {
    double x0, y0, x1, y1, margin;
  };
  std::vector<Segment> segments = {
      {0, 37.3, W, 72.3, 2}, {W, 72.3, 0, 37.3, 2},         {100.5, 20, 104, 150, 2}, {50, 50, 50, 50, 1.5},
      {8, 8, 16, 16, 0},     {-40, -10, W + 40, H + 30, 2}, {120, 10, 60, 140, 2.5},  {33, 90, 140, 90, 1},
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-20, W + 20), margin(0, 4);
  for (int i = 0; i < 40; ++i)
    segments.push_back({coordinate(random), coordinate(random) * H / W, coordinate(random), coordinate(random) * H / W,
                        margin(random)});
  const auto distance = [](double px, double py, const Segment& s) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
  };
  for (const Segment& s : segments) {
    SCOPED_TRACE(::testing::Message() << s.x0 << "," << s.y0 << " to " << s.x1 << "," << s.y1 << " margin "
                                      << s.margin);
    DamageMask mask(W, H);
    mask.mark_segment(s.x0, s.y0, s.x1, s.y1, s.margin, DamageMask::Depth::Top);
    const QRegion marked = mask.region();
    for (int ty = 0; ty < H / T; ++ty) {
      for (int tx = 0; tx < W / T; ++tx) {
        double nearest = 1e9;  // of the tile's pixel centres
        for (int y = ty * T; y < (ty + 1) * T; ++y)
          for (int x = tx * T; x < (tx + 1) * T; ++x) nearest = std::min(nearest, distance(x + 0.5, y + 0.5, s));
        const bool is_marked = marked.contains(QPoint(tx * T, ty * T));
        if (nearest <= s.margin) {
          EXPECT_TRUE(is_marked) << "tile " << tx << "," << ty;
        }
        if (is_marked) {
          EXPECT_LE(nearest, s.margin * std::sqrt(2.0) + 1.5) << "tile " << tx << "," << ty;
        }
      }
    }
  }
}

// An arc marks the tile of every pixel the ring painter paints for it, and no tile much farther
// from the arc than its half width: narrow and wide arcs, one across 3 o'clock, the orb's own
// sizes, a small one, and ones reaching past the surface.
TEST(DamageMask, ArcsMarkTheTilesOfTheirPixels) {
  constexpr int T = DamageMask::TILE, W = 60 * T, H = 60 * T;
  struct Arc {
    double cx, cy, radius, width, start, extent;
  };
  const Arc arcs[] = {
      {240, 240, 190, 3, 37.5, 110}, {240, 240, 154, 2, 185, 26},  {240, 240, 190, 3, 340, 60},
      {240, 240, 200, 3, 10, 250},   {100.5, 90.5, 6, 2, 300, 90}, {20, 200, 120, 3, 90, 180},
  };
  const auto distance = [](double px, double py, const Arc& a) {  // to the arc's middle line
    const double angle = std::atan2(-(py - a.cy), px - a.cx) * 180 / M_PI;
    const double from_start = std::fmod(std::fmod(angle - a.start, 360) + 360, 360);
    if (from_start <= a.extent) return std::abs(std::hypot(px - a.cx, py - a.cy) - a.radius);
    double nearest = 1e9;
    for (const double end : {a.start, a.start + a.extent}) {
      const double r = end * M_PI / 180;
      nearest =
          std::min(nearest, std::hypot(px - (a.cx + a.radius * std::cos(r)), py - (a.cy - a.radius * std::sin(r))));
    }
    return nearest;
  };
  for (const Arc& a : arcs) {
    SCOPED_TRACE(::testing::Message() << "arc r " << a.radius << " from " << a.start << " over " << a.extent);
    QImage painted(W, H, QImage::Format_RGB32);
    painted.fill(Qt::black);
    paint_ring(painted, a.cx, a.cy, a.radius, a.width, qRgb(255, 255, 255), a.start, a.extent);
    const double half = a.width / 2 + 1.5;  // as the canvas marks its arcs
    DamageMask mask(W, H);
    mask.mark_arc(a.cx, a.cy, a.radius, half, a.start, a.extent, DamageMask::Depth::Top);
    const QRegion marked = mask.region();
    int pixels = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (painted.pixel(x, y) == qRgb(0, 0, 0)) continue;
        ++pixels;
        EXPECT_TRUE(marked.contains(QPoint(x, y))) << "pixel " << x << "," << y;
      }
    EXPECT_GT(pixels, 0);
    for (int ty = 0; ty < H / T; ++ty)
      for (int tx = 0; tx < W / T; ++tx) {
        if (!marked.contains(QPoint(tx * T, ty * T))) continue;
        double nearest = 1e9;
        for (int y = ty * T; y < (ty + 1) * T; ++y)
          for (int x = tx * T; x < (tx + 1) * T; ++x) nearest = std::min(nearest, distance(x + 0.5, y + 0.5, a));
        EXPECT_LE(nearest, (half + 0.5) * std::sqrt(2.0) + 1.5) << "tile " << tx << "," << ty;
      }
  }
}

// Every pixel the rings paint differently in two scenes lies in the tiles the scenes' damage marks:
// the halo's rings off the orb's centre, a ring that grew a pixel, pulses, a ring that went away,
// an arc, the orb's centre itself swaying, and a centre that is not a number.
TEST(DamageMask, RingsThatChangedAreRepaintedWhereverTheyPaint) {
  const auto ring = [](double cx, double cy, double radius, double width, QRgb colour) {
    return RingSpec{cx, cy, radius, width, colour, 0.0, 360.0, false};
  };
  const auto orb = [&](double cx, double cy, double grow, int halo_shift) {
    OrbScene o;
    o.void_disc = SceneDot{cx, cy, 10, qRgb(0, 0, 0)};
    o.pulses = {ring(cx, cy, 60 + grow * 2, 1, qRgb(0, 90, 50)), ring(cx, cy, 150 + grow * 2, 1, qRgb(0, 40, 20))};
    for (int i = 0; i < 6; ++i)
      o.rings.push_back(ring(cx + (i + halo_shift) % 3 - 1, cy + (i * 2 + halo_shift) % 5 - 2, 100 + grow + i * 0.6, 3,
                             qRgb(0, 20 + 10 * i, 10)));
    o.rings.push_back(ring(cx, cy, 80 + grow, 2, qRgb(0, 120, 60)));
    o.rings.push_back(ring(cx, cy, 50, 1, qRgb(0, 60, 30)));
    o.arcs = {RingSpec{cx, cy, 90, 3, qRgb(0, 255, 136), 30 + grow * 5, 40}};
    return o;
  };
  const auto scene_of = [](OrbScene o) {
    CanvasScene s;
    s.size = QSize(400, 400);
    s.orb = std::move(o);
    return s;
  };
  const auto pixels_of = [](const CanvasScene& s) {
    QImage image(s.size, QImage::Format_RGB32);
    image.fill(Qt::black);
    std::vector<RingSpec> all = s.orb.pulses;
    all.insert(all.end(), s.orb.rings.begin(), s.orb.rings.end());
    all.insert(all.end(), s.orb.arcs.begin(), s.orb.arcs.end());
    paint_rings(image, all);
    return image;
  };
  struct Case {
    const char* name;
    OrbScene before, after;
  };
  OrbScene one_ring_fewer = orb(200, 200, 1, 1);
  one_ring_fewer.rings.pop_back();
  OrbScene no_centre = orb(200, 200, 1, 0);  // no shared centre to mark the rings around
  no_centre.void_disc.x = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"the rings grow a pixel", orb(200, 200, 0, 0), orb(200, 200, 1, 0)},
      {"the halo moves off the centre", orb(200, 200, 0, 0), orb(200, 200, 0, 2)},
      {"the orb sways", orb(200, 200, 0, 0), orb(203, 198, 0.5, 1)},
      {"a ring goes away", orb(200, 200, 1, 1), one_ring_fewer},
      {"the orb's centre is not a number", orb(200, 200, 0, 0), no_centre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CanvasScene before = scene_of(c.before), after = scene_of(c.after);
    const QImage was = pixels_of(before), is = pixels_of(after);
    const DamageMask damage = damage_between(before, after);
    int changed = 0, missed = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x) {
        if (was.pixel(x, y) == is.pixel(x, y)) continue;
        ++changed;
        missed += !damage.touches(QRectF(x, y, 1, 1));
      }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(missed, 0);
  }
}

// What a frame repaints: every marked tile, in fewer rectangles where filling a few pixels
// costs less than a rectangle, and not much more than the marked tiles.
TEST(DamageMask, RepaintRegionJoinsTilesWhereARectangleCostsMore) {
  constexpr int T = DamageMask::TILE;
  struct Case {
    const char* name;
    std::vector<QRect> tiles;  // marked, in tiles
    int rectangles;            // what the repaint region is made of
    int area_in_tiles;
  };
  const Case cases[] = {
      {"rows alike make one rectangle", {{2, 1, 5, 3}}, 1, 15},
      {"a gap of six tiles is filled", {{0, 0, 2, 1}, {8, 0, 2, 1}}, 1, 10},
      {"a gap of seven tiles is not", {{0, 0, 2, 1}, {9, 0, 2, 1}}, 2, 4},
      {"a row one tile wider joins the band", {{4, 0, 6, 3}, {4, 3, 7, 1}}, 1, 28},
      {"a far narrow row stays apart", {{0, 0, 40, 1}, {0, 1, 1, 1}}, 2, 41},
      {"the ring's two sides, far apart, stay two", {{0, 0, 2, 6}, {30, 0, 2, 6}}, 2, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DamageMask mask(50 * T, 10 * T);
    for (const QRect& t : c.tiles)
      mask.mark(QRectF(t.x() * T + 1, t.y() * T + 1, t.width() * T - 2, t.height() * T - 2));
    const QRegion marked = mask.region();
    const QRegion repaint = mask.repaint_region();
    EXPECT_TRUE((marked - repaint).isEmpty());
    EXPECT_EQ(repaint.rectCount(), c.rectangles);
    long area = 0;
    for (const QRect& rect : repaint) area += long(rect.width()) * rect.height();
    EXPECT_EQ(area, long(c.area_in_tiles) * T * T);
  }
  // The surface's last partial tiles stay within it.
  DamageMask edge(10 * T + 3, 2 * T + 5);
  edge.mark_all();
  EXPECT_EQ(edge.repaint_region(), QRegion(0, 0, 10 * T + 3, 2 * T + 5));
}

// Kept ring weights paint what freshly computed ones paint: again in another colour over other
// pixels, and when the ring moves or grows (a new entry, not the old one).
TEST(RingCoverage, KeptWeightsPaintWhatFreshOnesPaint) {
  struct Case {
    const char* name;
    double cx, cy, radius, width;
    QRgb colour;
    QColor background;
  };
  const Case cases[] = {
      {"first", 200, 200, 120, 3, qRgb(0, 200, 160), QColor(2, 12, 12)},
      {"other colour and pixels", 200, 200, 120, 3, qRgb(255, 210, 72), QColor(40, 0, 90)},
      {"moved", 203, 198, 120, 3, qRgb(0, 200, 160), QColor(2, 12, 12)},
      {"grown", 203, 198, 131, 2, qRgb(0, 200, 160), QColor(2, 12, 12)},
      {"off the edge", 390, 10, 60, 1, qRgb(120, 255, 185), QColor(2, 12, 12)},
      {"small: one run through the middle", 200, 200, 1.5, 3, qRgb(0, 200, 160), QColor(2, 12, 12)},
  };
  RingCoverageCache cache(2);  // small: the older entries make way
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      QImage fresh(400, 400, QImage::Format_RGB32), kept(400, 400, QImage::Format_RGB32);
      fresh.fill(c.background);
      kept.fill(c.background);
      // Pixels already there: the ring blends over them.
      for (int y = 0; y < 400; y += 7) {
        fresh.setPixel(y, y, qRgb(90, 90, 90));
        kept.setPixel(y, y, qRgb(90, 90, 90));
      }
      RingSpec spec{c.cx, c.cy, c.radius, c.width, c.colour};
      spec.keep = true;
      // A partial repaint: the top rows, less columns through either side and the middle.
      const QRegion clip = QRegion(0, 0, 400, 230) - QRegion(80, 0, 5, 400) - QRegion(199, 0, 3, 400) -
                           QRegion(300, 0, 7, 400) - QRegion(321, 0, 1, 400);
      paint_rings(fresh, std::span<const RingSpec>(&spec, 1), clip);
      paint_rings(kept, std::span<const RingSpec>(&spec, 1), clip, &cache);
      EXPECT_EQ(kept, fresh);
      EXPECT_LE(cache.size(), 2u);
    }
  }
}

// One paint with more kept ring sizes than the cache holds: the entries of the first rings are
// still in use when the last ones are asked for, so none may make way for them.
TEST(RingCoverage, MoreKeptSizesInOnePaintThanTheCacheHolds) {
  std::vector<RingSpec> specs;
  for (int i = 0; i < 6; ++i) {
    specs.push_back(RingSpec{200, 200, 60.0 + 17 * i, 1.0 + i % 3, qRgb(40 * i, 200, 160)});
    specs.back().keep = true;
  }
  QImage fresh(400, 400, QImage::Format_RGB32), kept(400, 400, QImage::Format_RGB32);
  fresh.fill(QColor(2, 12, 12));
  kept.fill(QColor(2, 12, 12));
  RingCoverageCache cache(2);
  for (int round = 0; round < 3; ++round) {
    paint_rings(fresh, specs);
    paint_rings(kept, specs, QRegion(), &cache);
    ASSERT_EQ(kept, fresh) << "round " << round;
    EXPECT_LE(cache.size(), 2u);
  }
}

}  // namespace
}  // namespace ostrel::testing
