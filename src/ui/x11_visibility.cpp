#include "ui/x11_visibility.h"

#include <QGuiApplication>
#include <QWindow>

#if defined(OSTREL_HAS_XCB)
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace ostrel {

X11Visibility::X11Visibility(std::function<void(bool covered)> changed) : _changed(std::move(changed)) {}

X11Visibility::~X11Visibility() {
  if (_installed && qApp) qApp->removeNativeEventFilter(this);
}

void X11Visibility::watch(QWindow* window) {
#if defined(OSTREL_HAS_XCB)
  if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  if (id == 0) return;
  if (!_installed) {
    qApp->installNativeEventFilter(this);
    _installed = true;
  }
  // The mask the toolkit chose is kept; only the visibility changes are added to it.
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
  if (!attributes) return;
  const bool selected = (attributes->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE) != 0;
  const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(attributes);
  if (selected && id == _window) return;
  if (!selected) {
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
  }
  _window = id;
  // The toolkit sets the whole mask again when the window's flags change: what changed
  // meanwhile is unknown, and the server tells only the next change. Until then the window
  // counts as seen (a covered window painting is the lesser fault).
  if (_covered) {
    _covered = false;
    if (_changed) _changed(false);
  }
#else
  (void)window;
#endif
}

bool X11Visibility::nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) {
#if defined(OSTREL_HAS_XCB)
  if (_window == 0 || type != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
  const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
  if (visibility->window != _window) return false;
  const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
  if (covered != _covered) {
    _covered = covered;
    if (_changed) _changed(covered);
  }
#else
  (void)type;
  (void)message;
#endif
  return false;  // the toolkit sees it too
}

}  // namespace ostrel
