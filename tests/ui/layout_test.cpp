// Window geometry, layout metrics, widget placement, full screen and the start-up forcing.
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <QDir>
#include <QPainter>
#include <QTextEdit>
#include <QFontInfo>
#include "ui/hud_test_support.h"
#include "ui/settings_panel.h"

namespace ostrel::testing {
namespace {

// A screen size and the geometry string expected for it, written as Qt and X11 write one: width x
// height + x + y.
struct GeometryCase {
  int sw, sh;
  const char* text;
};

// The window is centred across the screen and sits 8 px above the middle. At 1440 x 900 the spare
// space is 36 x 54, so x = 36 / 2 = 18 and y = 54 / 2 - 8 = 19. At 640 x 520 no space is left and
// y stays at 0 instead of going negative.
TEST(InitialGeometry, FollowsTheScreen) {
  const GeometryCase cases[] = {
      {1440, 900, "1404x846+18+19"},
      {1920, 1080, "1872x1021+24+21"},
      {2560, 1440, "2200x1320+180+52"},
      // Screens below the 640 x 520 floor give a window exactly as large as the screen.
      {600, 480, "600x480+0+0"},
      {640, 520, "640x520+0+0"},
      {660, 560, "640x520+10+12"},
  };
  // The width is added to a failure message because the cases share one line and would otherwise
  // look alike.
  for (const auto& c : cases) EXPECT_EQ(initial_geometry(c.sw, c.sh).text().toStdString(), c.text) << c.sw;
}

class LayoutTest : public HudWindowTest {};

// The columns take 23% and 25% of the width: 1440 gives 331 and 360, leaving 749 for the centre.
// FCX is 331 + 749 / 2 = 705. FACE is the smaller of 632 * 0.9 = 568 and 749 * 0.86 = 644, where
// 632 is the height without its fixed bands.
TEST(HudLayout, MetricsOfTheWorkedExample) {
  const HudLayout l = hud_layout(1440, 900);
  EXPECT_EQ(l.LEFT_W, 331);
  EXPECT_EQ(l.RIGHT_W, 360);
  EXPECT_EQ(l.FCX, 705);
  EXPECT_EQ(l.FCY, 394);
  EXPECT_EQ(l.FACE, 568);
  EXPECT_EQ(l.CTRL_Y, 706);
  EXPECT_EQ(QRect(l.CHAT_PANEL_X, l.CHAT_PANEL_Y, l.CHAT_PANEL_W, l.CHAT_PANEL_H), QRect(1088, 80, 346, 786));
  EXPECT_EQ(QRect(l.CHAT_X, l.CHAT_Y, l.CHAT_W, l.CHAT_H), QRect(1098, 114, 326, 696));
  EXPECT_EQ(l.CHAT_INPUT_Y, 822);
}

TEST(HudLayout, ColumnsAndOrbReachTheirCapsOnLargeScreens) {
  HudLayout l = hud_layout(2560, 1440);
  EXPECT_EQ(l.LEFT_W, 360);
  EXPECT_EQ(l.RIGHT_W, 410);
  EXPECT_EQ(l.FACE, 860);
  EXPECT_EQ(l.FCX, 360 + (2560 - 360 - 410) / 2);
  // A small surface is limited by its own size, not the caps; its header and footer bands
  // shrink with it (to their floors of 40 and 18 px at half the designed width).
  l = hud_layout(640, 520);
  EXPECT_EQ(l.LEFT_W, 147);
  EXPECT_EQ(l.RIGHT_W, 160);
  EXPECT_EQ(l.FACE, std::min(static_cast<int>((520 - 40 - 146 - 18 - 24) * 0.9), static_cast<int>(333 * 0.86)));
}

TEST_F(LayoutTest, WidgetsArePlacedFromTheMetrics) {
  ui->lay_out_for(1440, 900);
  EXPECT_EQ(ui->canvas()->geometry(), QRect(0, 0, 1440, 900));
  EXPECT_EQ(ui->conversation_log()->geometry(), QRect(1098, 114, 326, 696));
  EXPECT_EQ(ui->input_bar()->entry()->geometry(), QRect(1098, 822, 242, 34));
  EXPECT_EQ(ui->input_bar()->send_button()->geometry(), QRect(1348, 822, 76, 34));
  EXPECT_EQ(find_part(ui.get(), "mute_btn")->geometry(), QRect(705 - 266, 726, 126, 36));
  EXPECT_EQ(find_part(ui.get(), "pause_btn")->geometry(), QRect(705 - 266 + 138, 726, 126, 36));
  EXPECT_EQ(find_part(ui.get(), "stop_btn")->geometry(), QRect(705 - 266 + 276, 726, 104, 36));
  EXPECT_EQ(find_part(ui.get(), "shutdown_btn")->geometry(), QRect(705 - 266 + 392, 726, 140, 36));
  EXPECT_EQ(find_part(ui.get(), "social_bar")->pos(), QPoint(14, 900 - FOOTER_H - 52));
  QWidget* panel = find_part(ui.get(), "settings_panel");
  QWidget* settings_body = find_part(ui.get(), "settings_body");
  QWidget* debug_body = find_part(ui.get(), "debug_body");
  EXPECT_TRUE(panel->isHidden());

  ui->settings()->set_open(true);
  ui->settings()->set_tab("debug");
  // The panel is taller than 292 px so that its body (panel height - 88) shows every control.
  const int body_h = SETTINGS_PANEL_H - 88;
  EXPECT_EQ(panel->geometry(), QRect(14, 82, 320, SETTINGS_PANEL_H));
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(debug_body->geometry(), QRect(12, 76, 296, body_h));
  EXPECT_EQ(find_part(ui.get(), "debug_text")->geometry(), QRect(0, 0, 296, body_h));
  EXPECT_FALSE(debug_body->isHidden());
  EXPECT_TRUE(settings_body->isHidden());

  ui->settings()->set_tab("settings");
  EXPECT_EQ(settings_body->geometry(), QRect(12, 76, 296, body_h));
  EXPECT_TRUE(debug_body->isHidden());
  EXPECT_FALSE(settings_body->isHidden());

  // A smaller window moves the control row and the link bar, the row shrunk to the centre
  // column and still centred under the orb, the bar lower (52 px at 720 px high, 50 at 700,
  // over a footer band 20 px high, 1000 / 1280 of its 26);
  // the panel stays where it is.
  ui->lay_out_for(1000, 700);
  const HudLayout& l = ui->layout();
  const QRect mute = find_part(ui.get(), "mute_btn")->geometry();
  const QRect shutdown = find_part(ui.get(), "shutdown_btn")->geometry();
  EXPECT_EQ(mute.top(), l.CTRL_Y + 20);
  EXPECT_NEAR((mute.left() + shutdown.right()) / 2.0, l.FCX, 1.0);
  EXPECT_GE(mute.left(), l.LEFT_W);
  EXPECT_LE(shutdown.right(), l.W - l.RIGHT_W);
  EXPECT_EQ(find_part(ui.get(), "social_bar")->pos(), QPoint(14, 700 - 20 - 50));
  EXPECT_EQ(panel->geometry(), QRect(14, 82, 320, SETTINGS_PANEL_H));
}

// The key presses are sent to the input entry, which shows that the shortcuts work while the user
// is typing there.
TEST_F(LayoutTest, StartsFullScreenAndF11TogglesTheInitialWindow) {
  // The start-up attempts (80 to 1200 ms) end in full screen on the 1440 x 900 screen.
  pump(1400);
  // 1400 ms lies past the last start-up attempt, so no later attempt can undo the F11 below.
  EXPECT_TRUE(ui->isFullScreen());
  EXPECT_EQ(QSize(ui->layout().W, ui->layout().H), QSize(1440, 900));
  EXPECT_EQ(ui->layout().FACE, 568);
  // The initial window's size is also the minimum size, even while the window is full screen.
  EXPECT_EQ(ui->minimumSize(), QSize(1404, 846));

  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F11);
  // Checked without waiting: the surface is laid out again during the key press itself, while the
  // window system may change the real window later.
  EXPECT_EQ(QSize(ui->layout().W, ui->layout().H), QSize(1404, 846));
  EXPECT_EQ(ui->conversation_log()->geometry(),
            QRect(ui->layout().CHAT_X, ui->layout().CHAT_Y, ui->layout().CHAT_W, ui->layout().CHAT_H));
  EXPECT_TRUE(wait_until([&] { return !ui->isFullScreen(); }));
  // The initial window: 1404 x 846 at (18, 19).
  EXPECT_EQ(ui->geometry(), QRect(18, 19, 1404, 846));

