// The orb's ring and arc painter against QPainter's own antialiased strokes.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/paint/paint_test_colours.h"
#include "ui/paint/ring_raster.h"

namespace ostrel::testing {
namespace {

struct Shape {
  double cx, cy, radius, width, start, extent;
};

QImage with_painter(const Shape& s) {
  QImage image(400, 400, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter c(&image);
  c.setRenderHint(QPainter::Antialiasing);
  c.setPen(QPen(Qt::white, s.width, Qt::SolidLine, Qt::FlatCap));
  c.setBrush(Qt::NoBrush);
  if (s.extent >= 360) {
    c.drawEllipse(QPointF(s.cx, s.cy), s.radius, s.radius);
  } else {
    c.drawArc(QRectF(s.cx - s.radius, s.cy - s.radius, 2 * s.radius, 2 * s.radius), int(s.start * 16),
              int(s.extent * 16));
  }
  return image;
}

QImage with_ring_raster(const Shape& s) {
  QImage image(400, 400, QImage::Format_RGB32);
  image.fill(Qt::black);
  paint_ring(image, s.cx, s.cy, s.radius, s.width, qRgb(255, 255, 255), s.start, s.extent);
  return image;
}

TEST(RingRaster, MatchesThePaintersRingsAndArcs) {
  const Shape shapes[] = {
      {200, 200, 150, 3, 0, 360},   {200.5, 199, 97, 2, 0, 360}, {200, 200, 60, 1, 0, 360},
      {200, 200, 150, 3, 20, 34},   {200, 200, 150, 3, 300, 64}, {210, 190, 120, 2, 148, 26},
      {200, 200, 120, 2, 350, 18},   // crosses 3 o'clock
      {200, 200, 150, 3, 80, 52},    // passes the top
      {200, 200, 150, 3, 250, 40},   // passes the bottom
      {200, 200, 150, 3, 100, 260},  // wider than a half turn
  };
  for (const Shape& s : shapes) {
    const QImage expected = with_painter(s);
    const QImage actual = with_ring_raster(s);
    double area_expected = 0, area_actual = 0;
    int disagreements = 0;
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        const int e = qRed(expected.pixel(x, y));
        const int a = qRed(actual.pixel(x, y));
        area_expected += e;
        area_actual += a;
        // A pixel clearly lit by one and clearly dark in the other.
        if ((e > 170 && a < 60) || (a > 170 && e < 60)) ++disagreements;
      }
    }
    SCOPED_TRACE(::testing::Message() << "r " << s.radius << " w " << s.width << " start " << s.start << " extent "
                                      << s.extent);
    // The stroke's own area (QPainter's thin strokes come out a little lighter than that).
    const double ideal = 2 * M_PI * s.radius * s.width * std::min(1.0, s.extent / 360);
    EXPECT_NEAR(area_actual / 255 / ideal, 1.0, 0.03);
    EXPECT_NEAR(area_actual / area_expected, 1.0, 0.15);
    EXPECT_LE(disagreements, 6);
  }
}

// Overlapping rings and arcs painted together, row by row, give the picture of painting them
// one after the other; a clip keeps every pixel outside it as it was.
TEST(RingRaster, TogetherAsOneAfterTheOtherAndInsideTheClip) {
  const RingSpec rings[] = {
      {200, 200, 150, 3, qRgb(0, 5, 3)},
      {201, 198, 152, 3, qRgb(0, 9, 5)},
      {199.5, 201, 149, 2, qRgb(0, 60, 30)},
      {200, 200, 120, 1, qRgb(10, 200, 90)},
      {200, 200, 148, 3, qRgb(255, 210, 72), 30, 34},
      {200, 200, 150, 2, qRgb(40, 90, 255), 100, 260},
  };
  QImage one_by_one(400, 400, QImage::Format_RGB32);
  one_by_one.fill(qcolor(C_BG));
  for (const RingSpec& r : rings)
    paint_ring(one_by_one, r.cx, r.cy, r.radius, r.width, r.colour, r.start_deg, r.extent_deg);
  QImage together(400, 400, QImage::Format_RGB32);
  together.fill(qcolor(C_BG));
  paint_rings(together, rings);
  EXPECT_EQ(together, one_by_one);

  // Whole rings alone, as the halo's, are painted pixel by pixel through all of them: still
  // the same picture, over pixels of many colours and inside a clip.
  std::vector<RingSpec> halo;
  for (int i = 0; i < 10; ++i)
    halo.push_back({200.0 + (i % 3) - 1, 200.0 - (i % 4) + 1.5, 150.0 + i * 0.7, 3, qRgb(0, 20 + 20 * i, 10 + 9 * i)});
  halo.push_back({200, 200, 120, 1, qRgb(10, 200, 90)});
  halo.push_back({200, 200, 60.5, 2, qRgb(200, 40, 90)});
  const QRegion halo_clip = QRegion(0, 0, 400, 400) - QRegion(150, 30, 200, 120) - QRegion(47, 190, 3, 30);
  QImage halo_one_by_one(400, 400, QImage::Format_RGB32), halo_together(400, 400, QImage::Format_RGB32);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) halo_one_by_one.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  halo_together = halo_one_by_one.copy();
  for (const RingSpec& r : halo) paint_rings(halo_one_by_one, std::span<const RingSpec>(&r, 1), halo_clip);
  paint_rings(halo_together, halo, halo_clip);
  EXPECT_EQ(halo_together, halo_one_by_one);

