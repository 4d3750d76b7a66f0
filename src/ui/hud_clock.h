#pragma once
// The HUD's time: wall-clock seconds (the user's speaking hold, the panels' focus, the orb's
// retargets) and the frame counter (everything that moves a step a frame: the scan lines, the
// orb's sway, the badge's blink, the panels' polls). The canvas's frame loop moves the counter on
// by one a frame; whoever holds the clock may set it (a test going straight to frame 1800) and
// gives the wall clock at construction (a test moving it on at will).
//
// Owned by the canvas. UI thread only; the wall clock itself may be read on any thread.
#include <functional>
#include <utility>

namespace ostrel {

class HudClock {
 public:
  using Wall = std::function<double()>;  // wall seconds

  explicit HudClock(Wall wall) : _wall(std::move(wall)) {}

  double now() const { return _wall(); }
  const Wall& wall() const { return _wall; }

  long frame() const { return _frame; }  // frames advanced
  void next_frame() { ++_frame; }
  void go_to_frame(long frame) { _frame = frame; }

 private:
  Wall _wall;
  long _frame = 0;
};

}  // namespace ostrel
