#include "ui/paint/clip_rows.h"

#include <algorithm>

namespace ostrel {

ClipRows::ClipRows(const QRegion& clip, const QRect& bounds, int top, int bottom)
    : _top(std::max(top, bounds.top())), _bottom(std::min(bottom, bounds.bottom())) {
  if (_bottom < _top) return;
  _row_start.reserve(static_cast<std::size_t>(_bottom - _top) + 2);
  const QRegion allowed = clip.isEmpty() ? QRegion(bounds) : clip & bounds;
  // A region's rectangles come in bands sorted from the top, so the rows walk through them once
  // (a frame's repaint region has hundreds of rectangles).
  const QRect* band = allowed.begin();
  const QRect* const rects_end = allowed.end();
  for (int y = _top; y <= _bottom; ++y) {
    _row_start.push_back(static_cast<int>(_spans.size()));
    while (band != rects_end && band->bottom() < y) ++band;
    for (const QRect* rect = band; rect != rects_end && rect->top() <= y; ++rect)
      if (y <= rect->bottom()) _spans.push_back({rect->left(), rect->right()});
  }
  _row_start.push_back(static_cast<int>(_spans.size()));
}

}  // namespace ostrel
