#pragma once
// The pixels of a clip region row by row, for the painters that write straight into an image:
// each row's allowed runs of pixels, sorted and apart.
//
// Plain value; built and used on the painting thread.
#include <QRect>
#include <QRegion>

#include <algorithm>
#include <span>
#include <vector>

namespace ostrel {

// A run of pixels [left, right] of one row that may be written.
struct Span {
  int left, right;
};

class ClipRows {
 public:
  // The rows top..bottom of `bounds` (the image's rectangle) inside `clip`; an empty clip
  // allows the whole of `bounds`.
  ClipRows(const QRegion& clip, const QRect& bounds, int top, int bottom);

  // Row y's runs (empty outside top..bottom).
  std::span<const Span> row(int y) const {
    if (y < _top || y > _bottom) return {};
    const int i = y - _top;
    return {_spans.data() + _row_start[i], _spans.data() + _row_start[i + 1]};
  }

 private:
  int _top, _bottom;
  std::vector<Span> _spans;
  std::vector<int> _row_start;  // per row from _top: its first span; one more entry at the end
};

// The first of the row's runs ending at or after `left`; the caller stops at the first one
// starting after its own right end.
//
// Inline, and a plain scan over the few runs most rows have: the painters ask once for every
// run of every ring and disc on a row, and a call with a binary search was a tenth of the
// ring painter's time.
inline const Span* first_meeting(std::span<const Span> allowed, int left) {
  constexpr std::size_t SCANNED = 8;
  const Span* span = allowed.data();
  const Span* const end = span + allowed.size();
  if (allowed.size() > SCANNED)
    return std::lower_bound(span, end, left, [](const Span& s, int x) { return s.right < x; });
  while (span != end && span->right < left) ++span;
  return span;
}

}  // namespace ostrel
