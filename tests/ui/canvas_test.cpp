// Frames painted offscreen at 1440 x 900, with a few pixels checked; the PNGs stay in the build
// folder (tests/ui/ui_frames/ of the build) for a look.
#include <QDir>
#include <QImage>
#include <QBackingStore>

#include <cmath>

#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

class CanvasTest : public HudWindowTest {
 protected:
  void SetUp() override {
    HudWindowTest::SetUp();
    ui->canvas()->stop_frames();
    ui->lay_out_for(1440, 900);
  }

  // Advances the animation in the current mode long enough for the orb to settle, then paints
  // the frame with the moving items where the checked pixels cannot be hit: no pulse rings, the
  // scan lines near the bottom (frame 0), one background dot at a known place.
  QImage frame(const std::string& name) {
    later(1.0);  // the first frame retargets
    for (int i = 0; i < 60; ++i) ui->canvas()->advance_frame();
    clock().go_to_frame(0);
    parked = animation();
    for (auto& d : parked.particles) {
      d.x = 1200;
      d.y = 20;
    }
    parked.particles[0] = BackgroundDot{400, 800, 0, 0, 1.8, 70};
    QImage image = canvas().render_frame(parked_scene(1.0));
    image.save(frame_file(name));
    return image;
  }

  // The scene of the frame frame() paints, at a density.
  HudScene parked_scene(qreal dpr) {
    HudScene scene = canvas().scene(dpr, parked);
    scene.orb.pulses.clear();
    return scene;
  }

  HudAnimation parked;  // the animation of the last frame(), its moving items parked

  static std::string pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)).name().toStdString(); }

  // The average colour of the lit pixels inside the orb's box (background pixels left out).
  static QColor orb_tint(const QImage& image, int cx, int cy, int half) {
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = cy - half; y < cy + half; ++y) {
      for (int x = cx - half; x < cx + half; ++x) {
        const QColor c(image.pixel(x, y));
        if (c.red() + c.green() + c.blue() < 60) continue;
        r += c.red();
        g += c.green();
        b += c.blue();
        ++n;
      }
    }
    if (n == 0) return QColor(0, 0, 0);
    return QColor(int(r / n), int(g / n), int(b / n));
  }

  // Pixels in the rectangle with exactly the colour.
  static int count_colour(const QImage& image, const QRect& rect, const QColor& colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x)
        if (QColor(image.pixel(x, y)) == colour) ++n;
    return n;
  }

  void check_common(const QImage& image) {
    ASSERT_EQ(image.size(), QSize(1440, 900));
    EXPECT_EQ(pixel(image, 5, 5), "#010a0a");     // header band
    EXPECT_EQ(pixel(image, 5, 72), C_MID);        // header rule
    EXPECT_EQ(pixel(image, 5, 71), "#002a26");    // first glow line, _ac(0, 180, 165, 60)
    EXPECT_EQ(pixel(image, 5, 895), "#010a0a");   // footer band
    EXPECT_EQ(pixel(image, 5, 874), C_DIM);       // footer rule
    EXPECT_EQ(pixel(image, 336, 144), C_DIMMER);  // a grid dot of the centre column
    EXPECT_EQ(pixel(image, 337, 144), C_BG);      // and the background beside it
    EXPECT_EQ(pixel(image, 331, 400), C_DIM);     // left column divider
    EXPECT_EQ(pixel(image, 1080, 400), C_DIM);    // right column divider
    EXPECT_EQ(pixel(image, 705, 394), C_BG);      // the orb's void (no sway in these modes)
    // The title in the header, drawn in the primary colour.
    EXPECT_GT(count_colour(image, QRect(620, 6, 200, 36), qcolor(C_PRI)), 20);
  }
};

