// The left column's cards on laptop and desktop screens: every text inside its card's frame
// and drawn there, fonts no smaller than the floor, and the rows kept those of the stated
// order, on the real window's frames.
#include <QImage>

#include <algorithm>

#include "ui/card_contents.h"
#include "ui/hud_fit_support.h"
#include "ui/hud_test_support.h"

namespace ostrel::testing {
namespace {

using Rows = std::vector<std::string>;

// Every row each card can show, in the order they give way (the last never does).
const std::array<Rows, 4> DROP_ORDER = {{
    {"seconds", "weekday", "date", "clock"},
    {"detail3", "detail2", "city", "detail1", "temperature"},
    {"uptime", "network", "DISK", "RAM", "BATTERY", "CPU"},
    {"line5", "line4", "line3", "line2", "line1"},
}};
const std::array<Rows, 4> ALL_ROWS = {{
    {"clock", "seconds", "date", "weekday"},
    {"temperature", "city", "detail1", "detail2", "detail3"},
    {"uptime", "CPU", "RAM", "DISK", "BATTERY", "network"},
    {"line1", "line2", "line3", "line4", "line5"},
}};

class CardFitTest : public HudWindowTest {
 protected:
  void SetUp() override {
    HudWindowTest::SetUp();
    ui->canvas()->stop_frames();
    SidePanels& panels = canvas().panels();
    // The start's weather refresh (which fails here) ends first, or it would replace the card.
    ASSERT_TRUE(wait_until([&] { return !panels.weather_refresh_running(); }));
    panels.show_weather_card({"Istanbul", "7°C", {"parçalı bulutlu", "hissedilen 4 derece", "nem yüzde 81"}});
    // The devices' lines end in level bars, a long name cut before its bar.
    panels.set_health_card({{"Bağlantı 12 dk açık · 0 devir", std::nullopt},
                            {"Mikrofon: HDA Intel PCH: ALC257 Analog (hw:0,0)", 0.7},
                            {"Hoparlör: default", 0.0},
                            {"Son araç: get_weather · tamam", std::nullopt},
                            {"Gecikme 84 ms · Hafıza 1.2 MB", std::nullopt}});
  }

  // The rows the cards keep, in frame; each text inside its card's frame and painted there.
  std::array<Rows, 4> check_frame(const std::string& name, qreal dpr = 1.0) {
    const HudScene scene = canvas().scene(dpr);
    const QImage image = canvas().render_frame(scene);
    image.save(frame_file("cards-" + name));
    const auto places = SidePanels::card_places(scene.left, ui->layout().LEFT_W);
    // The link bar stands over the foot of the column, above the cards' picture.
    const auto* link_bar = find_part(ui.get(), "social_bar");
    EXPECT_TRUE(link_bar && link_bar->isVisible());
    const QRectF link_bar_box =
        link_bar ? QRectF(link_bar->mapTo(ui.get(), QPoint(0, 0)) - ui->canvas()->mapTo(ui.get(), QPoint(0, 0)),
                          link_bar->size())
                 : QRectF();
    std::array<Rows, 4> kept;
    for (std::size_t i = 0; i < places.size(); ++i) {
      SCOPED_TRACE(panels::CARDS[i].section);
      const CardPlace& p = places[i];
      const CardContents contents = canvas().panels().card_contents(i, p, scene.left);
      kept[i] = contents.rows;
      EXPECT_GE(contents.scale, p.min_step / 40.0);
      const QRectF frame(p.x + 1, p.y + 1, p.w - 2, p.h - 2);
      const QColor fill = qcolor(panels::role_hex(panels::ColorRole::CardFill, p.dimmed));
      for (const CardText& t : contents.texts) {
        const QRectF box = text_ink_box(t.x, t.y, t.text, t.font, t.anchor);
        EXPECT_TRUE(frame.contains(box)) << t.text.toStdString() << " at " << box.top() << ".." << box.bottom()
                                         << " in " << frame.top() << ".." << frame.bottom();
        EXPECT_GE(t.font.pointSize(), CARD_MIN_FONT) << t.text.toStdString();
        EXPECT_FALSE(box.intersects(link_bar_box)) << t.text.toStdString() << " is hidden under the link bar";
        // Its ink is in the picture where the layout puts it.
        int ink = 0;
        const QRectF device(box.x() * dpr, box.y() * dpr, box.width() * dpr, box.height() * dpr);
        const QRect pixels = device.toAlignedRect() & image.rect();
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
          for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::max({std::abs(c.red() - fill.red()), std::abs(c.green() - fill.green()),
                          std::abs(c.blue() - fill.blue())}) > 40)
              ++ink;
          }
        EXPECT_GT(ink, 3) << t.text.toStdString();
        // A level bar on the text's row stands clear of its ink.
        for (const CardBar& b : contents.bars)
          EXPECT_FALSE(b.row == t.row && box.intersects(QRectF(b.x, b.y, b.w + 1, b.h + 1))) << t.text.toStdString();
      }
      for (const CardBar& b : contents.bars) {
        EXPECT_TRUE(frame.contains(QRectF(b.x, b.y, b.w + 1, b.h + 1))) << "a bar of row " << b.row;
        EXPECT_FALSE(QRectF(b.x, b.y, b.w + 1, b.h + 1).intersects(link_bar_box)) << "a bar of row " << b.row;
      }
    }
    return kept;
  }
};

}  // namespace

