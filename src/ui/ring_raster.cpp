#include "ui/ring_raster.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

bool ring_raster_supports(const QImage& image) {
  const QImage::Format f = image.format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

namespace {

inline void blend(QRgb& dst, QRgb src, int cov256) {
  const int inv = 256 - cov256;
  const int r = (qRed(src) * cov256 + qRed(dst) * inv) >> 8;
  const int g = (qGreen(src) * cov256 + qGreen(dst) * inv) >> 8;
  const int b = (qBlue(src) * cov256 + qBlue(dst) * inv) >> 8;
  dst = qRgb(r, g, b);
}

// The part of a circle's plane an arc covers: the sector between two rays from the centre.
// The arc's flat ends lie on those rays, so a pixel's coverage at an end comes from its signed
// distance to the ray's line (no angle per pixel).
struct Sector {
  bool full = true;
  bool wide = false;            // extent above 180 degrees: outside the complementary sector
  float sx = 0, sy = 0;         // unit vector of the start ray (screen coordinates)
  float ex = 0, ey = 0;         // unit vector of the end ray

  // Coverage factor of the point (dx, dy) relative to the centre: the signed distance to each
  // end's line, positive on the arc's side, shades the half pixel around it.
  float coverage(float dx, float dy) const {
    if (full) return 1.0f;
    const float past_start = sy * dx - sx * dy;
    const float before_end = ex * dy - ey * dx;
    const float in_start = std::clamp(0.5f + past_start, 0.0f, 1.0f);
    const float in_end = std::clamp(0.5f + before_end, 0.0f, 1.0f);
    // A narrow arc is where both half-planes hold, a wide one where either does.
    return wide ? std::max(in_start, in_end) : std::min(in_start, in_end);
  }
};

}  // namespace

void paint_ring(QImage& image, double cx_d, double cy_d, double radius, double width, QRgb colour,
                double start_deg, double extent_deg) {
  if (!ring_raster_supports(image) || width <= 0 || radius < 0 || extent_deg <= 0) return;
  const float cx = static_cast<float>(cx_d);
  const float cy = static_cast<float>(cy_d);
  const float a = std::max(0.0f, static_cast<float>(radius - width / 2));
  const float b = static_cast<float>(radius + width / 2);
  // Pixel centres farther than half a pixel from the stroke get no coverage.
  const float outer = b + 0.5f;
  const float inner = std::max(0.0f, a - 0.5f);
  const float outer2 = outer * outer;
  const float inner2 = inner * inner;

  Sector sector;
  int y0 = static_cast<int>(std::floor(cy - outer));
  int y1 = static_cast<int>(std::ceil(cy + outer));
  if (extent_deg < 360.0) {
    sector.full = false;
    sector.wide = extent_deg > 180.0;
    const double s = start_deg * M_PI / 180.0;
    const double e = (start_deg + extent_deg) * M_PI / 180.0;
    // Counter-clockwise on screen: the angle's sine points up (negative y).
    sector.sx = static_cast<float>(std::cos(s));
    sector.sy = static_cast<float>(-std::sin(s));
    sector.ex = static_cast<float>(std::cos(e));
    sector.ey = static_cast<float>(-std::sin(e));
    if (!sector.wide) {
      // Rows of the arc's bounding box: its ends, and the top or bottom of the circle when the
      // arc passes 90 or 270 degrees.
      float top = std::min({cy + sector.sy * inner, cy + sector.sy * outer, cy + sector.ey * inner, cy + sector.ey * outer});
      float bottom = std::max({cy + sector.sy * inner, cy + sector.sy * outer, cy + sector.ey * inner, cy + sector.ey * outer});
      const auto passes = [&](double deg) {
        double d = std::fmod(deg - start_deg, 360.0);
        if (d < 0) d += 360.0;
        return d <= extent_deg;
      };
      if (passes(90)) top = cy - outer;
      if (passes(270)) bottom = cy + outer;
      y0 = std::max(y0, static_cast<int>(std::floor(top - 1)));
      y1 = std::min(y1, static_cast<int>(std::ceil(bottom + 1)));
    }
  }
  const int w = image.width();
  y0 = std::max(0, y0);
  y1 = std::min(image.height() - 1, y1);

  for (int y = y0; y <= y1; ++y) {
    const float dy = y + 0.5f - cy;
    const float dy2 = dy * dy;
    if (dy2 > outer2) continue;
    const float xo = std::sqrt(outer2 - dy2);
    const float xi = dy2 < inner2 ? std::sqrt(inner2 - dy2) : 0.0f;
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The band's pixels on this row: a left and a right run, one run where they meet.
    int runs[2][2] = {{static_cast<int>(std::floor(cx - xo - 0.5f)), static_cast<int>(std::ceil(cx - xi - 0.5f))},
                      {static_cast<int>(std::floor(cx + xi - 0.5f)), static_cast<int>(std::ceil(cx + xo - 0.5f))}};
    int run_count = 2;
    if (runs[1][0] <= runs[0][1]) {
      runs[0][1] = runs[1][1];
      run_count = 1;
    }
    for (int r = 0; r < run_count; ++r) {
      const int xa = std::max(0, runs[r][0]);
      const int xb = std::min(w - 1, runs[r][1]);
      for (int x = xa; x <= xb; ++x) {
        const float dx = x + 0.5f - cx;
        const float d2 = dx * dx + dy2;
        if (d2 >= outer2 || d2 <= inner2) continue;
        const float d = std::sqrt(d2);
        // Length of the pixel's span [d - 0.5, d + 0.5] inside the stroke [a, b].
        float cov = std::min(d + 0.5f, b) - std::max(d - 0.5f, a);
        if (cov <= 0.0f) continue;
        if (!sector.full) {
          cov *= sector.coverage(dx, dy);
          if (cov <= 0.0f) continue;
        }
        const int cov256 = static_cast<int>(std::min(1.0f, cov) * 256.0f + 0.5f);
        if (cov256 >= 256) {
          row[x] = colour | 0xff000000u;
        } else if (cov256 > 0) {
          blend(row[x], colour, cov256);
        }
      }
    }
  }
}

}  // namespace ostrel