// Listening and speaking: the orb, the background dots and the state texts take the state's
// colours (the texts are drawn over the orb, so their exact colour shows).
TEST_F(CanvasTest, ListeningAndSpeakingFrames) {
  struct Case {
    const char* state;
    int strongest;  // the orb's strongest channel: 1 green, 2 blue
    QColor dot;     // the background dot of alpha 70
    const char* text;
  };
  const Case cases[] = {
      {"LISTENING", 1, _ac(0, 255, 136, 70), C_GREEN},
      {"SPEAKING", 2, _ac(255, 110, 0, 70), C_BLUE},  // the dots turn orange
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ui->set_state(c.state);
    const QImage image = frame(QString::fromLatin1(c.state).toLower().toStdString());
    check_common(image);
    const QColor tint = orb_tint(image, 705, 394, 220);
    const int channels[3] = {tint.red(), tint.green(), tint.blue()};
    EXPECT_GT(channels[c.strongest], tint.red() + 40);
    EXPECT_GT(channels[c.strongest], channels[3 - c.strongest]);
    EXPECT_EQ(QColor(image.pixel(400, 800)), c.dot);
    // The state line under the orb and the badge at the right.
    EXPECT_GT(count_colour(image, QRect(655, 684, 100, 22), qcolor(c.text)), 10);
    EXPECT_GT(count_colour(image, QRect(1300, 26, 120, 22), qcolor(c.text)), 10);
  }
  EXPECT_GT(ui->canvas()->animation().scale, 0.95);  // speaking: swollen toward 0.98-1.10
}

// Every text of the header and the footer reads at 4.5:1 or more against its band.
TEST_F(CanvasTest, HeaderAndFooterTextsAreReadable) {
  const QImage image = frame("contrast");
  struct Case {
    const char* text;
    QRect rect;
  };
  for (const Case& c : {Case{"model badge", QRect(22, 28, 260, 16)}, Case{"subtitle", QRect(520, 46, 400, 14)},
                        Case{"footer line", QRect(470, 878, 500, 20)}, Case{"key hints", QRect(1150, 878, 272, 20)}}) {
    EXPECT_GE(text_contrast(image, c.rect), 4.5) << c.text;
  }
}

// Nobody can see a minimized or hidden window: its frame loop builds no frame (count the
// frames), and comes back at once with a full repaint when the window shows again.
TEST_F(CanvasTest, TheFrameLoopRestsWhileTheWindowCannotBeSeen) {
  ui->canvas()->start_frames();
  pump(1400);  // the start-up size attempts are over
  const auto frames_in = [&](int ms) {
    const long before = ui->canvas()->clock().frame();
    pump(ms);
    return ui->canvas()->clock().frame() - before;
  };
  ASSERT_GT(frames_in(300), 3);
  for (const char* how : {"minimized", "hidden"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "minimized") ui->showMinimized();
    else ui->hide();
    ASSERT_TRUE(wait_until([&] { return !ui->canvas()->on_screen(); }));
    pump(50);  // a frame already scheduled may still come
    EXPECT_EQ(frames_in(400), 0);
    ui->showFullScreen();
    EXPECT_TRUE(wait_until([&] { return ui->canvas()->on_screen(); }));
    EXPECT_GT(frames_in(300), 3);
  }
}

// A pulse ring that has faded out entirely is not painted at all (in black it would erase the
// grid and scan lines it crosses).
TEST_F(CanvasTest, AFadedPulseRingIsNotPainted) {
  ui->set_state("LISTENING");
  HudAnimation drawn = animation();
  drawn.scale = 0.76;
  drawn.pulse_r = {10.0, 0.6 * ui->layout().FACE};
  const auto pulses = ui->canvas()->scene(1.0, drawn).orb.pulses;
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_GT(qRed(pulses[0].colour) + qGreen(pulses[0].colour) + qBlue(pulses[0].colour), 0);
}