// At every screen size, with and without a weather focus, nothing of a card is cut and the
// rows left out are the first ones of the order; from 1440 x 900 up every row shows, and from
// 1920 x 1080 up at its designed size.
TEST_F(CardFitTest, EveryScreenSizeKeepsItsRows) {
  struct Case {
    int w, h;
    bool weather_focus;
    std::array<std::size_t, 4> dropped;  // how many of each card's drop order are left out
  };
  const Case cases[] = {
      {1280, 720, false, {0, 1, 1, 0}},  {1280, 720, true, {1, 0, 2, 1}},  //
      {1366, 768, false, {0, 1, 1, 0}},  {1366, 768, true, {1, 0, 2, 0}},  //
      {1440, 900, false, {0, 0, 0, 0}},  {1440, 900, true, {0, 0, 0, 0}},  //
      {1920, 1080, false, {0, 0, 0, 0}}, {1920, 1080, true, {0, 0, 0, 0}},
      {2560, 1440, false, {0, 0, 0, 0}}, {2560, 1440, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.weather_focus ? "-weather" : "");
    SCOPED_TRACE(name);
    ui->lay_out_for(c.w, c.h);
    canvas().panels().focus(c.weather_focus ? "weather" : "", 60);
    const std::array<Rows, 4> kept = check_frame(name);
    if (c.w >= 1920) {
      const HudScene scene = canvas().scene(1.0);
      const auto places = SidePanels::card_places(scene.left, ui->layout().LEFT_W);
      for (std::size_t i = 0; i < places.size(); ++i)
        EXPECT_EQ(canvas().panels().card_contents(i, places[i], scene.left).scale, 1.0) << panels::CARDS[i].section;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      Rows expected;
      const Rows& order = DROP_ORDER[i];
      for (const std::string& row : ALL_ROWS[i])
        if (std::find(order.begin(), order.begin() + c.dropped[i], row) == order.begin() + c.dropped[i])
          expected.push_back(row);
      EXPECT_EQ(kept[i], expected) << panels::CARDS[i].section;
    }
  }
}

// At every screen size, with and without a weather focus, no two of the HUD's fixed texts
// (header, control row, captions, conversation title, cards, footer, link bar) overlap.
TEST_F(CardFitTest, EveryScreenSizeKeepsTheHudTextsApart) {
  for (const QSize screen :
       {QSize(1280, 720), QSize(1366, 768), QSize(1440, 900), QSize(1920, 1080), QSize(2560, 1440)}) {
    for (const bool weather_focus : {false, true}) {
      SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                   (weather_focus ? "-weather" : ""));
      ui->lay_out_for(screen.width(), screen.height());
      canvas().panels().focus(weather_focus ? "weather" : "", 60);
      expect_hud_texts_apart(*ui, 1.0);
    }
  }
}

