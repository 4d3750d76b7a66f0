#pragma once
// HudCanvas: the widget `bg` under every other part of the window, painting the HUD's frame:
// background and grid, scan lines and dots, the side panels, the orb with its captions, the
// header and footer bands. It runs its own frame loop (a frame 33 ms after the previous one's
// drawing) and repaints only what changed since the frame the screen shows.
//
// Owned by the window (a child widget). UI thread only.
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/paint/canvas_scene.h"
#include "ui/hud_animation.h"
#include "ui/hud_clock.h"
#include "ui/hud_layout.h"
#include "ui/hud_status.h"
#include "ui/hud_text.h"
#include "ui/paint/image_copy.h"
#include "ui/paint/line_raster.h"
#include "ui/side_panels.h"

namespace ostrel {

class RingCoverageCache;

// The canvas's scene with what its text blocks show: the painter's scene decides where pixels
// may change, the rest is read only to paint them. A frame's pixels are a function of its scene
// (and the canvas's layout, which the scene's size matches).
struct HudScene : CanvasScene {
  LeftPanelSnapshot left;
  HudStatus status;       // the captions, the badge and the conversation frame's title row
  QString state_line;     // the state under the orb
  bool badge_lit = true;  // the badge's blink
};

class HudCanvas : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    // The panels' polls and refreshes; a detached thread each when empty (the owner then
    // cannot wait for them).
    SidePanels::Runner run_in_background;
    SidePanels::Clock wall_clock;  // wall seconds: retargets, holds and focus; the system's when empty
    HudDraw animation_draws;       // the animation's chance; the process's generator when empty
  };
  HudCanvas(QWidget* parent, Options options);

  // Lays the canvas out for a surface (its geometry becomes 0, 0, W, H).
  void set_layout(const HudLayout& layout);
  const HudLayout& layout() const { return _layout; }

  // What the frame shows of the session: all of `status` but the user's speaking, which the
  // canvas keeps itself (mark_user_activity).
  void show_status(const HudStatus& status);
  void show_state(const std::string& state, bool paused);
  // The user speaking: for 0.9 s from now when active, ended at once otherwise.
  void mark_user_activity(bool active);
  const HudStatus& status() const { return _status; }

  SidePanels& panels() { return _panels; }
  const SidePanels& panels() const { return _panels; }
  const HudAnimation& animation() const { return _animation; }
  // The canvas's time: a test moves the wall clock it gave, or the frame counter here.
  HudClock& clock() { return _clock; }
  const HudClock& clock() const { return _clock; }

  // Widgets over the canvas that paint every pixel of their rectangle besides those with
  // Qt::WA_OpaquePaintEvent: while they show, the canvas under them is left out of the repaint.
  void set_opaque_widgets(std::vector<QPointer<QWidget>> widgets) { _opaque_widgets = std::move(widgets); }
  QRegion region_in_view() const;  // the canvas minus the opaque sibling widgets over it

  // The frame loop. Stopped, frames advance only through advance_frame.
  void start_frames();
  void stop_frames() { _frames_running = false; }
  bool frames_running() const { return _frames_running; }
  // Whether anyone can see the canvas (the window shown, not minimized, exposed). While nobody
  // can, the loop builds and paints no frame at all; when the canvas shows again, the next
  // frame comes at once and repaints everything.
  void set_on_screen(bool on);
  bool on_screen() const { return _on_screen; }
  // One frame's state changes (animation, the user's speaking hold, the panels' data) without
  // painting, and the repaint of what differs from the frame shown.
  void advance_frame();
  void repaint_changes();

  QImage render_frame();                       // the current frame in a new W x H image
  void render_frame_into(QImage& image);       // the current frame painted into image
  QImage render_frame(const HudScene& scene);  // a scene's frame in a new image at its density
  HudScene scene(qreal dpr) const;             // the current frame's scene
  // The scene of the current frame had the animation been `animation` (a test's own).
  HudScene scene(qreal dpr, const HudAnimation& animation) const;

 signals:
  void orb_clicked();  // a left click within 0.4 x FACE of the orb's centre

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void _animate();  // one frame: advance, repaint, schedule the next one
  void _paint(QPainter& c, const QRegion& region);
  // The scene's frame; with `only`, items outside its marked tiles are left out.
  void _draw_scene(QPainter& c, const HudScene& scene, const DamageMask* only);
  void _draw_orb(QPainter& c, const OrbScene& orb, const DamageMask* only);
  void _rebuild_static_layers(qreal dpr);

  HudClock _clock;
  HudLayout _layout;
  HudStatus _status;
  double _user_speaking_until = 0.0;
  HudAnimation _animation;
  SidePanels _panels;
  std::vector<QPointer<QWidget>> _opaque_widgets;
  bool _frames_running = false;
  bool _on_screen = true;
  bool _frame_scheduled = false;  // a timer for the next frame is pending

  // Layers that do not change between frames, rebuilt when the surface size changes: the
  // background with its grid, the header band without its badge, the footer band.
  OpaqueLayer _base_layer;
  QImage _header_layer, _footer_layer;
  QSize _layers_size;
  qreal _layers_dpr = 0;
  // The scene the canvas's pixels show (the last frame's), the one being painted during the
  // frame's repaint, and what was painted from another scene since the last frame.
  std::shared_ptr<const HudScene> _shown_scene;
  const HudScene* _painting_scene = nullptr;
  QRegion _painted_elsewhere;
  std::shared_ptr<RingCoverageCache> _ring_coverage;  // the orb's rings' weights between frames
  ScanLineRaster _scan_lines;                         // the scan lines' pixels, per start fraction
};

}  // namespace ostrel