// The card labels, the PAUSED and MUTED texts under the orb, in the header and on the
// conversation panel read at 4.5:1 or more, measured on the rendered frame.
TEST_F(CanvasTest, StateTextsAndCardLabelsAreReadable) {
  ui->set_state("LISTENING");
  for (const Qt::Key key : {Qt::Key_F5, Qt::Key_F4}) {
    SCOPED_TRACE(key == Qt::Key_F5 ? "paused" : "muted");
    QTest::keyClick(ui->input_bar()->entry(), key);
    const QImage image = frame(key == Qt::Key_F5 ? "contrast-paused" : "contrast-muted");
    const HudLayout& l = ui->layout();
    EXPECT_GE(text_contrast(image, QRect(l.FCX - 50, l.CTRL_Y - 20, 100, 16)), 4.5) << "state line";
    EXPECT_GE(text_contrast(image, QRect(l.W - 130, 28, 108, 16)), 4.5) << "badge";
    EXPECT_GE(text_contrast(image, QRect(l.CHAT_PANEL_X + l.CHAT_PANEL_W - 80, l.CHAT_PANEL_Y + 9, 70, 14)), 4.5)
        << "conversation state word";
    // The system card's CPU label.
    const QRect card = ui->canvas()->scene(1.0).cards[2].rect;
    EXPECT_GE(text_contrast(image, QRect(card.x() + 4 + 14, card.y() + 4 + 66 - 7, 34, 14)), 4.5) << "card label";
    QTest::keyClick(ui->input_bar()->entry(), key);
  }
}

// A card made smaller by its neighbour's focus keeps its contents inside its frame: with the
// weather card focused, nothing of the system card (its network line) reaches the gap below
// it or the top of the health card.
TEST_F(CanvasTest, CardContentsStayInsideTheirFrames) {
  ui->focus_panel("weather", 60000);
  QCoreApplication::sendPostedEvents(ui.get());
  const QImage image = frame("weather_focus");
  const auto heights = panels::card_heights(900, {0.0, 1.0, 0.0, 0.0});
  const int system_top = HDR_H + 10 + heights[0] + heights[1] + 2 * panels::CARD_GAP;
  const int system_bottom = system_top + heights[2];
  const int health_top = system_bottom + panels::CARD_GAP;
  const int left = 10 + 16, right = ui->layout().LEFT_W - 8 - 16;  // clear of the corner brackets
  const QColor health_fill(image.pixel(right - 4, health_top + heights[3] - 6));
  for (int y = system_bottom + 2; y <= health_top + 6; ++y) {
    if (y >= health_top - 1 && y <= health_top) continue;  // the health card's top edge
    for (int x = left; x <= right; ++x) {
      const QColor c(image.pixel(x, y));
      const bool allowed = c == qcolor(C_BG) || c == qcolor(C_DIMMER) || (y > health_top && c == health_fill);
      ASSERT_TRUE(allowed) << "at " << x << "," << y << ": " << c.name().toStdString();
    }
  }
}

TEST_F(CanvasTest, PausedFrame) {
  ui->set_state("LISTENING");
  QTest::keyClick(ui.get(), Qt::Key_F5);  // pause
  const double spin_before = ui->canvas()->animation().rings_spin[0];
  const QImage image = frame("paused");
  check_common(image);
  EXPECT_DOUBLE_EQ(ui->canvas()->animation().rings_spin[0], spin_before);  // the arcs stand still
  EXPECT_LT(ui->canvas()->animation().scale, 0.66);
  // Dim orb: no bright pixel anywhere in it, and its tint leans to (30, 60, 55).
  const QColor tint = orb_tint(image, 705, 394, 220);
  EXPECT_GE(tint.green(), tint.red());
  int bright = 0;
  for (int y = 394 - 200; y < 394 + 200; ++y)
    for (int x = 705 - 200; x < 705 + 200; ++x)
      if (QColor(image.pixel(x, y)).green() > 120) ++bright;
  EXPECT_EQ(bright, 0);
  // The larger void: 0.18 of the inner radius is background all round.
  const int FW = static_cast<int>(ui->layout().FACE * ui->canvas()->animation().scale * (1 + 0.01 * std::sin(0.0)));
  const int void_r = static_cast<int>(static_cast<int>(0.34 * FW) * 0.18);
  EXPECT_EQ(pixel(image, 705 + void_r - 2, 394), C_BG);
  EXPECT_EQ(pixel(image, 705, 394 - void_r + 2), C_BG);
  // "● Paused" in the PAUSED colour (C_MID's hue, bright enough to read), the badge still ONLINE.
  EXPECT_GT(count_colour(image, QRect(655, 684, 100, 22), qcolor(C_HINT)), 10);
  EXPECT_GT(count_colour(image, QRect(1300, 26, 120, 22), qcolor(C_HINT)), 10);
}

