/*
 * Steps the orb's state once per frame and works out from it what to paint. advance() moves what
 * carries over between frames (scale, halo, arc angles, pulses, background dots), while
 * orb_scene() reads that state unchanged and derives the rest from the frame number. Both turn the
 * status into a Mode through mode_for(), so motion and painting follow one table. The shell and
 * core stay empty until seed_particles() has run.
 */
#include "ui/hud_animation.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "ui/hud_palette.h"

namespace ostrel {

namespace {

// The process's random generator for the particle sets (not seeded from anything fixed).
std::mt19937& random_engine() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

// Python-style modulo: the result takes the divisor's sign.
double floor_mod(double value, double divisor) {
  // fmod keeps the sign of the value: fmod(-10, 360) is -10, and adding 360 gives 350. A zero
  // divisor gives NaN, so callers check a surface side first.
  double r = std::fmod(value, divisor);
  if (r < 0) r += divisor;
  return r;
}

struct Range {
  double lo, hi;
};

// The quantities of the mode table, decided once per frame from the flags.
struct Mode {
  bool P, S, U, T;
  Range scale, halo;
  double retarget_interval, easing;
  double spin_a, spin_b;
  double pulse_growth, pulse_chance;
  double activity;
  Rgb accent;
  double shell_radius, shell_speed, shell_wobble;
  double core_limit, core_speed, core_wobble, core_drift;
  double void_factor;
  double arc1_extent, arc3_extent;
};

// Several flags may be set at once, and the order of the tests settles which wins, differently
// from one quantity to another. With S and T both set, the scale range is S's (0.98 to 1.10), but
// the accent is T's. Quantities without a P test, such as pulse_growth, follow the other flags
// even while paused.
Mode mode_of(bool P, bool S, bool U, bool T) {
  Mode m{};
  m.P = P;
  m.S = S;
  m.U = U;
  m.T = T;
  if (P) {
    m.scale = {0.58, 0.64};
    m.halo = {5, 10};
  } else if (S) {
    m.scale = {0.98, 1.10};
    m.halo = {180, 250};
  } else if (U) {
    m.scale = {0.88, 0.98};
    m.halo = {120, 175};
  } else if (T) {
    m.scale = {0.80, 0.88};
    m.halo = {95, 145};
  } else {
    m.scale = {0.72, 0.80};
    m.halo = {34, 58};
  }
  // Easing is the share of the remaining gap closed per frame: at 0.18 about 0.14 of the gap is
  // left after ten steps.
  m.retarget_interval = S ? 0.12 : 0.5;
  m.easing = S ? 0.34 : 0.18;
  if (P) {
    m.spin_a = 0;
    m.spin_b = 0;
  } else if (S) {
    m.spin_a = 1.6;
    m.spin_b = 2.4;
  } else {
    m.spin_a = 0.55;
    m.spin_b = 0.9;
  }
  m.pulse_growth = S ? 4.2 : 1.8;
  m.pulse_chance = S ? 0.07 : 0.02;
  m.activity = P ? 0.1 : S ? 1.0 : U ? 0.78 : T ? 0.62 : 0.26;
  m.accent = T ? Rgb{255, 210, 72} : S ? Rgb{170, 220, 255} : U ? Rgb{118, 200, 255} : Rgb{120, 255, 185};
  m.shell_radius = S ? 1.16 : U ? 1.07 : 1.0;
  m.shell_speed = S ? 2.8 : U ? 1.6 : 1.1;
  m.shell_wobble = S ? 0.07 : 0.035;
  m.core_limit = P ? 0.82 : S ? 1.36 : U ? 1.16 : 1.0;
  m.core_speed = P ? 0.1 : S ? 3.1 : U ? 2.0 : 1.1;
  m.core_wobble = S ? 0.3 : 0.18;
  m.core_drift = S ? 8 : U ? 5 : 4;
  m.void_factor = P ? 0.18 : 0.12;
  m.arc1_extent = S ? 52 : 34;
  m.arc3_extent = U ? 64 : 40;
  return m;
}

Mode mode_for(const HudStatus& status) {
  const std::string visible = status.visible_state();
  return mode_of(status.paused, status.speaking(), status.user_speaking,
                 visible == "THINKING" || visible == "INITIALISING");
}

}  // namespace

HudDraw process_draws() {
  return [](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random_engine()); };
}

