// The orb's animation on its own: the mode table's retargeting, easing, spin and pulses, the
// blink, the particle sets. No window: an animation, a status, a layout and the time given to
// each step.
#include <gtest/gtest.h>

#include "ui/hud_animation.h"

namespace ostrel {
namespace {

class HudAnimationTest : public ::testing::Test {
 protected:
  HudAnimationTest() { animation.seed_particles(layout.W, layout.H); }

  static HudStatus status_of(const std::string& state, bool paused = false, bool user = false) {
    HudStatus status;
    status.state = state;
    status.paused = paused;
    status.user_speaking = user;
    return status;
  }

  HudLayout layout = hud_layout(1440, 900);
  HudAnimation animation;
  double now = 1'000'000.0;
  long frame = 0;  // the frame of the last step
};

TEST_F(HudAnimationTest, SpinPulsesAndBlinkFollowTheModeTable) {
  const HudStatus speaking = status_of("SPEAKING");
  animation.rings_spin = {359.0, 0.0};
  animation.advance(speaking, now, ++frame, layout);
  EXPECT_NEAR(animation.rings_spin[0], 0.6, 1e-9);  // (359 + 1.6) mod 360
  EXPECT_NEAR(animation.rings_spin[1], 2.4, 1e-9);
  // Pulses grow, are removed at 0.68 x FACE, and never exceed three.
  bool some_pulse = false;
  for (int i = 0; i < 400; ++i) {
    animation.advance(speaking, now += 0.033, ++frame, layout);
    ASSERT_LE(animation.pulse_r.size(), 3u);
    some_pulse = some_pulse || !animation.pulse_r.empty();
    for (double p : animation.pulse_r) ASSERT_LT(p, 0.68 * layout.FACE);
  }
  EXPECT_TRUE(some_pulse);
  // The blink changes every 38 frames.
  frame = 37;
  const bool blink = animation.status_blink;
  animation.advance(speaking, now, ++frame, layout);
  EXPECT_NE(animation.status_blink, blink);
  animation.advance(speaking, now, ++frame, layout);
  EXPECT_NE(animation.status_blink, blink);
}

// Retargeting, easing, arc spin and pulse growth of each mode, decided by the first flag that
// holds (P, S, U, T; idle when none).
TEST_F(HudAnimationTest, EachModeRetargetsEasesAndTurnsAsItsRowSays) {
  struct Case {
    const char* name;
    bool paused, user;
    const char* state;
    double scale_lo, scale_hi, halo_lo, halo_hi, easing, spin_a, spin_b, growth;
    bool retargets_after_0_3_s;  // the interval is 0.12 s while S, 0.5 s otherwise
  };
  const Case cases[] = {
      {"P", true, true, "SPEAKING", 0.58, 0.64, 5, 10, 0.34, 0, 0, 4.2, true},
      {"S", false, true, "SPEAKING", 0.98, 1.10, 180, 250, 0.34, 1.6, 2.4, 4.2, true},
      {"U", false, true, "THINKING", 0.88, 0.98, 120, 175, 0.18, 0.55, 0.9, 1.8, false},
      {"T thinking", false, false, "THINKING", 0.80, 0.88, 95, 145, 0.18, 0.55, 0.9, 1.8, false},
      {"T initialising", false, false, "INITIALISING", 0.80, 0.88, 95, 145, 0.18, 0.55, 0.9, 1.8, false},
      {"idle", false, false, "LISTENING", 0.72, 0.80, 34, 58, 0.18, 0.55, 0.9, 1.8, false},
      {"P alone", true, false, "LISTENING", 0.58, 0.64, 5, 10, 0.18, 0, 0, 1.8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HudStatus status = status_of(c.state, c.paused, c.user);
    animation.scale = 0.5;
    animation.halo_a = 0.0;
    animation.rings_spin = {10.0, 20.0};
    animation.pulse_r = {10.0};
    animation.last_t = 0;  // long ago: this frame retargets
    animation.advance(status, now, ++frame, layout);
    EXPECT_EQ(animation.last_t, now);
    EXPECT_GE(animation.target_scale, c.scale_lo);
    EXPECT_LE(animation.target_scale, c.scale_hi);
    EXPECT_GE(animation.target_halo, c.halo_lo);
    EXPECT_LE(animation.target_halo, c.halo_hi);
    EXPECT_NEAR(animation.scale, 0.5 + (animation.target_scale - 0.5) * c.easing, 1e-9);
    EXPECT_NEAR(animation.halo_a, animation.target_halo * c.easing, 1e-9);
    EXPECT_NEAR(animation.rings_spin[0], 10.0 + c.spin_a, 1e-9);
    EXPECT_NEAR(animation.rings_spin[1], 20.0 + c.spin_b, 1e-9);
    ASSERT_FALSE(animation.pulse_r.empty());
    EXPECT_NEAR(animation.pulse_r[0], 10.0 + c.growth, 1e-9);
    animation.advance(status, now + 0.3, ++frame, layout);
    EXPECT_EQ(animation.last_t == now + 0.3, c.retargets_after_0_3_s);
  }
}

TEST_F(HudAnimationTest, ParticleSetsAreDrawnOnceWithinTheirBounds) {
  ASSERT_EQ(animation.particles.size(), 24u);
  ASSERT_EQ(animation.orb_particles.size(), 160u);
  ASSERT_EQ(animation.orb_shell_particles.size(), 84u);
  for (const auto& p : animation.orb_particles) {
    EXPECT_GE(p.orbit, 0.06);
    EXPECT_LE(p.orbit, 0.98);
    EXPECT_GE(p.depth, 0.3);
    EXPECT_LE(p.depth, 1.0);
  }
  for (const auto& d : animation.particles) {
    EXPECT_GE(d.a, 15);
    EXPECT_LE(d.a, 70);
    EXPECT_GE(d.x, 0);
    EXPECT_LT(d.x, 1440);
  }
  const double first_angle = animation.orb_particles[0].angle;
  for (int i = 0; i < 10; ++i) animation.advance(status_of("LISTENING"), now, ++frame, layout);
  EXPECT_EQ(animation.orb_particles[0].angle, first_angle);
  // The background dots drift and wrap round the surface's sides.
  animation.particles[0].x = 1439.95;
  animation.particles[0].vx = 0.1;
  animation.advance(status_of("LISTENING"), now, ++frame, layout);
  EXPECT_NEAR(animation.particles[0].x, 0.05, 1e-9);
}

// The animation's chance is the draw it is made with: with every draw the lowest of its range
// each frame starts a pulse (up to three) and retargets go to the bottom of the mode's range;
// with every draw in the middle no pulse ever starts. Whole numbers stay inside their range
// whatever the draw gives.
TEST_F(HudAnimationTest, ItsChanceIsTheDrawItIsMadeWith) {
  struct Case {
    const char* name;
    HudDraw draw;
    std::size_t pulses_after_five_frames;
    double target_scale;  // idle: 0.72 to 0.80
    int dot_alpha;        // 15 to 70
  };
  const Case cases[] = {
      {"lowest", [](double a, double) { return a; }, 3, 0.72, 15},
      {"middle", [](double a, double b) { return (a + b) / 2; }, 0, 0.76, 43},
      {"top", [](double, double b) { return b; }, 0, 0.80, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HudAnimation drawn(c.draw);
    drawn.seed_particles(layout.W, layout.H);
    for (long f = 1; f <= 5; ++f) drawn.advance(status_of("LISTENING"), now + f, f, layout);
    EXPECT_EQ(drawn.pulse_r.size(), c.pulses_after_five_frames);
    EXPECT_DOUBLE_EQ(drawn.target_scale, c.target_scale);
    for (const BackgroundDot& d : drawn.particles) EXPECT_EQ(d.a, c.dot_alpha);
  }
}

// The orb's scene: paused keeps the larger void and no accent colours; the user speaking sways
// the centre; the halo disappears while paused.
TEST_F(HudAnimationTest, TheOrbSceneFollowsTheStatus) {
  animation.scale = 0.76;
  animation.halo_a = 50;
  const OrbScene idle = animation.orb_scene(status_of("LISTENING"), layout, frame);
  EXPECT_EQ(idle.rings.size(), 14u);  // ten halo rings and four field rings
  EXPECT_EQ(idle.void_disc.x, layout.FCX);
  EXPECT_EQ(idle.void_disc.y, layout.FCY);
  const OrbScene paused = animation.orb_scene(status_of("LISTENING", true), layout, frame);
  EXPECT_EQ(paused.rings.size(), 4u);
  EXPECT_GT(paused.void_disc.r, idle.void_disc.r);
  EXPECT_TRUE(paused.lines.empty());
  frame = 20;  // sin(0.06 * 20) is far from 0: the centre sways sideways
  const OrbScene user = animation.orb_scene(status_of("LISTENING", false, true), layout, frame);
  EXPECT_NE(user.void_disc.x, layout.FCX);
}

}  // namespace
}  // namespace ostrel
