// Copying the canvas's opaque layers: the same pixels as the painter's own drawImage.
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include "ui/paint/image_copy.h"

namespace ostrel::testing {
namespace {

// A background of one colour with a few dots, as the canvas's grid: most rows plain, some not,
// one only at its last pixel.
QImage grid_picture(int w, int h) {
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(qRgb(2, 12, 12));
  for (int y = 0; y < h; y += 9)
    for (int x = 0; x < w; x += 7) picture.setPixel(x, y, qRgb(20, 60, 60));
  picture.setPixel(w - 1, 4, qRgb(200, 0, 0));
  return picture;
}

QImage target(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(qRgb(90, 90, 90));
  return image;
}

TEST(ImageCopy, PlainRowsAreThoseOfOneColourThroughout) {
  const OpaqueLayer layer(grid_picture(40, 20));
  EXPECT_FALSE(layer.plain_row(0));  // dots
  EXPECT_FALSE(layer.plain_row(4));  // one pixel at the end of the row
  ASSERT_TRUE(layer.plain_row(1));
  EXPECT_EQ(*layer.plain_row(1), qRgb(2, 12, 12));
  EXPECT_FALSE(layer.plain_row(-1));
  EXPECT_FALSE(layer.plain_row(20));
  // A picture the copy cannot fill from (not RGB32) knows no plain rows.
  EXPECT_FALSE(OpaqueLayer(grid_picture(40, 20).convertToFormat(QImage::Format_ARGB32)).plain_row(1));
}

// Through a system clip of several rectangles (as a widget's repaint has), at an offset and
// under a translation, with and without the painter's own clip (the drawImage fallback).
TEST(ImageCopy, CopiesTheSamePixelsAsDrawImage) {
  const QImage picture = grid_picture(60, 45);
  const OpaqueLayer layer(picture);
  QRegion clip = QRegion(5, 3, 30, 20) + QRegion(50, 10, 40, 8) + QRegion(0, 60, 100, 10);
  struct Case {
    const char* name;
    QPoint at, translation;
    bool painter_clip;
  };
  for (const Case& test : {Case{"at the origin", {0, 0}, {0, 0}, false}, Case{"placed", {12, 7}, {0, 0}, false},
                           Case{"translated", {3, 2}, {9, 11}, false}, Case{"partly outside", {70, 40}, {0, 0}, false},
                           Case{"with the painter's clip", {12, 7}, {0, 0}, true}}) {
    SCOPED_TRACE(test.name);
    QImage expected = target(100, 80), copied = target(100, 80), copied_layer = target(100, 80);
    for (QImage* image : {&expected, &copied, &copied_layer}) {
      image->paintEngine()->setSystemClip(clip);
      QPainter c(image);
      c.translate(test.translation);
      if (test.painter_clip) c.setClipRect(QRect(10, 5, 30, 30));
      if (image == &expected) c.drawImage(test.at, picture);
      else if (image == &copied) copy_image(c, test.at, picture);
      else copy_image(c, test.at, layer);
      c.end();
      image->paintEngine()->setSystemClip(QRegion());
    }
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(copied_layer, expected);
  }
}

}  // namespace
}  // namespace ostrel::testing
