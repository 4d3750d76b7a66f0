// The animation frame and the painting of the canvas: background, orb, captions, header, footer.
#include "ui/hud_canvas.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QGlyphRun>
#include <QTextLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "ui/ostrel_ui.h"
#include "ui/canvas_scene.h"
#include "ui/disc_raster.h"
#include "ui/ring_raster.h"

namespace ostrel {

namespace {

// Python-style modulo: the result takes the divisor's sign.
double floor_mod(double value, double divisor) {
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

// "LISTENING" -> "Listening".
QString capitalized(const std::string& state) {
  QString s = QString::fromStdString(state).toLower();
  if (!s.isEmpty()) s[0] = s[0].toUpper();
  return s;
}

void fill_circle(QPainter& c, double x, double y, double r, const QColor& colour) {
  c.setPen(Qt::NoPen);
  c.setBrush(colour);
  c.drawEllipse(QPointF(x, y), r, r);
}

// Rings, arcs and discs go straight into the pixels the painter paints on (the window's
// backing store or a frame image) when that is a 32-bit image reached through a plain offset
// and scale; they are gathered until flush() and painted together, inside the painter's
// system clip (the region being repainted), in the order they were added. Otherwise they are
// drawn through the painter at once. Anything drawn through the painter itself between them
// must come after a flush().
class RingPainter {
 public:
  RingPainter(QPainter& c, RingCoverageCache* cache) : _c(c), _cache(cache) {
    QPaintEngine* engine = c.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image || c.hasClipping()) return;
    auto* image = static_cast<QImage*>(device);
    const QTransform to_device = c.deviceTransform();
    if (!ring_raster_supports(*image) || !disc_raster_supports(*image) || to_device.type() > QTransform::TxScale ||
        to_device.m11() != to_device.m22() || to_device.m11() <= 0)
      return;
    _image = image;
    _scale = to_device.m11();  // device pixels per logical pixel
    _dx = to_device.dx();
    _dy = to_device.dy();
    _clip = engine->systemClip();  // device pixels; empty when the whole device is painted
  }
  ~RingPainter() { flush(); }
  // A ring or arc in logical pixels.
  void add(const RingSpec& s) {
    if (_image) {
      if (!_discs.empty()) flush();
      _pending.push_back(RingSpec{s.cx * _scale + _dx, s.cy * _scale + _dy, s.radius * _scale, s.width * _scale,
                                  s.colour, s.start_deg, s.extent_deg, s.keep});
      return;
    }
    _c.setBrush(Qt::NoBrush);
    if (s.extent_deg >= 360.0) {
      _c.setPen(QPen(QColor::fromRgb(s.colour), s.width));
      _c.drawEllipse(QPointF(s.cx, s.cy), s.radius, s.radius);
      return;
    }
    _c.setPen(QPen(QColor::fromRgb(s.colour), s.width, Qt::SolidLine, Qt::FlatCap));
    _c.drawArc(QRectF(s.cx - s.radius, s.cy - s.radius, 2.0 * s.radius, 2.0 * s.radius),
               static_cast<int>(s.start_deg * 16), static_cast<int>(s.extent_deg * 16));
  }
  // A filled antialiased disc in logical pixels, in an opaque colour.
  void add_disc(double x, double y, double r, QRgb colour) {
    if (_image) {
      if (!_pending.empty()) flush();
      _discs.push_back(DiscSpec{x * _scale + _dx, y * _scale + _dy, r * _scale, colour});
      return;
    }
    fill_circle(_c, x, y, r, QColor::fromRgb(colour));
  }
  // Paints what has been gathered; before anything else is drawn over it.
  void flush() {
    if (_image && (!_pending.empty() || !_discs.empty()) && !_rows)
      _rows.emplace(_clip, _image->rect(), 0, _image->height() - 1);  // once for all the flushes
    if (_image && !_pending.empty()) paint_rings(*_image, _pending, *_rows, _cache);
    if (_image && !_discs.empty()) paint_discs(*_image, _discs, *_rows);
    _pending.clear();
    _discs.clear();
  }

 private:
  QPainter& _c;
  RingCoverageCache* _cache;
  QImage* _image = nullptr;
  double _scale = 1.0, _dx = 0.0, _dy = 0.0;
  QRegion _clip;
  std::optional<ClipRows> _rows;   // the clip's pixels row by row
  std::vector<RingSpec> _pending;  // rings or discs are pending, never both
  std::vector<DiscSpec> _discs;
};

// Copies `layer` (device pixels, placed at the painter's logical origin) into what the painter
// paints, inside its system clip. Straight row copies when the painter paints a 32-bit image
// through a whole-pixel offset at the layer's density: drawing a large image through the painter
// hands the whole image to worker threads even when the clip leaves a few tiles of it.
void copy_layer(QPainter& c, const QImage& layer) {
  QPaintEngine* engine = c.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  const QTransform to_device = c.deviceTransform();
  const bool direct = device && device->devType() == QInternal::Image && !c.hasClipping() &&
                      to_device.type() <= QTransform::TxScale && to_device.m11() == layer.devicePixelRatio() &&
                      to_device.m22() == layer.devicePixelRatio() && to_device.dx() == std::floor(to_device.dx()) &&
                      to_device.dy() == std::floor(to_device.dy());
  auto* image = direct ? static_cast<QImage*>(device) : nullptr;
  if (!image || !ring_raster_supports(*image) || !ring_raster_supports(layer)) {
    c.drawImage(QPointF(0, 0), layer);
    return;
  }
  const QPoint offset(static_cast<int>(to_device.dx()), static_cast<int>(to_device.dy()));
  const QRect placed = layer.rect().translated(offset) & image->rect();
  const QRegion clip = engine->systemClip();
  const QRegion area = clip.isEmpty() ? QRegion(placed) : clip & placed;
  const qsizetype target_stride = image->bytesPerLine();
  uchar* const target = image->bits();
  for (const QRect& rect : area) {
    const qsizetype bytes = static_cast<qsizetype>(rect.width()) * 4;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      const uchar* from = layer.constScanLine(y - offset.y()) + static_cast<qsizetype>(rect.left() - offset.x()) * 4;
      std::memcpy(target + y * target_stride + static_cast<qsizetype>(rect.left()) * 4, from, bytes);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- canvas widget

HudCanvas::HudCanvas(OstrelUI& ui, QWidget* parent) : QWidget(parent), _ui(ui) {
  setObjectName(QStringLiteral("bg"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
}

void HudCanvas::paintEvent(QPaintEvent* event) {
  // The frame is painted straight into the window's backing store, clipped by the toolkit to
  // the region being repainted (an intermediate frame image would cost a full copy per frame);
  // items wholly outside that region are not drawn at all.
  QPainter painter(this);
  _ui._paint_canvas(painter, event->region());
}

void HudCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    _ui._on_canvas_click(at.x(), at.y());
  }
}

namespace {

// A text shaped once: its glyph runs (baseline at `ascent` below the top of the line), its
// advance and the font's vertical metrics. Shaping is most of what drawing a text costs, and
// the HUD draws the same few dozen texts every frame.
struct ShapedText {
  QList<QGlyphRun> runs;
  double advance = 0, ascent = 0, descent = 0, line_ascent = 0;
};

const ShapedText& shaped(const QString& text, const QFont& font) {
  // Painting happens on the UI thread; the cache is per thread all the same. Texts that change
  // every second (the clock, rates) come and go, so the cache is emptied when it grows large.
  thread_local std::unordered_map<QString, ShapedText> cache;
  QString key = font.key();
  key += QChar(0);
  key += text;
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  if (cache.size() >= 512) cache.clear();
  ShapedText entry;
  const QFontMetricsF metrics(font);
  entry.advance = metrics.horizontalAdvance(text);
  entry.ascent = metrics.ascent();
  entry.descent = metrics.descent();
  QTextLayout layout(text, font);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    entry.line_ascent = line.ascent();
  }
  layout.endLayout();
  entry.runs = layout.glyphRuns();
  return cache.emplace(std::move(key), std::move(entry)).first->second;
}

}  // namespace

void draw_text(QPainter& c, double x, double y, const QString& text, const QFont& font, const QColor& colour,
               TextAnchor anchor) {
  const ShapedText& shape = shaped(text, font);
  double left = x - shape.advance / 2;
  if (anchor == TextAnchor::West) left = x;
  if (anchor == TextAnchor::East) left = x - shape.advance;
  // Vertically centred on y: the baseline sits half the font's height below the top.
  const double baseline = y - (shape.ascent + shape.descent) / 2 + shape.ascent;
  c.setPen(colour);
  const QPointF origin(left, baseline - shape.line_ascent);
  for (const QGlyphRun& run : shape.runs) c.drawGlyphRun(origin, run);
}

// ---------------------------------------------------------------- frame

Rgb OstrelUI::_orb_rgb() const { return orb_color_for(paused ? "PAUSED" : _ostrel_state); }

void OstrelUI::_animate() {
  if (!_frames_running) return;
  _advance_frame();
  _repaint_changes();
  // The next frame follows this one's drawing: 33 ms plus the frame's own work.
  QTimer::singleShot(33, this, [this] { _animate(); });
}

void OstrelUI::_repaint_changes() {
  if (!bg) return;
  const qreal dpr = bg->devicePixelRatioF();
  auto scene = std::make_shared<CanvasScene>(_canvas_scene(dpr));
  QRegion region = _shown_scene ? damage_between(*_shown_scene, *scene).repaint_region() : QRegion(bg->rect());
  // What was painted meanwhile from another scene (an expose, a repaint asked for by the
  // toolkit) is painted again from this one.
  region += _painted_elsewhere;
  _painted_elsewhere = QRegion();
  region &= _canvas_region_in_view();
  _painting_scene = scene.get();
  if (!region.isEmpty()) bg->repaint(region);
  _painting_scene = nullptr;
  _shown_scene = std::move(scene);
}

void OstrelUI::_advance_frame() {
  ++tick;
  const long t = tick;
  const double now = wall_seconds();
  const std::string visible = _visible_state();
  if (user_speaking && now > _user_speaking_until) user_speaking = false;

  if (t % 90 == 0) _run_in_background([this] { _update_stats(); });
  if (t % 1800 == 1) _kick_brief_refresh();

  const Mode m = mode_of(paused, speaking, user_speaking, visible == "THINKING" || visible == "INITIALISING");
  if (now - last_t > m.retarget_interval) {
    target_scale = hud_uniform(m.scale.lo, m.scale.hi);
    target_halo = hud_uniform(m.halo.lo, m.halo.hi);
    last_t = now;
  }
  scale += (target_scale - scale) * m.easing;
  halo_a += (target_halo - halo_a) * m.easing;
  rings_spin[0] = floor_mod(rings_spin[0] + m.spin_a, 360.0);
  rings_spin[1] = floor_mod(rings_spin[1] + m.spin_b, 360.0);

  for (double& p : pulse_r) p += m.pulse_growth;
  std::erase_if(pulse_r, [this](double p) { return !(p < 0.68 * FACE); });
  if (pulse_r.size() < 3 && hud_uniform(0.0, 1.0) < m.pulse_chance) pulse_r.push_back(0.0);

  if (W > 0 && H > 0) {
    for (BackgroundDot& d : particles) {
      d.x = floor_mod(d.x + d.vx, W);
      d.y = floor_mod(d.y + d.vy, H);
    }
  }
  if (t % 38 == 0) status_blink = !status_blink;
}

QRegion OstrelUI::_canvas_region_in_view() const {
  // The canvas under a widget that paints every pixel of its rectangle is never seen. Leaving
  // it out of the frame's repaint spares redrawing those widgets (the log with its text, the
  // input bar, the control buttons) 30 times a second; when such a widget moves or hides, the
  // toolkit repaints what it uncovers.
  QRegion region(bg->rect());
  for (QObject* child : children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (!widget || widget == bg || !widget->isVisible()) continue;
    const bool opaque = widget == log_frame || widget == _input_entry || widget == _send_btn ||
                        widget->testAttribute(Qt::WA_OpaquePaintEvent);
    if (opaque) region -= widget->geometry();
  }
  return region;
}

QImage OstrelUI::render_frame() {
  QImage image(W, H, QImage::Format_RGB32);
  render_frame_into(image);
  return image;
}

void OstrelUI::render_frame_into(QImage& image) {
  QPainter painter(&image);
  _draw(painter);
}

void OstrelUI::_rebuild_static_layers(qreal dpr) {
  _layers_size = QSize(W, H);
  _layers_dpr = dpr;

  // Background and grid: 1-px squares at every 48 px.
  _base_layer = QImage(qRound(W * dpr), qRound(H * dpr), QImage::Format_RGB32);
  _base_layer.setDevicePixelRatio(dpr);
  {
    QPainter c(&_base_layer);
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

  // Header band with everything but the status badge.
  _header_layer = QPixmap(qRound(W * dpr), qRound((HDR_H + 1) * dpr));
  _header_layer.setDevicePixelRatio(dpr);
  {
    QPainter c(&_header_layer);
    c.fillRect(0, 0, W, HDR_H, QColor(0x01, 0x0a, 0x0a));
    c.fillRect(0, HDR_H, W, 1, qcolor(C_MID));
    const int glow[3] = {60, 42, 24};
    for (int i = 0; i < 3; ++i) c.fillRect(0, HDR_H - 1 - i, W, 1, _ac(0, 180, 165, glow[i]));
    c.setRenderHint(QPainter::TextAntialiasing);
    draw_text(c, W / 2, 24, QString::fromLatin1(SYSTEM_NAME), font_display(26), qcolor(C_PRI));
    draw_text(c, W / 2, 52, QStringLiteral("One Smart Talking Realtime Electronic Listener"), font_body(11),
              qcolor(C_HINT));
    draw_text(c, 22, 36, model_badge(), font_body(10), qcolor(C_HINT), TextAnchor::West);
  }

  // Footer band.
  _footer_layer = QPixmap(qRound(W * dpr), qRound(FOOTER_H * dpr));
  _footer_layer.setDevicePixelRatio(dpr);
  {
    QPainter c(&_footer_layer);
    c.fillRect(0, 0, W, FOOTER_H, QColor(0x01, 0x0a, 0x0a));
    c.fillRect(0, 0, W, 1, qcolor(C_DIM));
    const QFont font = font_body(9);
    draw_text(c, W / 2, FOOTER_H - 13, QStringLiteral("OSTREL · %1 Edition · Realtime Voice Core").arg(platform_word()),
              font, qcolor(C_HINT));
    draw_text(c, W - 18, FOOTER_H - 13, QStringLiteral("[F4] MUTE  [F5] PAUSE  [ESC] EXIT"), font, qcolor(C_HINT),
              TextAnchor::East);
  }
}

namespace {

QRect captions_rect(int fcx, int ctrl_y) { return QRect(fcx - 260, ctrl_y - 60, 520, 64); }
QRect badge_rect(int width) { return QRect(width - 420, 20, 420, 34); }

}  // namespace

CanvasScene OstrelUI::_canvas_scene(qreal dpr) {
  CanvasScene scene;
  scene.size = QSize(W, H);
  scene.dpr = dpr;
  if (W <= 0 || H <= 0) return scene;
  const double t = static_cast<double>(tick);
  const double s = floor_mod(0.7 * t, H + 60) - 30;
  for (int i = 0; i < 2; ++i) scene.scan_y[i] = floor_mod(s + 20 * i, H);
  const Rgb orb = _orb_rgb();
  scene.background_dots.reserve(particles.size());
  for (const BackgroundDot& d : particles) {
    const QColor colour = speaking ? _ac(255, 110, 0, d.a) : _ac(orb, d.a);
    scene.background_dots.push_back(SceneDot{d.x, d.y, d.r, colour.rgb()});
  }
  scene.orb = _orb_scene();
  scene.left = _left_panel_snapshot();
  scene.cards = _left_card_blocks(scene.left);
  for (const SceneBlock& card : scene.cards) {
    // The fill under the glow and brackets (see _left_card_blocks).
    scene.panel_covers.push_back(card.rect.adjusted(4, 4, -4, -4));
  }
  scene.panel_covers.push_back(QRect(CHAT_PANEL_X, CHAT_PANEL_Y, CHAT_PANEL_W, CHAT_PANEL_H));
  scene.conversation_header.rect = QRect(CHAT_PANEL_X - 2, CHAT_PANEL_Y - 2, CHAT_PANEL_W + 5, 34);
  scene.conversation_header.fingerprint =
      Fingerprint().add(paused).add_bytes(_ostrel_state.data(), _ostrel_state.size()).value();
  const std::string visible = _visible_state();
  scene.captions.rect = captions_rect(FCX, CTRL_Y);
  scene.captions.fingerprint = Fingerprint().add_bytes(visible.data(), visible.size()).value();
  scene.badge.rect = badge_rect(W);
  scene.badge.fingerprint = Fingerprint().add(status_blink).add_bytes(visible.data(), visible.size()).value();
  scene.band_covers = {QRect(0, 0, W, HDR_H + 1), QRect(0, H - FOOTER_H, W, FOOTER_H)};
  return scene;
}

void OstrelUI::_draw(QPainter& c) {
  const qreal dpr = c.device() ? c.device()->devicePixelRatio() : 1.0;
  const CanvasScene scene = _canvas_scene(dpr);
  _draw_scene(c, scene, nullptr);
}

void OstrelUI::_paint_canvas(QPainter& c, const QRegion& region) {
  const qreal dpr = c.device() ? c.device()->devicePixelRatio() : 1.0;
  if (_painting_scene && _painting_scene->dpr == dpr) {
    const DamageMask only = DamageMask::from_region(region, W, H);
    _draw_scene(c, *_painting_scene, &only);
    return;
  }
  // A repaint the toolkit asks for: under the log while it types, for one, which is never
  // seen (the log covers every pixel of its rectangle) and is left as it is.
  const QRegion seen = region & _canvas_region_in_view();
  if (seen.isEmpty()) return;
  _painted_elsewhere += seen;
  const DamageMask only = DamageMask::from_region(seen, W, H);
  _draw_scene(c, _canvas_scene(dpr), &only);
}

void OstrelUI::_draw_scene(QPainter& c, const CanvasScene& scene, const DamageMask* only) {
  if (W <= 0 || H <= 0 || scene.size != QSize(W, H)) return;
  if (_layers_size != QSize(W, H) || _layers_dpr != scene.dpr) _rebuild_static_layers(scene.dpr);
  const auto needed = [only](const QRectF& rect) { return !only || only->touches(rect); };

  // Background and grid.
  c.setRenderHint(QPainter::Antialiasing, false);
  copy_layer(c, _base_layer);

  // Scan lines.
  c.setPen(QPen(QColor(0x08, 0x18, 0x18), 1));
  for (const double y : scene.scan_y) c.drawLine(QPointF(0, y), QPointF(W, y + 35));

  // Background dots.
  c.setRenderHint(QPainter::Antialiasing, true);
  {
    RingPainter dots(c, nullptr);
    for (const SceneDot& d : scene.background_dots)
      if (needed(QRectF(d.x - d.r - 2, d.y - d.r - 2, 2 * d.r + 4, 2 * d.r + 4)))
        dots.add_disc(d.x, d.y, d.r, d.colour);
  }

  // Column dividers.
  c.setRenderHint(QPainter::Antialiasing, false);
  c.fillRect(LEFT_W, HDR_H, 1, H - FOOTER_H - HDR_H, qcolor(C_DIM));
  c.fillRect(W - RIGHT_W, HDR_H, 1, H - FOOTER_H - HDR_H, qcolor(C_DIM));

  // Side panels.
  c.save();
  _draw_left_panel(c, scene.left, only);
  c.restore();
  if (needed(QRectF(CHAT_PANEL_X - 2, CHAT_PANEL_Y - 2, CHAT_PANEL_W + 5, CHAT_PANEL_H + 5))) {
    c.save();
    _draw_right_panel(c);
    c.restore();
  }

  // The orb.
  _draw_orb(c, scene.orb, only);

  // Captions under the orb.
  if (needed(QRectF(captions_rect(FCX, CTRL_Y)))) {
    c.setRenderHint(QPainter::TextAntialiasing, true);
    draw_text(c, FCX, CTRL_Y - 34, QString::fromLatin1(SYSTEM_NAME), font_display(18), qcolor(C_TEXT));
    draw_text(c, FCX, CTRL_Y - 12, QStringLiteral("● ") + capitalized(_visible_state()), font_body_bold(11),
              QColor(_state_color()));
  }

  // Header band and the status badge.
  if (needed(QRectF(0, 0, W, HDR_H + 1))) {
    c.setRenderHint(QPainter::TextAntialiasing, true);
    c.drawPixmap(0, 0, _header_layer);
    const QString badge = (status_blink ? QStringLiteral("●") : QStringLiteral("○")) + QStringLiteral("  ") +
                          _state_badge_text(_visible_state());
    draw_text(c, W - 22, 36, badge, font_body_bold(11), QColor(_state_color()), TextAnchor::East);
  }

  // Footer band.
  if (needed(QRectF(0, H - FOOTER_H, W, FOOTER_H))) c.drawPixmap(0, H - FOOTER_H, _footer_layer);
}

OrbScene OstrelUI::_orb_scene() const {
  OrbScene orb;
  const std::string visible = _visible_state();
  const Mode m = mode_of(paused, speaking, user_speaking, visible == "THINKING" || visible == "INITIALISING");
  const double t = static_cast<double>(tick);

  double k = 1 + 0.01 * std::sin(0.07 * t);
  if (m.S) k = 1 + 0.12 * std::sin(0.23 * t) + 0.05 * std::sin(0.11 * t + 1.2);
  else if (m.U) k = 1 + 0.06 * std::sin(0.18 * t + 0.7);
  else if (m.T) k = 1 + 0.03 * std::sin(0.1 * t);
  int dx = 0, dy = 0;
  if (m.U) {
    dx = static_cast<int>(6 * std::sin(0.06 * t));
    dy = static_cast<int>(4 * std::cos(0.09 * t + 0.5));
  } else if (m.T) {
    dx = static_cast<int>(3 * std::sin(0.045 * t));
    dy = static_cast<int>(2 * std::cos(0.05 * t + 0.4));
  }
  const double cx = FCX + dx;
  const double cy = FCY + dy;
  const int FW = static_cast<int>(FACE * scale * k);
  const Rgb rgb = _orb_rgb();
  const double h = halo_a;
  const int fr = static_cast<int>(0.49 * FW);
  const int ir = static_cast<int>(0.34 * FW);
  const auto ring = [](double x, double y, double r, double width, const QColor& colour) {
    return RingSpec{x, y, r, width, colour.rgb()};
  };
  const auto dot = [](double x, double y, double r, const QColor& colour) { return SceneDot{x, y, r, colour.rgb()}; };

  // Pulse rings.
  if (FW > 0) {
    for (double p : pulse_r) {
      const int alpha = std::max(0, static_cast<int>(160 * (1 - p / (0.7 * FW))));
      orb.pulses.push_back(ring(cx, cy, static_cast<int>(p + 0.96 * fr), 1, _ac(rgb, alpha)));
    }
  }

  // Halo.
  if (!m.P) {
    for (int i = 10; i >= 1; --i) {
      const double f = i / 10.0;
      const int radius = static_cast<int>(fr * (1.02 + 0.045 * f));
      int ox = 0, oy = 0;
      if (!m.S) {
        ox = static_cast<int>(3 * std::sin(0.01 * t + i));
        oy = static_cast<int>(3 * std::cos(0.009 * t + 1.3 * i));
      }
      orb.rings.push_back(ring(cx + ox, cy + oy, radius, 3, _ac(rgb, static_cast<int>(h * 0.1 * f))));
      orb.rings.back().keep = true;
    }
  }

  // Field rings.
  const double q = m.P ? 0.4 : 1.0;
  struct FieldRing {
    double radius, width, alpha;
  };
  for (const FieldRing& fring :
       {FieldRing{1.0, 2, 0.34}, FieldRing{0.9, 2, 0.24}, FieldRing{0.76, 1, 0.18}, FieldRing{0.62, 1, 0.12}}) {
    orb.rings.push_back(ring(cx, cy, static_cast<int>(fr * fring.radius), fring.width,
                             _ac(rgb, static_cast<int>(h * fring.alpha * q))));
    orb.rings.back().keep = true;
  }

  // Shell particles.
  const double sr = 0.93 * fr * m.shell_radius;
  const double g = m.P ? 0.26 : 0.52 + 0.45 * m.activity;
  orb.shell.reserve(orb_shell_particles.size());
  for (size_t n = 0; n < orb_shell_particles.size(); ++n) {
    const ShellParticle& sp = orb_shell_particles[n];
    const double angle = sp.angle + t * sp.speed * m.shell_speed;
    const double w = 1 + m.shell_wobble * std::sin(0.08 * t + sp.phase);
    const double x = cx + std::cos(angle) * sr * w;
    const double y = cy + std::sin(angle) * sr * w;
    const int alpha = static_cast<int>((70 + 120 * sp.glow) * g);
    const QColor colour = (n % 9 == 0 && !m.P) ? _ac(m.accent, std::min(255, alpha + 30)) : _ac(rgb, alpha);
    orb.shell.push_back(dot(x, y, sp.size * (1 + 0.24 * std::sin(0.05 * t + sp.phase)), colour));
  }

  // Arcs (degrees counter-clockwise from 3 o'clock, as QPainter counts them).
  const int r1 = static_cast<int>(0.96 * fr);
  const int r2 = static_cast<int>(0.78 * fr);
  const double A = rings_spin[0], B = rings_spin[1];
  struct Arc {
    double start, extent;
    int width;
    bool accent;
  };
  const Arc arcs[4] = {{A, m.arc1_extent, 3, false},
                       {floor_mod(A + 148, 360), 26, 2, true},
                       {floor_mod(B + 28, 360), m.arc3_extent, 3, false},
                       {floor_mod(B + 212, 360), 18, 2, true}};
  for (const Arc& arc : arcs) {
    const int radius = arc.width == 3 ? r1 : r2;
    QColor colour;
    if (arc.accent && !m.P) colour = _ac(m.accent, static_cast<int>(120 + 80 * m.activity));
    else colour = _ac(rgb, static_cast<int>(arc.width == 3 ? h * 1.2 : h * 0.7));
    orb.arcs.push_back(RingSpec{cx, cy, static_cast<double>(radius), static_cast<double>(arc.width), colour.rgb(),
                                arc.start, arc.extent});
  }

  // Core particles.
  const double L = ir * m.core_limit;
  orb.core.reserve(orb_particles.size());
  orb.core_line_of.reserve(orb_particles.size());
  for (size_t n = 0; n < orb_particles.size(); ++n) {
    const CoreParticle& p = orb_particles[n];
    const double angle = p.angle + t * p.speed * m.core_speed;
    const double w = 1 + m.core_wobble * std::sin(t * p.wobble + p.phase);
    const double o = L * p.orbit * w;
    const double mm = 0.5 + 0.5 * std::sin(2 * angle + 0.013 * t + p.phase);
    const double d = m.core_drift * p.depth;
    const double x = cx + std::cos(angle) * o + std::sin(0.011 * t + p.phase) * d;
    const double y = cy + std::sin(angle) * o * (0.62 + 0.38 * mm) + std::cos(0.01 * t + p.phase) * d;
    int alpha = static_cast<int>((18 + 155 * p.depth) * (0.24 + 0.86 * m.activity) * (0.45 + 0.75 * mm));
    if (m.P) alpha = static_cast<int>(alpha * 0.4);
    QColor colour;
    if (n % 11 == 0 && !m.P) colour = _ac(m.accent, std::min(255, alpha + 25));
    else if (m.U && n % 7 == 0) colour = _ac(120, 205, 255, std::min(255, alpha + 20));
    else colour = _ac(rgb, alpha);
    const double radius = m.P ? p.size * 0.7 : p.size * (0.9 + 0.65 * mm + 0.3 * m.activity * p.depth);
    orb.core.push_back(dot(x, y, radius, colour));
    orb.core_line_of.push_back(-1);
    if (n % 18 == 0 && !m.P) {
      orb.core_line_of.back() = static_cast<int>(orb.lines.size());
      const QColor line = _ac(rgb, static_cast<int>(18 + 35 * p.depth * m.activity));
      orb.lines.push_back(SceneLine{cx + 0.18 * (x - cx), cy + 0.18 * (y - cy), x, y, line.rgb()});
    }
  }

  // Void.
  const int void_r = static_cast<int>(ir * m.void_factor);
  orb.void_disc = dot(cx, cy, void_r, qcolor(C_BG));
  return orb;
}

void OstrelUI::_draw_orb(QPainter& c, const OrbScene& orb, const DamageMask* only) {
  const auto needed = [only](double x, double y, double r) {
    return !only || only->touches(QRectF(x - r - 2, y - r - 2, 2 * r + 4, 2 * r + 4));
  };
  c.setRenderHint(QPainter::Antialiasing, true);
  if (!_ring_coverage) _ring_coverage = std::make_shared<RingCoverageCache>();
  RingPainter rings(c, _ring_coverage.get());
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
