// The direct painter: straight into a painter's 32-bit image (the same pixels as the painters
// called on the image itself, inside the repaint's clip), and through QPainter wherever the
// painter's device or state does not allow that.
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ui/paint/direct_painter.h"
#include "ui/paint/pixel_blend.h"

namespace ostrel::testing {
namespace {

const std::vector<RingSpec> RINGS = {
    {60.5, 40.25, 30, 3, qRgb(0, 255, 136)},
    {60.5, 40.25, 18, 1.5, qRgb(0, 120, 60), 20, 140},
    {95, 70, 12, 2, qRgb(200, 40, 40)},
};
const std::vector<DiscSpec> DISCS = {{30.3, 60.6, 6.2, qRgb(255, 110, 0)}, {62, 41, 3.4, qRgb(255, 255, 255)}};
const QRegion REPAINTED = QRegion(10, 10, 70, 40) + QRegion(50, 55, 60, 25);

QImage background(int w, int h, QImage::Format format = QImage::Format_RGB32) {
  QImage image(w, h, format);
  image.fill(QColor(2, 12, 12));
  return image;
}

// Paints the shapes through a direct painter on a painter over `image`, set up by `setup`,
// inside the system clip `clip`.
bool paint_direct(QImage& image, const QRegion& clip, const std::function<void(QPainter&)>& setup) {
  image.paintEngine()->setSystemClip(clip);
  bool direct = false;
  {
    QPainter c(&image);
    c.setRenderHint(QPainter::Antialiasing);
    setup(c);
    RingCoverageCache cache;
    DirectPainter painter(c, &cache);
    direct = painter.direct();
    for (const RingSpec& ring : RINGS) painter.add(ring);
    for (const DiscSpec& disc : DISCS) painter.add_disc(disc.cx, disc.cy, disc.r, disc.colour);
  }
  image.paintEngine()->setSystemClip(QRegion());
  return direct;
}

// What QPainter itself paints for the same shapes with the same painter state.
QImage with_painter(QImage image, const QRegion& clip, const std::function<void(QPainter&)>& setup) {
  image.paintEngine()->setSystemClip(clip);
  {
    QPainter c(&image);
    c.setRenderHint(QPainter::Antialiasing);
    setup(c);
    c.setBrush(Qt::NoBrush);
    for (const RingSpec& s : RINGS) {
      if (s.extent_deg >= 360.0) {
        c.setPen(QPen(QColor::fromRgb(s.colour), s.width));
        c.drawEllipse(QPointF(s.cx, s.cy), s.radius, s.radius);
      } else {
        c.setPen(QPen(QColor::fromRgb(s.colour), s.width, Qt::SolidLine, Qt::FlatCap));
        c.drawArc(QRectF(s.cx - s.radius, s.cy - s.radius, 2 * s.radius, 2 * s.radius), int(s.start_deg * 16),
                  int(s.extent_deg * 16));
      }
    }
    c.setPen(Qt::NoPen);
    for (const DiscSpec& d : DISCS) {
      c.setBrush(QColor::fromRgb(d.colour));
      c.drawEllipse(QPointF(d.cx, d.cy), d.r, d.r);
    }
  }
  image.paintEngine()->setSystemClip(QRegion());
  return image;
}

// A painter on a 32-bit image that only moves or scales: the painters' own pixels, written
// inside the repaint's clip and nowhere else, at the device's scale.
TEST(DirectPainter, WritesThePaintersPixelsIntoThePaintersImage) {
  struct Case {
    const char* name;
    double scale, dx, dy;
    QImage::Format format;
  };
  for (const Case& test : {Case{"plain", 1, 0, 0, QImage::Format_RGB32}, Case{"moved", 1, 7, -3, QImage::Format_RGB32},
                           Case{"at twice the density", 2, 0, 0, QImage::Format_ARGB32_Premultiplied}}) {
    SCOPED_TRACE(test.name);
    const int w = static_cast<int>(130 * test.scale), h = static_cast<int>(100 * test.scale);
    const QRegion clip = QTransform::fromScale(test.scale, test.scale).map(REPAINTED);
    QImage direct = background(w, h, test.format);
    ASSERT_TRUE(paint_direct(direct, clip, [&](QPainter& c) {
      c.translate(test.dx, test.dy);
      c.scale(test.scale, test.scale);
    }));

    // The same shapes in device pixels, through the painters called on the image itself.
    std::vector<RingSpec> rings;
    for (const RingSpec& s : RINGS)
      rings.push_back(RingSpec{(s.cx + test.dx / test.scale) * test.scale, (s.cy + test.dy / test.scale) * test.scale,
                               s.radius * test.scale, s.width * test.scale, s.colour, s.start_deg, s.extent_deg});
    std::vector<DiscSpec> discs;
    for (const DiscSpec& d : DISCS)
      discs.push_back(DiscSpec{(d.cx + test.dx / test.scale) * test.scale, (d.cy + test.dy / test.scale) * test.scale,
                               d.r * test.scale, d.colour});
    QImage expected = background(w, h, test.format);
    paint_rings(expected, rings, clip);
    paint_discs(expected, discs, clip);
    EXPECT_EQ(direct, expected);
    EXPECT_NE(direct, background(w, h, test.format));  // something was painted
  }
}

// Where the pixels cannot be written directly, every shape is drawn through the painter: the
// very pixels QPainter paints for it, the painter's clip and transform honoured.
TEST(DirectPainter, FallsBackToThePainterWhereItCannotWriteThePixels) {
  struct Case {
    const char* name;
    QImage::Format format;
    std::function<void(QPainter&)> setup;
  };
  const Case cases[] = {
      {"a clip set on the painter", QImage::Format_RGB32, [](QPainter& c) { c.setClipRect(QRect(20, 15, 60, 50)); }},
      {"a rotation", QImage::Format_RGB32, [](QPainter& c) { c.rotate(7); }},
      {"a scale unequal on the two axes", QImage::Format_RGB32, [](QPainter& c) { c.scale(1.5, 1); }},
      {"a mirror image", QImage::Format_RGB32, [](QPainter& c) { c.setTransform(QTransform(-1, 0, 0, 1, 130, 0)); }},
      {"a 16-bit image", QImage::Format_RGB16, [](QPainter&) {}},
      {"an image with a palette's alpha", QImage::Format_ARGB8565_Premultiplied, [](QPainter&) {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QImage through = background(130, 100, test.format);
    EXPECT_FALSE(paint_direct(through, REPAINTED, test.setup));
    const QImage expected = with_painter(background(130, 100, test.format), REPAINTED, test.setup);
    EXPECT_EQ(through, expected);
    EXPECT_NE(through, background(130, 100, test.format));
  }
}

// What the direct target holds for a painter on an image under a repaint.
TEST(DirectPainter, TheTargetIsThePaintersImageWithItsTransformAndRepaintClip) {
  QImage image = background(80, 60);
  image.paintEngine()->setSystemClip(QRegion(5, 5, 20, 20));
  {
    QPainter c(&image);
    c.translate(4, 6);
    c.scale(2, 2);
    const std::optional<DirectTarget> target = direct_target(c);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->image, &image);
    EXPECT_EQ(target->scale, 2.0);
    EXPECT_EQ(target->dx, 4.0);
    EXPECT_EQ(target->dy, 6.0);
    EXPECT_EQ(target->clip, QRegion(5, 5, 20, 20));
  }
  image.paintEngine()->setSystemClip(QRegion());
}

// The build compiled the loops it was configured for: the SSE2 ones with OSTREL_PAINT_SIMD on an
// x86-64 processor, the plain ones otherwise (the check build of the plain loops relies on it).
TEST(PaintBuild, CompilesTheLoopsItWasConfiguredFor) { EXPECT_EQ(PIXEL_SSE2, OSTREL_TEST_EXPECT_PAINT_SSE2 != 0); }

}  // namespace
}  // namespace ostrel::testing
