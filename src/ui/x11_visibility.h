#pragma once
// Whether the X server sees a window wholly covered by others. The toolkit keeps such a window
// exposed (it only tells exposure by mapping), so the frame loop would paint for nobody; the X
// server reports it through VisibilityNotify, which the window must ask for itself. Where a
// compositor redirects the windows the server reports every mapped window as unobscured, and
// on other platforms nothing is watched: the window then counts as never covered.
//
// UI thread only.
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWindow;

namespace ostrel {

class X11Visibility : public QAbstractNativeEventFilter {
 public:
  // `changed` is called (on the UI thread) whenever the window becomes wholly covered or not.
  explicit X11Visibility(std::function<void(bool covered)> changed);
  ~X11Visibility() override;
  X11Visibility(const X11Visibility&) = delete;
  X11Visibility& operator=(const X11Visibility&) = delete;

  // Asks the X server for the visibility changes of `window`'s native window, unless they are
  // asked for already: call it again whenever the toolkit may have set the window's event mask
  // anew (a new native window, a change of its flags, an expose). Nothing on other platforms
  // or before the window has a native one.
  void watch(QWindow* window);
  bool covered() const { return _covered; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  std::function<void(bool)> _changed;
  std::uint32_t _window = 0;  // the X window watched, 0 for none
  bool _covered = false;
  bool _installed = false;
};

}  // namespace ostrel