TEST_F(CanvasTest, HighDensityFramesArePaintedInDevicePixels) {
  ui->set_state("SPEAKING");
  frame("speaking");  // settles the orb and parks the moving items
  const QImage image = canvas().render_frame(parked_scene(2.0));
  ASSERT_EQ(image.size(), QSize(2880, 1800));
  image.save(frame_file("speaking@2x"));
  EXPECT_EQ(pixel(image, 10, 10), "#010a0a");
  EXPECT_EQ(pixel(image, 1410, 788), C_BG);     // the void, at twice the coordinates
  EXPECT_EQ(pixel(image, 672, 288), C_DIMMER);  // the grid dot (336, 144) as 2 x 2 pixels
  EXPECT_EQ(pixel(image, 673, 289), C_DIMMER);
  EXPECT_EQ(pixel(image, 800, 1600), _ac(255, 110, 0, 70).name().toStdString());
  // The rings are there at the doubled scale: the lit pixels of the orb reach about 2 x fr.
  const int fr = static_cast<int>(
      0.49 * static_cast<int>(ui->layout().FACE * ui->canvas()->animation().scale * (1 + 0.05 * std::sin(1.2))));
  int lit_far = 0;
  for (int x = 1410 + 2 * fr - 20; x < 1410 + 2 * fr + 20; ++x)
    if (QColor(image.pixel(x, 788)).blue() > 40) ++lit_far;
  EXPECT_GT(lit_far, 0);
}

// The whole window with its widgets: the log over the canvas, framed, with typed lines.
TEST_F(CanvasTest, WindowWithTheLogAndTheInputBar) {
  ui->set_state("LISTENING");
  ui->write_log("SYS: OSTREL hazır. Dinliyorum...");
  ui->write_log("Siz: bugün hava nasıl?");
  ui->write_log("OSTREL: İstanbul'da hava 12 derece, açık. Şəhər sakitdir.");
  ui->write_log("ERR: bağlantı kesildi");
  ASSERT_TRUE(wait_typed(20000));
  ui->input_bar()->entry()->setText(QStringLiteral("yazılan komut"));
  frame("window-canvas");  // settles the orb and parks the moving items
  const QImage image = ui->grab().toImage();
  image.save(frame_file("window"));
  ASSERT_GE(image.width(), 1440);
  EXPECT_EQ(pixel(image, 1098, 400), C_MID);       // the log frame's left border
  EXPECT_EQ(pixel(image, 1103, 800), "#030e0e");   // inside the log, below the text
  EXPECT_EQ(pixel(image, 1348 + 38, 822), C_ORG);  // the SEND button's top outline
}