// The five screens at a scale of 2 (a laptop at 200 %): the header, footer and the cards'
// title rows shrink with the window, and so may the rows, so each card keeps at least the
// first row its drop order leaves, with the weather card in focus as well; check_frame sees
// every text inside its card.
TEST_F(CardFitTest, AtScaleTwoEveryCardKeepsARow) {
  for (const QSize screen :
       {QSize(1280, 720), QSize(1366, 768), QSize(1440, 900), QSize(1920, 1080), QSize(2560, 1440)}) {
    for (const bool weather_focus : {false, true}) {
      const QSize size = screen / 2;
      const std::string name =
          std::to_string(size.width()) + "x" + std::to_string(size.height()) + (weather_focus ? "-weather" : "");
      SCOPED_TRACE(name);
      ui->lay_out_for(size.width(), size.height());
      canvas().panels().focus(weather_focus ? "weather" : "", 60);
      const std::array<Rows, 4> kept = check_frame(name, 2.0);
      for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_FALSE(kept[i].empty()) << panels::CARDS[i].section << " shows its title alone";
    }
  }
}

// At a density of 2 the cards keep the same rows, fitted in the same logical pixels.
TEST_F(CardFitTest, HighDensityFramesKeepTheSameRows) {
  for (const bool focus : {false, true}) {
    SCOPED_TRACE(focus ? "weather focus" : "no focus");
    ui->lay_out_for(1280, 720);
    canvas().panels().focus(focus ? "weather" : "", 60);
    const std::array<Rows, 4> plain = check_frame(focus ? "1280x720-weather" : "1280x720");
    EXPECT_EQ(check_frame(focus ? "1280x720-weather-x2" : "1280x720-x2", 2.0), plain);
  }
}

// Whatever a card's height, it keeps a head-first part of its rows: lower frames leave out
// rows only in the stated order, each set tried at every scale to the floor first, and what
// is kept always fits; a frame too low for the first row keeps its title alone.
TEST_F(CardFitTest, LowerCardsDropRowsInTheStatedOrder) {
  ui->lay_out_for(1280, 720);
  const HudScene scene = canvas().scene(1.0);
  const int width = ui->layout().LEFT_W - 18;
  for (std::size_t i = 0; i < ALL_ROWS.size(); ++i) {
    SCOPED_TRACE(panels::CARDS[i].section);
    std::size_t dropped = 0;
    double last_scale = 1.0;
    for (int h = 320; h >= 40; --h) {
      const CardPlace place{10, HDR_H + 10, width, h, 0.0, false, false};
      const CardContents contents = canvas().panels().card_contents(i, place, scene.left);
      const std::size_t now_dropped = ALL_ROWS[i].size() - contents.rows.size();
      ASSERT_GE(now_dropped, dropped) << "h " << h;  // a lower frame never shows more
      if (contents.rows.empty()) {
        // Lower than the first row: the title alone, rather than a row cut at the frame's edge.
        ASSERT_TRUE(card_contents_fit(contents, place)) << "h " << h;
        dropped = now_dropped;
        continue;
      }
      if (now_dropped > dropped) last_scale = 1.0;
      ASSERT_LE(contents.scale, last_scale + 1e-9) << "h " << h;  // nor larger with the same rows
      last_scale = contents.scale;
      dropped = now_dropped;
      Rows expected;
      for (const std::string& row : ALL_ROWS[i])
        if (std::find(DROP_ORDER[i].begin(), DROP_ORDER[i].begin() + dropped, row) == DROP_ORDER[i].begin() + dropped)
          expected.push_back(row);
      ASSERT_EQ(contents.rows, expected) << "h " << h;
      if (dropped + 1 < ALL_ROWS[i].size() || contents.scale > CARD_MIN_SCALE) {
        ASSERT_TRUE(card_contents_fit(contents, place)) << "h " << h;
      }
      if (contents.scale == 1.0 && dropped == 0) {
        ASSERT_GT(h, 100);  // a card that tall shows everything as designed
      }
    }
    EXPECT_EQ(dropped, ALL_ROWS[i].size());  // at 40 px not even the first row fits
  }
}

}  // namespace ostrel::testing