HudAnimation::HudAnimation(HudDraw draw) : _draw(draw ? std::move(draw) : process_draws()) {}

int HudAnimation::draw_whole(int a, int b) {
  // A draw in [a, b + 1) rounded down; kept inside for a draw that returns its upper end.
  return std::clamp(static_cast<int>(std::floor(_draw(a, b + 1.0))), a, b);
}

// Draws 24 x 6, 160 x 7 and 84 x 5 numbers, 1684 in all, in that order. A scripted draw depends on
// this: adding a field or swapping two loops shifts the values that follow.
void HudAnimation::seed_particles(int width, int height) {
  // The values of a braced list are drawn in the order written.
  particles.clear();
  for (int i = 0; i < 24; ++i)
    particles.push_back({.x = _draw(0, width),
                         .y = _draw(0, height),
                         .vx = _draw(-0.15, 0.15),
                         .vy = _draw(-0.15, 0.15),
                         .r = _draw(0.5, 1.8),
                         .a = draw_whole(15, 70)});
  orb_particles.clear();
  for (int i = 0; i < 160; ++i)
    orb_particles.push_back({.angle = _draw(0, 2 * M_PI),
                             .orbit = _draw(0.06, 0.98),
                             .speed = _draw(-0.03, 0.03),
                             .size = _draw(0.8, 2.8),
                             .phase = _draw(0, 2 * M_PI),
                             .wobble = _draw(0.01, 0.04),
                             .depth = _draw(0.3, 1.0)});
  orb_shell_particles.clear();
  for (int i = 0; i < 84; ++i)
    orb_shell_particles.push_back({.angle = _draw(0, 2 * M_PI),
                                   .speed = _draw(-0.02, 0.02),
                                   .size = _draw(1.4, 3.8),
                                   .phase = _draw(0, 2 * M_PI),
                                   .glow = _draw(0.4, 1.0)});
}

// A dot at x = 1500 on a surface now 1200 wide lands at 300, and dots already inside stay put. The
// size check comes first because modulo zero gives NaN, which later drift steps would carry on.
void HudAnimation::wrap_into(int width, int height) {
  if (width <= 0 || height <= 0) return;
  for (BackgroundDot& d : particles) {
    d.x = floor_mod(d.x, width);
    d.y = floor_mod(d.y, height);
  }
}

// Expects one call per frame: easing, spin, pulse growth and drift are amounts per step, so extra
// calls would speed them up. The retarget goes by wall seconds instead.
void HudAnimation::advance(const HudStatus& status, double now, long frame, const HudLayout& layout) {
  const Mode m = mode_for(status);
  if (now - last_t > m.retarget_interval) {
    target_scale = _draw(m.scale.lo, m.scale.hi);
    target_halo = _draw(m.halo.lo, m.halo.hi);
    last_t = now;
  }
  scale += (target_scale - scale) * m.easing;
  halo_a += (target_halo - halo_a) * m.easing;
  // Degrees per step: at 0.55 a full turn takes about 655 frames. Paused mode adds 0, which
  // freezes the arcs where they are.
  rings_spin[0] = floor_mod(rings_spin[0] + m.spin_a, 360.0);
  rings_spin[1] = floor_mod(rings_spin[1] + m.spin_b, 360.0);

  for (double& p : pulse_r) p += m.pulse_growth;
  const double face = layout.FACE;
  std::erase_if(pulse_r, [face](double p) { return !(p < 0.68 * face); });
  // The size test comes first, so no number is drawn while three pulses are alive; a scripted draw
  // has to allow for that.
  if (pulse_r.size() < 3 && _draw(0.0, 1.0) < m.pulse_chance) pulse_r.push_back(0.0);

  if (layout.W > 0 && layout.H > 0) {
    for (BackgroundDot& d : particles) {
      d.x = floor_mod(d.x + d.vx, layout.W);
      d.y = floor_mod(d.y + d.vy, layout.H);
    }
  }
  if (frame % 38 == 0) status_blink = !status_blink;
}

