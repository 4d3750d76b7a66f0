#pragma once
// The blend the image painters share: an opaque colour over a pixel with a coverage weight.
#include <QRgb>

namespace ostrel {

// dst moved toward the opaque src by weight/256 (0..256); the result is opaque.
inline QRgb blend_pixel(QRgb dst, QRgb src, unsigned weight) {
  const unsigned inv = 256 - weight;
  // Red and blue together, then green: two multiplications per pixel.
  const unsigned rb = (((src & 0xff00ffu) * weight + (dst & 0xff00ffu) * inv) >> 8) & 0xff00ffu;
  const unsigned g = (((src & 0x00ff00u) * weight + (dst & 0x00ff00u) * inv) >> 8) & 0x00ff00u;
  return 0xff000000u | rb | g;
}

}  // namespace ostrel