  // Ctrl+F (Command+F on macOS) goes back to full screen with the surface re-laid.
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(wait_until([&] { return ui->isFullScreen(); }));
  EXPECT_EQ(QSize(ui->layout().W, ui->layout().H), QSize(1440, 900));
  EXPECT_EQ(ui->canvas()->size(), QSize(1440, 900));
}

// A resize that the window manager makes (a maximise in a windowed mode, a dragged edge)
// re-lays the surface and the widgets out for the new size: no strip is left unused.
TEST_F(LayoutTest, AResizeByTheWindowManagerReLaysTheWindowOut) {
  pump(1400);
  QTest::keyClick(ui->input_bar()->entry(), Qt::Key_F11);
  ASSERT_TRUE(wait_until([&] { return !ui->isFullScreen(); }));
  ui->resize(1430, 880);
  EXPECT_TRUE(wait_until([&] { return ui->layout().W == 1430 && ui->layout().H == 880; }));
  EXPECT_EQ(ui->canvas()->size(), QSize(1430, 880));
  EXPECT_EQ(ui->conversation_log()->geometry(),
            QRect(ui->layout().CHAT_X, ui->layout().CHAT_Y, ui->layout().CHAT_W, ui->layout().CHAT_H));
}

TEST_F(LayoutTest, BackgroundDotsWrapIntoANewSurface) {
  // A window whose animation's first four draws place the first background dot, standing still,
  // inside every surface the window takes while it starts (1404 x 846 among them).
  ui.reset();
  ui = make_recorded_window(
      sound, exit_status, {},
      [script = std::vector<double>{0, 0, 820, 1300}, process = process_draws()](double a, double b) mutable {
        if (script.empty()) return process(a, b);
        const double next = script.back();
        script.pop_back();
        return next;
      });
  ASSERT_EQ(ui->canvas()->animation().particles[0].x, 1300);
  ASSERT_EQ(ui->canvas()->animation().particles[0].y, 820);
  ui->lay_out_for(1000, 800);
  EXPECT_DOUBLE_EQ(ui->canvas()->animation().particles[0].x, 300);
  EXPECT_DOUBLE_EQ(ui->canvas()->animation().particles[0].y, 20);
}

TEST_F(LayoutTest, WindowLooksAndTitle) {
  EXPECT_EQ(ui->windowTitle().toStdString(), "OSTREL");
  EXPECT_EQ(ui->input_bar()->send_button()->text().toStdString(), "SEND ▸");
  EXPECT_EQ(model_badge().toStdString(), "VOICE CORE · Linux");
  ScopedEnv platform;
  platform.set("OSTREL_PLATFORM", "Darwin");
  EXPECT_EQ(model_badge().toStdString(), "VOICE CORE · macOS");
  platform.set("OSTREL_PLATFORM", "Windows");
  EXPECT_EQ(model_badge().toStdString(), "VOICE CORE · Windows");
}

// Each channel is scaled by alpha / 255 and cut to a whole number: 180 * 60 / 255 = 42 (2a) and
// 165 * 60 / 255 = 38 (26). Alpha is held within 0 to 255, so 400 acts as 255 and -5 as 0.
TEST(AlphaColour, DarkensTowardBlack) {
  EXPECT_EQ(_ac(0, 180, 165, 60).name().toStdString(), "#002a26");
  EXPECT_EQ(_ac(0, 255, 136, 255).name().toStdString(), "#00ff88");
  EXPECT_EQ(_ac(0, 255, 136, 400).name().toStdString(), "#00ff88");
  EXPECT_EQ(_ac(0, 255, 136, -5).name().toStdString(), "#000000");
  EXPECT_EQ(_ac(255, 255, 255, 59.9).name().toStdString(), "#3b3b3b");  // int(59.9) = 59
  // SLEEPING gets the same green as a state name the program does not know.
  EXPECT_EQ(orb_color_for("SLEEPING"), (Rgb{0, 255, 136}));
  EXPECT_EQ(orb_color_for("PAUSED"), (Rgb{30, 60, 55}));
}

TEST(Fonts, BodyIsTheFirstFamilyThatDrawsEveryTurkishLetterApart) {
  // Grift is not installed here; League Spartan is (scripts/install-deps.sh), but its capital
  // İ loses the dot at the log's sizes, so the body falls to DejaVu Sans.
  EXPECT_FALSE(renders_turkish_distinctly(QStringLiteral("League Spartan")));
  // QFontInfo reports the family that was really matched, whereas the QFont itself may just repeat
  // the requested name.
  const QFontInfo body(font_body(12));
  EXPECT_EQ(body.family().toStdString(), "DejaVu Sans");
  EXPECT_TRUE(renders_turkish_distinctly(font_body(12).family()));
  EXPECT_EQ(font_body_bold(11).weight(), QFont::Bold);
  EXPECT_EQ(font_display(18).weight(), QFont::ExtraBold);
  EXPECT_EQ(font_display(18).family().toStdString(), "League Spartan");

  // The letters as the log shows them, at each body size: each Turkish letter's picture differs
  // from its look-alike's. The picture stays in the build folder for a look.
  const QString sample = QStringLiteral("İI ıi ğg şs");
  // One row of 24 px for each body size.
  QImage sheet(360, 24 * static_cast<int>(BODY_FONT_SIZES.size()), QImage::Format_RGB32);
  sheet.fill(qcolor(C_BG));
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&sheet);
    int y = 0;
    for (int size : BODY_FONT_SIZES) {
      painter.setFont(font_body(size));
      painter.setPen(qcolor(C_TEXT));
      painter.drawText(QRect(4, y, 352, 24), Qt::AlignLeft | Qt::AlignVCenter, sample);
      y += 24;
    }
  }
  sheet.save(frame_file("turkish_letters"));
  for (int size : BODY_FONT_SIZES) {
    SCOPED_TRACE(size);
    // A real text widget draws the letters, so they pass through the log's kind of text layout.
    // Without frame and margin the picture holds little besides the letter.
    QTextEdit log;
    log.setFont(font_body(size));
    log.setFrameShape(QFrame::NoFrame);
    log.document()->setDocumentMargin(0);
    log.resize(200, 60);
    const auto picture = [&](const QString& letter) {
      log.setPlainText(letter);
      return log.viewport()->grab().toImage();
    };
    for (const auto& [turkish, plain] :
         {std::pair{u"İ", u"I"}, std::pair{u"ı", u"i"}, std::pair{u"ğ", u"g"}, std::pair{u"ş", u"s"}}) {
      EXPECT_NE(picture(QString::fromUtf16(turkish)), picture(QString::fromUtf16(plain)))
          << QString::fromUtf16(turkish).toStdString();
    }
  }
}

// The return value counts newly registered files, not families: two copies of one font count as 2,
// and a second pass over the folder adds 0. The broken .ttf and the README are passed over without
// stopping the scan.
TEST(Fonts, EveryFontFileOfTheFolderIsRegisteredOnce) {
  TempDir dir;
  const std::filesystem::path font = "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-Bold.otf";
  ASSERT_TRUE(std::filesystem::exists(font));
  std::filesystem::create_directories(dir / "Fonts");
  // The upper-case ending checks that the extension is matched in any case.
  std::filesystem::copy_file(font, dir / "Fonts" / "Shipped-Bold.OTF");
  std::filesystem::copy_file(font, dir / "Fonts" / "Shipped-Copy.otf");
  write_text(dir / "Fonts" / "README.md", "not a font");
  write_text(dir / "Fonts" / "Broken.ttf", "not a font either");
  EXPECT_EQ(register_font_folder(dir / "Fonts"), 2);
  EXPECT_EQ(register_font_folder(dir / "Fonts"), 0);
}

}  // namespace
}  // namespace ostrel::testing