// What the window shows is the frame as painted into an image, pixel for pixel, wherever the
// canvas is not covered; a partial repaint changes nothing outside its region, the orb's rings
// (written straight into the window's pixels) included.
TEST_F(CanvasTest, TheWindowShowsTheFramePaintedInItsPixels) {
  pump(1400);  // the window is up and the start-up size attempts are over
  ui->set_state("LISTENING");
  // Pulse rings well out from the orb: three started at once, grown for 80 frames.
  every_chance_taken = true;
  for (int i = 0; i < 3; ++i) ui->canvas()->advance_frame();
  every_chance_taken = false;
  for (int i = 0; i < 80; ++i) ui->canvas()->advance_frame();
  ASSERT_EQ(animation().pulse_r.size(), 3u);
  const QRegion in_view = ui->canvas()->region_in_view();
  ASSERT_NE(in_view, QRegion(ui->canvas()->rect()));  // the log, the input bar and the buttons are left out
  // The window's pixels as the toolkit holds them for the screen (its backing store).
  const auto shown = [&] {
    QPaintDevice* device = ui->backingStore() ? ui->backingStore()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return QImage();
    return static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32).copy();  // a snapshot
  };
  // The time card shows the seconds: the frame is painted again when a second began meanwhile.
  QImage expected, before;
  for (int attempt = 0; attempt < 3; ++attempt) {
    expected = ui->render_frame();
    ui->canvas()->repaint(in_view);
    before = shown();
    if (ui->render_frame() == expected) break;
  }
  ASSERT_GE(before.width(), 1440);
  // Widgets that do not cover their whole rectangle, or were never left out, are skipped.
  QRegion compared = in_view;
  for (QWidget* w : {static_cast<QWidget*>(ui->setup_screen()), find_part(ui.get(), "social_bar")})
    if (w && w->isVisible()) compared -= w->geometry();
  int mismatches = 0;
  for (const QRect& rect : compared)
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) mismatches += before.pixel(x, y) != expected.pixel(x, y);
  EXPECT_EQ(mismatches, 0);

  // The next frame, repainted only in a rectangle that rings cross.
  ui->set_state("SPEAKING");
  for (int i = 0; i < 5; ++i) ui->canvas()->advance_frame();
  const QImage next = ui->render_frame();
  const QRect square(600, 100, 200, 130);  // the top of the orb, above the setup screen
  ui->canvas()->repaint(square);
  const QImage after = shown();
  int inside_changed = 0, inside_wrong = 0, outside_changed = 0;
  for (const QRect& rect : compared) {
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) {
        if (square.contains(x, y)) {
          inside_changed += after.pixel(x, y) != before.pixel(x, y);
          inside_wrong += after.pixel(x, y) != next.pixel(x, y);
        } else {
          outside_changed += after.pixel(x, y) != before.pixel(x, y);
        }
      }
    }
  }
  EXPECT_GT(inside_changed, 100);
  EXPECT_EQ(inside_wrong, 0);
  EXPECT_EQ(outside_changed, 0);
}

// A frame's pixels are those of its scene: the canvas's own scene paints the frame it shows, and
// the same scene paints the same pixels after the window has moved on (another state, frames
// later, the badge blinked).
TEST_F(CanvasTest, AFramesPixelsAreThoseOfItsScene) {
  ui->set_state("LISTENING");
  HudScene scene;
  QImage painted, shown;
  for (int attempt = 0; attempt < 3; ++attempt) {  // the time card's second may turn in between
    scene = canvas().scene(1.0);
    painted = canvas().render_frame(scene);
    shown = ui->render_frame();
    if (painted == shown) break;
  }
  EXPECT_EQ(painted, shown);
  ui->set_state("SPEAKING");
  for (int i = 0; i < 40; ++i) canvas().advance_frame();
  ASSERT_NE(ui->render_frame(), painted);
  EXPECT_EQ(canvas().render_frame(scene), painted);
}

// A canvas on its own, with no clock or runner given, keeps time and paints its frames.
TEST(HudCanvasAlone, RunsWithTheSystemClockAndThreads) {
  HudCanvas canvas(nullptr, {});
  canvas.set_layout(hud_layout(1440, 900));
  canvas.show_state("LISTENING", false);
  canvas.mark_user_activity(true);
  EXPECT_TRUE(canvas.status().user_speaking);
  canvas.clock().go_to_frame(10);  // past the first frame's weather refresh: nothing goes out
  for (int i = 0; i < 3; ++i) canvas.advance_frame();
  EXPECT_EQ(canvas.clock().frame(), 13);
  const QImage frame = canvas.render_frame();
  ASSERT_EQ(frame.size(), QSize(1440, 900));
  EXPECT_EQ(QColor(frame.pixel(705, 394)), qcolor(C_BG));  // the orb's void
}

TEST_F(CanvasTest, TheFrameTimerRunsAndRepaints) {
  const long before = clock().frame();
  ui->canvas()->start_frames();
  pump(400);
  // Frames come 33 ms after the previous one's drawing; at least a few in 0.4 s.
  EXPECT_GE(clock().frame() - before, 4);
}

}  // namespace
}  // namespace ostrel::testing
