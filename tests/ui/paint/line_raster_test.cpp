// The scan line painter against QPainter's own lines, inside a clip of many rectangles.
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ui/paint/clip_rows.h"
#include "ui/paint/line_raster.h"

namespace ostrel::testing {
namespace {

constexpr QRgb LINE = 0xff081818u;

// The frame's repaint region is many rectangles of tiles; these are scattered and overlapping.
QRegion scattered_rectangles(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  QRegion region;
  for (int i = 0; i < 80; ++i)
    region += QRect(static_cast<int>(random() % width), static_cast<int>(random() % height),
                    8 + static_cast<int>(random() % 160), 8 + static_cast<int>(random() % 64));
  return region;
}

QImage with_painter(int width, int height, double y, int rise, const QRegion& clip) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  image.paintEngine()->setSystemClip(clip);
  {
    QPainter c(&image);
    c.setRenderHint(QPainter::Antialiasing, false);
    c.setPen(QPen(QColor::fromRgb(LINE), 1));
    c.drawLine(QPointF(0, y), QPointF(width, y + rise));
  }
  image.paintEngine()->setSystemClip(QRegion());
  return image;
}

// The canvas's own scan line starts (a line every 0.7 px a frame, and 20 px behind it) and
// starts on and just off the 64ths, on the canvas's two widths: the same pixels as QPainter's,
// inside the clip and nowhere else, with one painter keeping its rows from line to line.
TEST(ScanLineRaster, PaintsWhatThePainterPaintsInsideTheClip) {
  for (const auto& [width, height] : {std::pair{1440, 900}, std::pair{2560, 1440}}) {
    std::vector<double> starts;
    for (int frame = 0; frame < 40; ++frame) {
      const double s = std::fmod(0.7 * frame * 37, height + 60.0) - 30;
      for (int i = 0; i < 2; ++i) starts.push_back(std::fmod(s + 20 * i + height, static_cast<double>(height)));
    }
    for (const double at : {0.0, 0.5, 17.0 / 64, 300 + 1.0 / 64 - 1e-9, 300 + 1.0 / 64 + 1e-9, 512.984375})
      starts.push_back(at);
    ScanLineRaster raster;
    for (std::size_t n = 0; n < starts.size(); ++n) {
      const double y = starts[n];
      if (y + 40 >= height) continue;  // reaches the bottom: the next test
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " from y " << y);
      const QRegion clip = scattered_rectangles(width, height, static_cast<unsigned>(n));
      QImage own(width, height, QImage::Format_RGB32);
      own.fill(Qt::black);
      ASSERT_TRUE(raster.paint(own, y, 35, LINE, ClipRows(clip, own.rect(), 0, height - 1)));
      EXPECT_EQ(own, with_painter(width, height, y, 35, clip));
    }
  }
}

// A line that comes within a row of the image's bottom (QPainter clips it there), a start above the
// image or not a number, and an image it cannot write: nothing painted, left to QPainter.
TEST(ScanLineRaster, LeavesToThePainterWhatItCannotReproduce) {
  ScanLineRaster raster;
  QImage image(300, 100, QImage::Format_RGB32);
  image.fill(Qt::black);
  const QImage before = image;
  const ClipRows all(QRegion(), image.rect(), 0, image.height() - 1);
  for (const double y : {63.5, 99.0, -0.5, std::nan("")}) EXPECT_FALSE(raster.paint(image, y, 35, LINE, all)) << y;
  EXPECT_EQ(image, before);
  QImage small(300, 100, QImage::Format_RGB16);
  EXPECT_FALSE(raster.paint(small, 10, 35, LINE, all));
  EXPECT_TRUE(raster.paint(image, 10.3, 35, LINE, all));
  EXPECT_EQ(image, with_painter(300, 100, 10.3, 35, QRegion()));
  QImage lowest(300, 100, QImage::Format_RGB32);  // the lowest start it paints
  lowest.fill(Qt::black);
  EXPECT_TRUE(raster.paint(lowest, 62.9, 35, LINE, all));
  EXPECT_EQ(lowest, with_painter(300, 100, 62.9, 35, QRegion()));
}

}  // namespace
}  // namespace ostrel::testing
