#pragma once
// A real X11 window of the test on the display given by DISPLAY: a known class and title and a
// coloured pattern (left half red, right half blue, a green block of 40 x 30 at the top left),
// drawn after the server has shown it. The connection stays open while the object lives.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <string>

namespace ostrel::testing {

inline constexpr unsigned long X_RED = 0xFF0000, X_BLUE = 0x0000FF, X_GREEN = 0x00FF00;

struct TestWindowShape {
  int x = 100, y = 80;
  unsigned width = 320, height = 200;
  std::string instance = "ostrel-probe";
  std::string klass = "OstrelProbe";
  std::string net_wm_name;  // _NET_WM_NAME (UTF-8); empty: not set
  std::string wm_name;      // WM_NAME; empty: not set
};

class TestWindow {
 public:
  explicit TestWindow(const TestWindowShape& shape) : shape_(shape) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("no X display");
    root_ = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root_, shape.x, shape.y, shape.width, shape.height, 0, 0, 0);
    XSelectInput(display_, window_, ExposureMask | StructureNotifyMask);
    XClassHint hint;
    hint.res_name = const_cast<char*>(shape.instance.c_str());
    hint.res_class = const_cast<char*>(shape.klass.c_str());
    XSetClassHint(display_, window_, &hint);
    if (!shape.wm_name.empty()) XStoreName(display_, window_, shape.wm_name.c_str());
    if (!shape.net_wm_name.empty()) {
      XChangeProperty(display_, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(shape.net_wm_name.data()),
                      static_cast<int>(shape.net_wm_name.size()));
    }
    XMapWindow(display_, window_);
    for (XEvent event;;) {
      XNextEvent(display_, &event);
      if (event.type == Expose && event.xexpose.window == window_) break;
    }
    draw();
  }
  ~TestWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  Window id() const { return window_; }
  Display* display() const { return display_; }
  const TestWindowShape& shape() const { return shape_; }

  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // What a window manager does: announce the active window and the frame around it.
  void announce_active(long left, long right, long top, long bottom) {
    long active = static_cast<long>(window_);
    XChangeProperty(display_, root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&active), 1);
    long extents[4] = {left, right, top, bottom};
    XChangeProperty(display_, window_, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(extents), 4);
    XSync(display_, False);
  }
  void point_at_middle() {
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XWarpPointer(display_, None, root_, 0, 0, 0, 0, shape_.x + static_cast<int>(shape_.width / 2),
                 shape_.y + static_cast<int>(shape_.height / 2));
    XSync(display_, False);
  }

 private:
  void fill(unsigned long pixel, int x, int y, unsigned w, unsigned h) {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, pixel);
    XFillRectangle(display_, window_, gc, x, y, w, h);
    XFreeGC(display_, gc);
  }
  void draw() {
    fill(X_RED, 0, 0, shape_.width / 2, shape_.height);
    fill(X_BLUE, static_cast<int>(shape_.width / 2), 0, shape_.width - shape_.width / 2, shape_.height);
    fill(X_GREEN, 0, 0, 40, 30);
    XSync(display_, False);
  }

  TestWindowShape shape_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Window window_ = 0;
};

}  // namespace ostrel::testing
