#pragma once
// The HUD's animation: the orb's breathing, spin and pulses, the particle sets and the badge's
// blink, advanced once per frame; and the orb's scene (what to paint where) for a frame.
//
// A plain value: its fields are the animation's state. Its time is given to it (the wall
// seconds and the frame of each step, see HudClock) and its chance comes from the draw it is
// made with, so a test can give both. The canvas owns one and advances it on the UI thread.
#include <array>
#include <functional>
#include <vector>

#include "ui/paint/canvas_scene.h"
#include "ui/hud_layout.h"
#include "ui/hud_status.h"

namespace ostrel {

// Particle records, drawn once when the animation is seeded.
struct BackgroundDot {
  double x, y, vx, vy, r;
  int a;
};
struct CoreParticle {
  double angle, orbit, speed, size, phase, wobble, depth;
};
struct ShellParticle {
  double angle, speed, size, phase, glow;
};

// A uniform random number in [a, b): the particle sets, the retargets, the pulses.
using HudDraw = std::function<double(double a, double b)>;

// Draws from the process's generator (not seeded from anything fixed).
HudDraw process_draws();

struct HudAnimation {
  explicit HudAnimation(HudDraw draw = {});  // process_draws() when empty

  double scale = 1.0, target_scale = 1.0;
  double halo_a = 55.0, target_halo = 55.0;
  double last_t = 0.0;  // wall seconds of the last retarget
  std::array<double, 2> rings_spin{0.0, 90.0};
  std::vector<double> pulse_r;
  bool status_blink = true;
  std::vector<BackgroundDot> particles;            // 24, anywhere on the surface
  std::vector<CoreParticle> orb_particles;         // 160
  std::vector<ShellParticle> orb_shell_particles;  // 84

  // Draws the three particle sets afresh for a width x height surface.
  void seed_particles(int width, int height);

  // Moves the background dots into a surface of the new size (modulo its sides).
  void wrap_into(int width, int height);

  // The step to `frame` at wall time `now`: retargets and eases the orb's scale and halo by the
  // mode the status gives, turns the arcs, grows, ends and starts pulses, drifts the background
  // dots, blinks the badge on every 38th frame.
  void advance(const HudStatus& status, double now, long frame, const HudLayout& layout);

  // The orb at `frame`, in painting order.
  OrbScene orb_scene(const HudStatus& status, const HudLayout& layout, long frame) const;

 private:
  int draw_whole(int a, int b);  // uniform in [a, b]

  HudDraw _draw;
};

}  // namespace ostrel