namespace {

// Where and how big the orb stands in one frame, and what colours it takes: what each of its
// layers below is drawn from.
struct OrbFrame {
  Mode m;
  double t;        // the frame, as a number
  double cx, cy;   // the centre, swayed
  int FW, fr, ir;  // the face's width, the field's and the inner radius
  Rgb rgb;
  double h;  // the halo's alpha
};

// Fixes the sizes for one frame. With FACE 400, scale 1.04 and k 1.05, FW is 436.8 cut to 436, fr
// is 213 and ir is 148. The later layers take their radii from fr or ir, so they breathe together.
OrbFrame orb_frame(const HudStatus& status, const HudLayout& layout, long frame, double scale, double halo_a) {
  OrbFrame o;
  o.m = mode_for(status);
  const Mode& m = o.m;
  const double t = static_cast<double>(frame);
  o.t = t;

  double k = 1 + 0.01 * std::sin(0.07 * t);
  if (m.S) k = 1 + 0.12 * std::sin(0.23 * t) + 0.05 * std::sin(0.11 * t + 1.2);
  else if (m.U) k = 1 + 0.06 * std::sin(0.18 * t + 0.7);
  else if (m.T) k = 1 + 0.03 * std::sin(0.1 * t);
  int dx = 0, dy = 0;
  // The sway tests U first while k above tests S first: with both set the orb breathes as in S and
  // sways as in U. The casts keep the offset in whole pixels.
  if (m.U) {
    dx = static_cast<int>(6 * std::sin(0.06 * t));
    dy = static_cast<int>(4 * std::cos(0.09 * t + 0.5));
  } else if (m.T) {
    dx = static_cast<int>(3 * std::sin(0.045 * t));
    dy = static_cast<int>(2 * std::cos(0.05 * t + 0.4));
  }
  o.cx = layout.FCX + dx;
  o.cy = layout.FCY + dy;
  o.FW = static_cast<int>(layout.FACE * scale * k);
  o.rgb = status.orb_rgb();
  o.h = halo_a;
  o.fr = static_cast<int>(0.49 * o.FW);
  o.ir = static_cast<int>(0.34 * o.FW);
  return o;
}

// QColor::rgb() returns an opaque value, so a fade has to be in the red, green and blue already;
// an alpha set on the colour is lost here.
RingSpec ring(double x, double y, double r, double width, const QColor& colour) {
  return RingSpec{x, y, r, width, colour.rgb()};
}
SceneDot dot(double x, double y, double r, const QColor& colour) { return SceneDot{x, y, r, colour.rgb()}; }

void add_pulses(OrbScene& orb, const OrbFrame& o, const std::vector<double>& pulse_r) {
  if (o.FW <= 0) return;
  for (double p : pulse_r) {
    // With FW 400 a pulse grown to 140 is half way to 280 and gets about 80. The fade uses the
    // scaled FW while advance() ends pulses by the plain FACE, so on a small orb max() holds the
    // value at 0 until the pulse is removed.
    const int alpha = std::max(0, static_cast<int>(160 * (1 - p / (0.7 * o.FW))));
    // A ring faded out entirely would be painted in black over the grid and scan lines it
    // crosses, not left out as an invisible ring should be.
    if (alpha == 0) continue;
    orb.pulses.push_back(ring(o.cx, o.cy, static_cast<int>(p + 0.96 * o.fr), 1, _ac(o.rgb, alpha)));
  }
}

// The halo (not while paused) and the four field rings.
void add_rings(OrbScene& orb, const OrbFrame& o) {
  const Mode& m = o.m;
  const double t = o.t, h = o.h;
  if (!m.P) {
    // Runs from the outermost, brightest ring to the innermost, faintest one. With fr 210 and h
    // 215, i = 10 gives radius 223 and alpha 21, and i = 1 gives 215 and 2.
    for (int i = 10; i >= 1; --i) {
      const double f = i / 10.0;
      const int radius = static_cast<int>(o.fr * (1.02 + 0.045 * f));
      int ox = 0, oy = 0;
      if (!m.S) {
        ox = static_cast<int>(3 * std::sin(0.01 * t + i));
        oy = static_cast<int>(3 * std::cos(0.009 * t + 1.3 * i));
      }
      orb.rings.push_back(ring(o.cx + ox, o.cy + oy, radius, 3, _ac(o.rgb, static_cast<int>(h * 0.1 * f))));
      orb.rings.back().keep = true;
    }
  }

  const double q = m.P ? 0.4 : 1.0;
  struct FieldRing {
    double radius, width, alpha;
  };
  for (const FieldRing& fring :
       {FieldRing{1.0, 2, 0.34}, FieldRing{0.9, 2, 0.24}, FieldRing{0.76, 1, 0.18}, FieldRing{0.62, 1, 0.12}}) {
    orb.rings.push_back(ring(o.cx, o.cy, static_cast<int>(o.fr * fring.radius), fring.width,
                             _ac(o.rgb, static_cast<int>(h * fring.alpha * q))));
    orb.rings.back().keep = true;
  }
}

// Places come from the frame number and the seeded values instead of being accumulated, so there
// is no position to store or to keep in step.
void add_shell(OrbScene& orb, const OrbFrame& o, const std::vector<ShellParticle>& particles) {
  const Mode& m = o.m;
  const double t = o.t;
  const double sr = 0.93 * o.fr * m.shell_radius;
  const double g = m.P ? 0.26 : 0.52 + 0.45 * m.activity;
  orb.shell.reserve(particles.size());
  for (size_t n = 0; n < particles.size(); ++n) {
    const ShellParticle& sp = particles[n];
    const double angle = sp.angle + t * sp.speed * m.shell_speed;
    const double w = 1 + m.shell_wobble * std::sin(0.08 * t + sp.phase);
    const double x = o.cx + std::cos(angle) * sr * w;
    const double y = o.cy + std::sin(angle) * sr * w;
    const int alpha = static_cast<int>((70 + 120 * sp.glow) * g);
    // Chosen by index, so the same ten of 84 particles carry the accent from frame to frame; while
    // paused none does.
    const QColor colour = (n % 9 == 0 && !m.P) ? _ac(m.accent, std::min(255, alpha + 30)) : _ac(o.rgb, alpha);
    orb.shell.push_back(dot(x, y, sp.size * (1 + 0.24 * std::sin(0.05 * t + sp.phase)), colour));
  }
}

// Degrees counter-clockwise from 3 o'clock, as QPainter counts them.
void add_arcs(OrbScene& orb, const OrbFrame& o, const std::array<double, 2>& rings_spin) {
  const Mode& m = o.m;
  const int r1 = static_cast<int>(0.96 * o.fr);
  const int r2 = static_cast<int>(0.78 * o.fr);
  const double A = rings_spin[0], B = rings_spin[1];
  struct Arc {
    double start, extent;
    int width;
    bool accent;
  };
  // The first two arcs turn with A and the last two with B, each pair at a fixed angle: with A at
  // 300 the second arc starts at 448 - 360 = 88.
  const Arc arcs[4] = {{A, m.arc1_extent, 3, false},
                       {floor_mod(A + 148, 360), 26, 2, true},
                       {floor_mod(B + 28, 360), m.arc3_extent, 3, false},
                       {floor_mod(B + 212, 360), 18, 2, true}};
  for (const Arc& arc : arcs) {
    // The width also selects the circle: an arc changed from 3 to 2 would move to the inner one.
    const int radius = arc.width == 3 ? r1 : r2;
    QColor colour;
    if (arc.accent && !m.P) colour = _ac(m.accent, static_cast<int>(120 + 80 * m.activity));
    else colour = _ac(o.rgb, static_cast<int>(arc.width == 3 ? o.h * 1.2 : o.h * 0.7));
    orb.arcs.push_back(RingSpec{o.cx, o.cy, static_cast<double>(radius), static_cast<double>(arc.width), colour.rgb(),
                                arc.start, arc.extent});
  }
}

// The core particles, every 18th with its spoke from near the centre.
void add_core(OrbScene& orb, const OrbFrame& o, const std::vector<CoreParticle>& particles) {
  const Mode& m = o.m;
  const double t = o.t, cx = o.cx, cy = o.cy;
  const double L = o.ir * m.core_limit;
  orb.core.reserve(particles.size());
  orb.core_line_of.reserve(particles.size());
  for (size_t n = 0; n < particles.size(); ++n) {
    const CoreParticle& p = particles[n];
    const double angle = p.angle + t * p.speed * m.core_speed;
    const double w = 1 + m.core_wobble * std::sin(t * p.wobble + p.phase);
    const double r = L * p.orbit * w;
    // mm runs from 0 to 1 and acts as nearness: at 0 the vertical reach shrinks to 62% and the dot
    // is dimmer, at 1 the reach is full and the dot brighter and, unless paused, larger.
    const double mm = 0.5 + 0.5 * std::sin(2 * angle + 0.013 * t + p.phase);
    const double d = m.core_drift * p.depth;
    const double x = cx + std::cos(angle) * r + std::sin(0.011 * t + p.phase) * d;
    const double y = cy + std::sin(angle) * r * (0.62 + 0.38 * mm) + std::cos(0.01 * t + p.phase) * d;
    int alpha = static_cast<int>((18 + 155 * p.depth) * (0.24 + 0.86 * m.activity) * (0.45 + 0.75 * mm));
    if (m.P) alpha = static_cast<int>(alpha * 0.4);
    QColor colour;
    if (n % 11 == 0 && !m.P) colour = _ac(m.accent, std::min(255, alpha + 25));
    else if (m.U && n % 7 == 0) colour = _ac(120, 205, 255, std::min(255, alpha + 20));
    else colour = _ac(o.rgb, alpha);
    const double radius = m.P ? p.size * 0.7 : p.size * (0.9 + 0.65 * mm + 0.3 * m.activity * p.depth);
    orb.core.push_back(dot(x, y, radius, colour));
    // core_line_of runs parallel to core: HudCanvas::_draw_orb reads both at the same index, so a
    // dot must add exactly one entry, with -1 for no spoke.
    orb.core_line_of.push_back(-1);
    if (n % 18 == 0 && !m.P) {
      orb.core_line_of.back() = static_cast<int>(orb.lines.size());
      const QColor line = _ac(o.rgb, static_cast<int>(18 + 35 * p.depth * m.activity));
      orb.lines.push_back(SceneLine{cx + 0.18 * (x - cx), cy + 0.18 * (y - cy), x, y, line.rgb()});
    }
  }
}

}  // namespace

OrbScene HudAnimation::orb_scene(const HudStatus& status, const HudLayout& layout, long frame) const {
  const OrbFrame o = orb_frame(status, layout, frame, scale, halo_a);
  OrbScene orb;
  add_pulses(orb, o, pulse_r);
  add_rings(orb, o);
  add_shell(orb, o, orb_shell_particles);
  add_arcs(orb, o, rings_spin);
  add_core(orb, o, orb_particles);
  // A disc in the background colour, which _draw_orb paints last, so it covers core dots that come
  // near the centre. With ir 148 its radius is 17, or 26 while paused.
  const int void_r = static_cast<int>(o.ir * o.m.void_factor);
  orb.void_disc = dot(o.cx, o.cy, void_r, qcolor(C_BG));
  return orb;
}

}  // namespace ostrel
