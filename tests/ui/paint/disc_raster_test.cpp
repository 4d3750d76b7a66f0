// The disc painter of the orb's particles against QPainter's own antialiased discs.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ui/paint/disc_raster.h"
#include "ui/paint/paint_test_colours.h"

namespace ostrel::testing {
namespace {

constexpr int SIZE = 64;

QImage filled(QColor colour) {
  QImage image(SIZE, SIZE, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

QImage with_painter(const DiscSpec& d, QColor background) {
  QImage image = filled(background);
  QPainter c(&image);
  c.setRenderHint(QPainter::Antialiasing);
  c.setPen(Qt::NoPen);
  c.setBrush(QColor::fromRgb(d.colour));
  c.drawEllipse(QPointF(d.cx, d.cy), d.r, d.r);
  return image;
}

QImage with_disc_raster(const DiscSpec& d, QColor background) {
  QImage image = filled(background);
  paint_discs(image, std::span<const DiscSpec>(&d, 1));
  return image;
}

int channel_difference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The sizes the canvas paints (background dots from half a pixel, particles up to a few
// pixels, the void disc at tens), at whole, half and odd positions.
TEST(DiscRaster, MatchesThePaintersDiscs) {
  const DiscSpec discs[] = {
      {32, 32, 0.5, qRgb(255, 255, 255)},      {31.3, 32.8, 0.9, qRgb(255, 255, 255)},
      {32.5, 32.5, 1.4, qRgb(255, 255, 255)},  {20.71, 40.2, 2.2, qRgb(255, 255, 255)},
      {32, 32, 3.8, qRgb(255, 255, 255)},      {33.37, 30.9, 4.7, qRgb(255, 255, 255)},
      {32.2, 31.6, 11.5, qRgb(255, 255, 255)}, {32, 32, 24, qRgb(255, 255, 255)},
  };
  for (const DiscSpec& d : discs) {
    SCOPED_TRACE(::testing::Message() << "disc at " << d.cx << ", " << d.cy << " r " << d.r);
    const QImage expected = with_painter(d, Qt::black);
    const QImage actual = with_disc_raster(d, Qt::black);
    double area_expected = 0, area_actual = 0;
    int worst = 0;
    for (int y = 0; y < SIZE; ++y) {
      for (int x = 0; x < SIZE; ++x) {
        area_expected += qRed(expected.pixel(x, y)) / 255.0;
        area_actual += qRed(actual.pixel(x, y)) / 255.0;
        worst = std::max(worst, channel_difference(expected.pixel(x, y), actual.pixel(x, y)));
      }
    }
    // The painter's outline is a polygon inside the circle, made of few sides for the smallest
    // dots (a tenth of their area short) and a little off the circle between its corners.
    EXPECT_NEAR(area_actual / (M_PI * d.r * d.r), 1.0, 0.01);
    EXPECT_NEAR(area_actual / area_expected, 1.0, 0.12);
    EXPECT_LE(worst, 32);
    // Against the disc's area in each pixel, counted on a fine grid: the coverage's own error.
    int worst_exact = 0;
    constexpr int N = 64;
    for (int y = 0; y < SIZE; ++y) {
      for (int x = 0; x < SIZE; ++x) {
        if (std::abs(x + 0.5 - d.cx) > d.r + 1 || std::abs(y + 0.5 - d.cy) > d.r + 1) continue;
        int inside = 0;
        for (int j = 0; j < N; ++j)
          for (int i = 0; i < N; ++i) {
            const double px = x + (i + 0.5) / N - d.cx, py = y + (j + 0.5) / N - d.cy;
            inside += px * px + py * py <= d.r * d.r;
          }
        const int exact = static_cast<int>(std::lround(255.0 * inside / (N * N)));
        worst_exact = std::max(worst_exact, std::abs(exact - qRed(actual.pixel(x, y))));
      }
    }
    EXPECT_LE(worst_exact, 17);  // eight sub-rows a pixel: at most 1/16 off, and the rounding
  }
}

// Over a background of many colours, in the canvas's opaque colours: a pixel the disc covers
// whole takes its colour, one it misses keeps its own, an edge pixel lies between the two.
TEST(DiscRaster, BlendsAnOpaqueColourOverWhatIsThere) {
  QImage background(SIZE, SIZE, QImage::Format_RGB32);
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x) background.setPixel(x, y, qRgb(x * 4, y * 4, 255 - x * 2));
  const DiscSpec d{30.4, 29.7, 6.3, _ac(0, 255, 136, 120).rgb()};
  QImage actual = background;
  paint_discs(actual, std::span<const DiscSpec>(&d, 1));
  QImage expected = background;
  {
    QPainter c(&expected);
    c.setRenderHint(QPainter::Antialiasing);
    c.setPen(Qt::NoPen);
    c.setBrush(QColor::fromRgb(d.colour));
    c.drawEllipse(QPointF(d.cx, d.cy), d.r, d.r);
  }
  EXPECT_EQ(actual.pixel(30, 29), d.colour);
  EXPECT_EQ(actual.pixel(2, 60), background.pixel(2, 60));
  EXPECT_EQ(actual.pixel(30, 36), background.pixel(30, 36));  // just below the disc's bottom
  int worst = 0;
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x)
      worst = std::max(worst, channel_difference(expected.pixel(x, y), actual.pixel(x, y)));
  EXPECT_LE(worst, 20);
}

// A clip keeps every pixel outside it as it was and paints inside it what the unclipped discs
// paint; discs over the image's edges, outside it, and malformed ones write nothing past them.
TEST(DiscRaster, StaysInsideTheClipAndTheImage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DiscSpec discs[] = {
      {0.2, 0.4, 5.5, qRgb(250, 40, 40)}, {63.8, 10, 4, qRgb(40, 250, 40)}, {30, 63.9, 7, qRgb(40, 40, 250)},
      {-3, 30, 3.5, qRgb(200, 200, 0)},   {70, 70, 10, qRgb(200, 0, 200)},  {31, 31, 9, qRgb(0, 200, 200)},
      {33, 30, 3, qRgb(255, 255, 255)},   {nan, 10, 3, qRgb(255, 0, 0)},    {10, 10, -2, qRgb(255, 0, 0)},
      {10, 10, 1e12, qRgb(255, 0, 0)},    {10, 1e200, 3, qRgb(255, 0, 0)},  {-1e200, 10, 3, qRgb(255, 0, 0)},
  };
  const QColor bg = qcolor(C_BG);
  QImage whole = filled(bg);
  paint_discs(whole, discs);
  EXPECT_EQ(whole.pixel(0, 0), qRgb(250, 40, 40));
  EXPECT_EQ(whole.pixel(26, 33), qRgb(0, 200, 200));
  EXPECT_EQ(whole.pixel(33, 30), qRgb(255, 255, 255));  // later discs over earlier ones

  const QRegion clip =
      QRegion(0, 0, SIZE, SIZE) - QRegion(20, 20, 16, 9) - QRegion(0, 50, 12, 14) - QRegion(50, 0, 3, 64);
  QImage clipped = filled(bg);
  paint_discs(clipped, discs, clip);
  int inside_wrong = 0, outside_written = 0;
  for (int y = 0; y < SIZE; ++y) {
    for (int x = 0; x < SIZE; ++x) {
      if (clip.contains(QPoint(x, y))) inside_wrong += clipped.pixel(x, y) != whole.pixel(x, y);
      else outside_written += QColor(clipped.pixel(x, y)) != bg;
    }
  }
  EXPECT_EQ(inside_wrong, 0);
  EXPECT_EQ(outside_written, 0);
}

// Pixels blended a few at a time (a disc's whole rows) and one by one (a clip of single columns,
// painted in two halves) come out the same, over pixels of many colours.
TEST(DiscRaster, RowsAtOnceAndPixelByPixelAgree) {
  std::vector<DiscSpec> discs;
  for (int i = 0; i < 40; ++i)
    discs.push_back({3.0 + (i * 7) % 58 + 0.13 * i, 2.5 + (i * 11) % 60 + 0.29 * i, 0.6 + 0.37 * (i % 17),
                     qRgb((i * 53) % 256, (i * 97) % 256, (i * 31) % 256)});
  QImage patterned(SIZE, SIZE, QImage::Format_RGB32);
  for (int y = 0; y < SIZE; ++y)
    for (int x = 0; x < SIZE; ++x) patterned.setPixel(x, y, qRgb((x * 4) % 256, (y * 4) % 256, (x * y) % 256));
  QImage whole = patterned.copy();
  paint_discs(whole, discs);
  QRegion even, odd;
  for (int x = 0; x < SIZE; ++x) (x % 2 ? odd : even) += QRect(x, 0, 1, SIZE);
  QImage by_pixel = patterned.copy();
  paint_discs(by_pixel, discs, even);
  paint_discs(by_pixel, discs, odd);
  EXPECT_EQ(by_pixel, whole);
}

}  // namespace
}  // namespace ostrel::testing