  const QRegion clip = QRegion(0, 0, 400, 400) - QRegion(150, 30, 200, 120) - QRegion(0, 300, 120, 100);
  QImage clipped(400, 400, QImage::Format_RGB32);
  clipped.fill(qcolor(C_BG));
  paint_rings(clipped, rings, clip);
  int inside_wrong = 0, outside_written = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (clip.contains(QPoint(x, y))) inside_wrong += clipped.pixel(x, y) != one_by_one.pixel(x, y);
      else outside_written += QColor(clipped.pixel(x, y)) != qcolor(C_BG);
    }
  }
  EXPECT_EQ(inside_wrong, 0);
  EXPECT_EQ(outside_written, 0);
}

TEST(RingRaster, OpaqueColourOverTheBackground) {
  QImage image(100, 100, QImage::Format_RGB32);
  image.fill(qcolor(C_BG));
  paint_ring(image, 50, 50, 30, 3, _ac(0, 255, 136, 100).rgb());
  // Fully covered pixels take the colour itself; the centre stays background.
  EXPECT_EQ(QColor(image.pixel(80, 50)).name().toStdString(), _ac(0, 255, 136, 100).name().toStdString());
  EXPECT_EQ(QColor(image.pixel(50, 50)).name().toStdString(), C_BG);
  // Nothing is written outside the image (a ring reaching past every edge).
  paint_ring(image, 50, 50, 200, 3, qRgb(255, 0, 0));
  paint_ring(image, -10, 120, 40, 3, qRgb(255, 0, 0), 10, 50);
  SUCCEED();
}

// Rings from broken values (not a number, infinite, absurdly large or far off) paint nothing and
// leave the rings beside them painted.
TEST(RingRaster, BrokenRingsPaintNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const RingSpec broken[] = {
      {nan, 50, 30, 3, qRgb(255, 0, 0)},         {50, inf, 30, 3, qRgb(255, 0, 0)},
      {50, 50, nan, 3, qRgb(255, 0, 0)},         {50, 50, 30, nan, qRgb(255, 0, 0)},
      {50, 50, 1e12, 3, qRgb(255, 0, 0)},        {50, 50, 30, 1e12, qRgb(255, 0, 0)},
      {1e200, 50, 30, 3, qRgb(255, 0, 0)},       {50, -1e200, 30, 3, qRgb(255, 0, 0)},
      {50, 50, 30, 3, qRgb(255, 0, 0), nan, 40}, {50, 50, 30, 3, qRgb(255, 0, 0), 0, nan},
  };
  QImage background(100, 100, QImage::Format_RGB32);
  background.fill(qcolor(C_BG));
  QImage image = background;
  paint_rings(image, broken);
  EXPECT_EQ(image, background);

  std::vector<RingSpec> mixed(std::begin(broken), std::end(broken));
  mixed.insert(mixed.begin() + 3, RingSpec{50, 50, 30, 3, qRgb(0, 255, 136)});
  paint_rings(image, mixed);
  EXPECT_EQ(image.pixel(80, 50), qRgb(0, 255, 136));
  EXPECT_EQ(image.pixel(50, 50), background.pixel(50, 50));
}

}  // namespace
}  // namespace ostrel::testing
