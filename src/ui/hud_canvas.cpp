// The canvas's frame loop and its painting: background, orb, captions, header, footer.
#include "ui/hud_canvas.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <optional>
#include <thread>

#include "ui/paint/canvas_scene.h"
#include "ui/paint/damage_mask.h"
#include "ui/paint/direct_painter.h"
#include "ui/paint/disc_raster.h"
#include "ui/paint/image_copy.h"
#include "ui/paint/line_raster.h"
#include "ui/paint/ring_raster.h"

namespace ostrel {

namespace {

// Python-style modulo: the result takes the divisor's sign.
double floor_mod(double value, double divisor) {
  double r = std::fmod(value, divisor);
  if (r < 0) r += divisor;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- canvas widget

namespace {

// The given wall clock, or the system's when none is given.
SidePanels::Clock wall_clock_or_system(SidePanels::Clock clock) {
  if (clock) return clock;
  return [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
}

// Background work runs where the runner says, or on a detached thread when none is given.
SidePanels::Runner runner_or_thread(SidePanels::Runner runner) {
  if (runner) return runner;
  return [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

}  // namespace

HudCanvas::HudCanvas(QWidget* parent, Options options)
    : QWidget(parent),
      _clock(wall_clock_or_system(std::move(options.wall_clock))),
      _animation(std::move(options.animation_draws)),
      _panels(runner_or_thread(std::move(options.run_in_background)), _clock.wall()) {
  setObjectName(QStringLiteral("bg"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  _animation.last_t = _clock.now();
}

void HudCanvas::set_layout(const HudLayout& layout) {
  const bool seeded = !_animation.particles.empty();
  _layout = layout;
  setGeometry(0, 0, layout.W, layout.H);
  if (!seeded) _animation.seed_particles(layout.W, layout.H);
  else _animation.wrap_into(layout.W, layout.H);
}

void HudCanvas::show_status(const HudStatus& status) {
  const bool user_speaking = _status.user_speaking;
  _status = status;
  _status.user_speaking = user_speaking;
}

void HudCanvas::show_state(const std::string& state, bool paused) {
  _status.state = state;
  _status.paused = paused;
}

void HudCanvas::mark_user_activity(bool active) {
  _status.user_speaking = active;
  _user_speaking_until = active ? _clock.now() + 0.9 : _clock.now();
}

void HudCanvas::paintEvent(QPaintEvent* event) {
  // The frame is painted straight into the window's backing store, clipped by the toolkit to
  // the region being repainted (an intermediate frame image would cost a full copy per frame);
  // items wholly outside that region are not drawn at all.
  QPainter painter(this);
  _paint(painter, event->region());
}

void HudCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  if (_layout.on_orb(at.x(), at.y())) emit orb_clicked();
}

// ---------------------------------------------------------------- frame

void HudCanvas::start_frames() {
  if (_frames_running) return;
  _frames_running = true;
  if (!_frame_scheduled) _animate();  // a frame still pending from before the stop goes on
}

void HudCanvas::set_on_screen(bool on) {
  if (on == _on_screen) return;
  _on_screen = on;
  if (!on) return;  // the pending frame, if any, finds it and schedules no other
  // What the screen shows now is unknown (the system may have kept nothing): all of it is
  // painted again, at once.
  _shown_scene.reset();
  if (_frames_running && !_frame_scheduled) _animate();
}

void HudCanvas::_animate() {
  _frame_scheduled = false;
  if (!_frames_running || !_on_screen) return;
  advance_frame();
  repaint_changes();
  // The next frame follows this one's drawing: 33 ms plus the frame's own work.
  _frame_scheduled = true;
  QTimer::singleShot(33, this, [this] { _animate(); });
}

void HudCanvas::repaint_changes() {
  const qreal dpr = devicePixelRatioF();
  auto next = std::make_shared<HudScene>(scene(dpr));
  QRegion region = _shown_scene ? damage_between(*_shown_scene, *next).repaint_region() : QRegion(rect());
  // What was painted meanwhile from another scene (an expose, a repaint asked for by the
  // toolkit) is painted again from this one.
  region += _painted_elsewhere;
  _painted_elsewhere = QRegion();
  region &= region_in_view();
  _painting_scene = next.get();
  if (!region.isEmpty()) repaint(region);
  _painting_scene = nullptr;
  _shown_scene = std::move(next);
}

void HudCanvas::advance_frame() {
  const double now = _clock.now();
  if (_status.user_speaking && now > _user_speaking_until) _status.user_speaking = false;
  _clock.next_frame();
  _animation.advance(_status, now, _clock.frame(), _layout);
  _panels.on_frame(_clock.frame());
}

QRegion HudCanvas::region_in_view() const {
  // The canvas under a widget that paints every pixel of its rectangle is never seen. Leaving
  // it out of the frame's repaint spares redrawing those widgets (the log with its text, the
  // input bar, the control buttons) 30 times a second; when such a widget moves or hides, the
  // toolkit repaints what it uncovers.
  QRegion region(rect());
  QWidget* window = parentWidget();
  if (!window) return region;
  for (QObject* child : window->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget == this || !widget->isVisible()) continue;
    const bool listed = std::any_of(_opaque_widgets.begin(), _opaque_widgets.end(),
                                    [widget](const QPointer<QWidget>& w) { return w == widget; });
    if (listed || widget->testAttribute(Qt::WA_OpaquePaintEvent)) region -= widget->geometry();
  }
  return region;
}

QImage HudCanvas::render_frame() {
  QImage image(_layout.W, _layout.H, QImage::Format_RGB32);
  render_frame_into(image);
  return image;
}

void HudCanvas::render_frame_into(QImage& image) {
  QPainter painter(&image);
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
  _draw_scene(painter, scene(dpr), nullptr);
}

QImage HudCanvas::render_frame(const HudScene& scene) {
  QImage image(qRound(_layout.W * scene.dpr), qRound(_layout.H * scene.dpr), QImage::Format_RGB32);
  image.setDevicePixelRatio(scene.dpr);
  QPainter painter(&image);
  _draw_scene(painter, scene, nullptr);
  return image;
}

void HudCanvas::_rebuild_static_layers(qreal dpr) {
  const int W = _layout.W, H = _layout.H;
  _layers_size = QSize(W, H);
  _layers_dpr = dpr;

  // Background and grid: 1-px squares at every 48 px.
  QImage base(qRound(W * dpr), qRound(H * dpr), QImage::Format_RGB32);
  base.setDevicePixelRatio(dpr);
  {
    QPainter c(&base);
    c.setRenderHint(QPainter::Antialiasing, false);
    c.fillRect(0, 0, W, H, qcolor(C_BG));
    QPolygon points;
    for (int y = 0; y < H; y += 48)
      for (int x = 0; x < W; x += 48) points << QPoint(x, y);
    if (dpr == 1) {
      c.setPen(QPen(qcolor(C_DIMMER), 1, Qt::SolidLine, Qt::SquareCap));
      c.drawPoints(points);
    } else {
      // Points are one device pixel; the squares must scale with the density.
      const QColor dot = qcolor(C_DIMMER);
      for (const QPoint& p : points) c.fillRect(p.x(), p.y(), 1, 1, dot);
    }
  }

  _base_layer = OpaqueLayer(std::move(base));

  // Header band with everything but the status badge; on a small surface its texts and their
  // places shrink with the band.
  const int header_h = _layout.HEADER_H;
  const int footer_h = _layout.FOOTER_BAND_H;
  const double band = static_cast<double>(header_h) / HDR_H;
  _header_layer = QImage(qRound(W * dpr), qRound((header_h + 1) * dpr), QImage::Format_RGB32);
  _header_layer.setDevicePixelRatio(dpr);
  {
    QPainter c(&_header_layer);
    c.fillRect(0, 0, W, header_h, QColor(0x01, 0x0a, 0x0a));
    c.fillRect(0, header_h, W, 1, qcolor(C_MID));
    const int glow[3] = {60, 42, 24};
    for (int i = 0; i < 3; ++i) c.fillRect(0, header_h - 1 - i, W, 1, _ac(0, 180, 165, glow[i]));
    c.setRenderHint(QPainter::TextAntialiasing);
    draw_text(c, W / 2, 24 * band, QString::fromLatin1(SYSTEM_NAME), font_display(_layout.text_pt(26)), qcolor(C_PRI));
    draw_text(c, W / 2, 52 * band, QStringLiteral("One Smart Talking Realtime Electronic Listener"),
              font_body(_layout.text_pt(11)), qcolor(C_HINT));
    draw_text(c, 22, header_h / 2.0, model_badge(), font_body(_layout.text_pt(10)), qcolor(C_HINT), TextAnchor::West);
  }

  // Footer band.
  _footer_layer = QImage(qRound(W * dpr), qRound(footer_h * dpr), QImage::Format_RGB32);
  _footer_layer.setDevicePixelRatio(dpr);
  {
    QPainter c(&_footer_layer);
    // Drawn in the window's coordinates, as the band shows there.
    const int top = H - footer_h;
    c.translate(0, -top);
    c.fillRect(0, top, W, footer_h, QColor(0x01, 0x0a, 0x0a));
    c.fillRect(0, top, W, 1, qcolor(C_DIM));
    // The key hints come first; the credit line in the middle is left out where it would
    // reach them.
    const QFont font = font_body(_layout.text_pt(9));
    const QString hints = QStringLiteral("[F4] MUTE  [F5] PAUSE  [ESC] EXIT");
    const QString credit = QStringLiteral("OSTREL · %1 Edition · Realtime Voice Core").arg(platform_word());
    const QFontMetricsF metrics(font);
    draw_text(c, W - 18, H - footer_h / 2.0, hints, font, qcolor(C_HINT), TextAnchor::East);
    if (W / 2.0 + metrics.horizontalAdvance(credit) / 2 + 12 <= W - 18 - metrics.horizontalAdvance(hints))
      draw_text(c, W / 2, H - footer_h / 2.0, credit, font, qcolor(C_HINT));
  }
}

namespace {

QRect captions_rect(int fcx, int ctrl_y) { return QRect(fcx - 260, ctrl_y - 60, 520, 64); }
QRect badge_rect(int width, int header_h) {
  const double band = static_cast<double>(header_h) / HDR_H;
  return QRect(width - 420, qRound(20 * band), 420, qRound(34 * band));
}

}  // namespace

HudScene HudCanvas::scene(qreal dpr) const { return scene(dpr, _animation); }

HudScene HudCanvas::scene(qreal dpr, const HudAnimation& animation) const {
  const HudLayout& l = _layout;
  const int W = l.W, H = l.H;
  HudScene scene;
  scene.size = QSize(W, H);
  scene.dpr = dpr;
  scene.status = _status;
  scene.badge_lit = animation.status_blink;
  if (W <= 0 || H <= 0) return scene;
  const long frame = _clock.frame();
  const double t = static_cast<double>(frame);
  const double s = floor_mod(0.7 * t, H + 60) - 30;
  for (int i = 0; i < 2; ++i) scene.scan_y[i] = floor_mod(s + 20 * i, H);
  const Rgb orb = _status.orb_rgb();
  const bool speaking = _status.speaking();
  scene.background_dots.reserve(animation.particles.size());
  for (const BackgroundDot& d : animation.particles) {
    const QColor colour = speaking ? _ac(255, 110, 0, d.a) : _ac(orb, d.a);
    scene.background_dots.push_back(SceneDot{d.x, d.y, d.r, colour.rgb()});
  }
  scene.orb = animation.orb_scene(_status, l, frame);
  scene.left = _panels.snapshot(_layout, frame);
  scene.cards = _panels.card_blocks(scene.left, l.LEFT_W);
  for (const SceneBlock& card : scene.cards) {
    // The fill under the glow and brackets (see SidePanels::card_blocks).
    scene.panel_covers.push_back(card.rect.adjusted(4, 4, -4, -4));
  }
  scene.panel_covers.push_back(l.chat_panel());
  scene.conversation_header = SidePanels::conversation_header(l, _status);
  const std::string visible = _status.visible_state();
  const QString state_line = _status.state_line(_clock.now());
  scene.state_line = state_line;
  scene.captions.rect = captions_rect(l.FCX, l.CTRL_Y);
  scene.captions.fingerprint = Fingerprint()
                                   .add_bytes(visible.data(), visible.size())
                                   .add_bytes(state_line.constData(), state_line.size() * sizeof(QChar))
                                   .value();
  scene.badge.rect = badge_rect(W, _layout.HEADER_H);
  scene.badge.fingerprint = Fingerprint().add(animation.status_blink).add_bytes(visible.data(), visible.size()).value();
  scene.band_covers = {QRect(0, 0, W, _layout.HEADER_H + 1),
                       QRect(0, H - _layout.FOOTER_BAND_H, W, _layout.FOOTER_BAND_H)};
  return scene;
}

void HudCanvas::_paint(QPainter& c, const QRegion& region) {
  const int W = _layout.W, H = _layout.H;
  const qreal dpr = c.device() ? c.device()->devicePixelRatio() : 1.0;
  if (_painting_scene && _painting_scene->dpr == dpr) {
    const DamageMask only = DamageMask::from_region(region, W, H);
    _draw_scene(c, *_painting_scene, &only);
    return;
  }
  // A repaint the toolkit asks for: under the log while it types, for one, which is never
  // seen (the log covers every pixel of its rectangle) and is left as it is.
  const QRegion seen = region & region_in_view();
  if (seen.isEmpty()) return;
  _painted_elsewhere += seen;
  const DamageMask only = DamageMask::from_region(seen, W, H);
  _draw_scene(c, scene(dpr), &only);
}

void HudCanvas::_draw_scene(QPainter& c, const HudScene& scene, const DamageMask* only) {
  const HudLayout& l = _layout;
  const int W = l.W, H = l.H;
  if (W <= 0 || H <= 0 || scene.size != QSize(W, H)) return;
  if (_layers_size != QSize(W, H) || _layers_dpr != scene.dpr) _rebuild_static_layers(scene.dpr);
  const auto needed = [only](const QRectF& rect) { return !only || only->touches(rect); };

  // Background and grid.
  c.setRenderHint(QPainter::Antialiasing, false);
  copy_image(c, QPoint(0, 0), _base_layer);

  {
    DirectPainter background(c, nullptr);  // what lies on the background
    // Scan lines.
    const QColor scan_colour(0x08, 0x18, 0x18);
    for (const double y : scene.scan_y) {
      if (background.add_scan_line(_scan_lines, y, W, 35, scan_colour.rgb())) continue;
      c.setPen(QPen(scan_colour, 1));
      c.drawLine(QPointF(0, y), QPointF(W, y + 35));
    }

    // Background dots.
    c.setRenderHint(QPainter::Antialiasing, true);
    for (const SceneDot& d : scene.background_dots)
      if (needed(QRectF(d.x - d.r - 2, d.y - d.r - 2, 2 * d.r + 4, 2 * d.r + 4)))
        background.add_disc(d.x, d.y, d.r, d.colour);
  }

  // Column dividers.
  c.setRenderHint(QPainter::Antialiasing, false);
  c.fillRect(l.LEFT_W, l.HEADER_H, 1, H - l.FOOTER_BAND_H - l.HEADER_H, qcolor(C_DIM));
  c.fillRect(W - l.RIGHT_W, l.HEADER_H, 1, H - l.FOOTER_BAND_H - l.HEADER_H, qcolor(C_DIM));

  // Side panels.
  c.save();
  _panels.draw_cards(c, scene.left, scene.cards, l.LEFT_W, only);
  c.restore();
  if (needed(QRectF(l.CHAT_PANEL_X - 2, l.CHAT_PANEL_Y - 2, l.CHAT_PANEL_W + 5, l.CHAT_PANEL_H + 5))) {
    c.save();
    _panels.draw_conversation_frame(c, l, scene.status, only);
    c.restore();
  }

  // The orb.
  _draw_orb(c, scene.orb, only);

  // Captions under the orb.
  const std::string visible = scene.status.visible_state();
  if (needed(QRectF(captions_rect(l.FCX, l.CTRL_Y)))) {
    c.setRenderHint(QPainter::TextAntialiasing, true);
    draw_text(c, l.FCX, l.CTRL_Y - 34, QString::fromLatin1(SYSTEM_NAME), font_display(18), qcolor(C_TEXT));
    draw_text(c, l.FCX, l.CTRL_Y - 12, scene.state_line, font_body_bold(11), QColor(state_color(visible)));
  }

  // Header band and the status badge.
  if (needed(QRectF(0, 0, W, _layout.HEADER_H + 1))) {
    c.setRenderHint(QPainter::TextAntialiasing, true);
    copy_image(c, QPoint(0, 0), _header_layer);
    const QString badge = (scene.badge_lit ? QStringLiteral("●") : QStringLiteral("○")) + QStringLiteral("  ") +
                          state_badge_text(visible);
    draw_text(c, W - 22, _layout.HEADER_H / 2.0, badge, font_body_bold(_layout.text_pt(11)),
              QColor(state_color(visible)), TextAnchor::East);
  }

  // Footer band.
  const int footer_top = H - _layout.FOOTER_BAND_H;
  if (needed(QRectF(0, footer_top, W, _layout.FOOTER_BAND_H))) copy_image(c, QPoint(0, footer_top), _footer_layer);
}

void HudCanvas::_draw_orb(QPainter& c, const OrbScene& orb, const DamageMask* only) {
  const auto needed = [only](double x, double y, double r) {
    return !only || only->touches(QRectF(x - r - 2, y - r - 2, 2 * r + 4, 2 * r + 4));
  };
  c.setRenderHint(QPainter::Antialiasing, true);
  if (!_ring_coverage) _ring_coverage = std::make_shared<RingCoverageCache>();
  DirectPainter rings(c, _ring_coverage.get());
  for (const RingSpec& ring : orb.pulses) rings.add(ring);
  for (const RingSpec& ring : orb.rings) rings.add(ring);
  rings.flush();

  for (const SceneDot& d : orb.shell)
    if (needed(d.x, d.y, d.r)) rings.add_disc(d.x, d.y, d.r, d.colour);

  for (const RingSpec& arc : orb.arcs) rings.add(arc);
  rings.flush();

  for (size_t n = 0; n < orb.core.size(); ++n) {
    const SceneDot& d = orb.core[n];
    if (needed(d.x, d.y, d.r)) rings.add_disc(d.x, d.y, d.r, d.colour);
    if (orb.core_line_of[n] < 0) continue;
    const SceneLine& line = orb.lines[orb.core_line_of[n]];
    const QRectF box = QRectF(QPointF(line.x0, line.y0), QPointF(line.x1, line.y1)).normalized().adjusted(-2, -2, 2, 2);
    if (only && !only->touches(box)) continue;
    rings.flush();
    c.setPen(QPen(QColor::fromRgb(line.colour), 1));
    c.drawLine(QPointF(line.x0, line.y0), QPointF(line.x1, line.y1));
  }

  const SceneDot& v = orb.void_disc;
  if (v.r > 0 && needed(v.x, v.y, v.r)) rings.add_disc(v.x, v.y, v.r, v.colour);
}

}  // namespace ostrel
