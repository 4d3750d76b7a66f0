// Which window is active, in this order: the root window's _NET_ACTIVE_WINDOW (a window
// manager that follows the EWMH sets it), else the top-level holding the input focus, else the
// top-level under the pointer. Its frame is the client area widened by _NET_FRAME_EXTENTS.
#include "tools/screen_capture_x11.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "platform/text.h"
#include "platform/x11_error_lock.h"
#include "tools/screen_image.h"

namespace ostrel {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* WAYLAND_NOT_SUPPORTED =
    "Wayland uzerinde ekran goruntusu alma henuz desteklenmiyor (X11 oturumu gerekli).";
constexpr long MAX_PROPERTY_LONGS = 1024;  // 4 KB of a window's name or class is plenty
constexpr int MAX_CLIENT_SEARCH_DEPTH = 3;

// The libX11 functions this road uses, looked up once.
struct Xlib {
  void* handle = nullptr;
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XGetWindowProperty) get_window_property = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XGetInputFocus) get_input_focus = nullptr;
  decltype(&::XQueryTree) query_tree = nullptr;
  decltype(&::XQueryPointer) query_pointer = nullptr;
  decltype(&::XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&::XTranslateCoordinates) translate_coordinates = nullptr;
  decltype(&::XGetImage) get_image = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XSync) sync = nullptr;
  // Empty when the library and every function were found; otherwise the first failure, and the
  // pointers must not be used.
  std::string error;
};

template <typename F>
void bind(Xlib& x, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(x.handle, name));
  if (!slot && x.error.empty()) x.error = std::string("libX11 icinde ") + name + " yok";
}

const Xlib& xlib() {
  // Runs once per process and is thread-safe as a static initializer. A failed load is remembered
  // too, so later captures return the same error without a retry. The library is never closed,
  // since the pointers stay in use.
  static const Xlib loaded = [] {
    Xlib x;
    x.handle = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x.handle) {
      const char* why = ::dlerror();
      x.error = std::string("libX11 yuklenemedi: ") + (why ? why : "bilinmeyen hata");
      return x;
    }
    bind(x, x.open_display, "XOpenDisplay");
    bind(x, x.close_display, "XCloseDisplay");
    bind(x, x.intern_atom, "XInternAtom");
    bind(x, x.get_window_property, "XGetWindowProperty");
    bind(x, x.free, "XFree");
    bind(x, x.get_input_focus, "XGetInputFocus");
    bind(x, x.query_tree, "XQueryTree");
    bind(x, x.query_pointer, "XQueryPointer");
    bind(x, x.get_window_attributes, "XGetWindowAttributes");
    bind(x, x.translate_coordinates, "XTranslateCoordinates");
    bind(x, x.get_image, "XGetImage");
    bind(x, x.set_error_handler, "XSetErrorHandler");
    bind(x, x.sync, "XSync");
    return x;
  }();
  return loaded;
}

// A window that vanishes mid-way gives BadWindow; Xlib's default handler would end the program.
// The flag is only touched while capture_mutex is held.
bool g_x_error = false;
// Xlib ignores the return value. Errors for requests without a reply arrive late, so the flag is
// reliable only after XSync.
int record_x_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}
std::mutex capture_mutex;

ordered_json failure(const std::string& detail) {
  ordered_json reply = ordered_json::object();
  reply["ok"] = false;
  reply["detail"] = detail;
  return reply;
}

// Reads from each lead byte how many continuation bytes follow: 0xC2 to 0xDF one, 0xE0 to 0xEF
// two, 0xF0 to 0xF4 three; 99 marks leads above 0xF4, which are refused. ASCII needs none, and
// empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else if (c >= 0xE0) {
      extra = c <= 0xEF ? 2 : 99;
    } else if (c >= 0xC2) {
      extra = 1;
    } else if (c >= 0x80) {
      return false;
    }
    if (extra == 99 || i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// WM_NAME and WM_CLASS are Latin-1 by the ICCCM; many clients put UTF-8 there anyway.
std::string as_utf8(std::string bytes) {
  // Valid UTF-8 passes unchanged; otherwise each byte is taken as Latin-1 and high ones become two
  // bytes, so 0xE9 turns into 0xC3 0xA9.
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Queries over one open connection. It borrows the function table and the display and closes
// neither, so it must not be used after close_display. Its requests rely on record_x_error being
// installed, because a window can vanish between two calls.
class Session {
 public:
  Session(const Xlib& x, Display* display) : x_(x), display_(display), root_(DefaultRootWindow(display)) {}

  Atom atom(const char* name) const { return x_.intern_atom(display_, name, False); }

  // The raw bytes (format 8) or items (format 32, as longs) of a property, bounded.
  std::optional<std::vector<unsigned char>> property(Window window, Atom name, Atom type, int& format,
                                                     unsigned long& items) const {
    Atom actual_type = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    format = 0;
    items = 0;
    // A missing property reports success with type None, so the status alone is not enough.
    if (x_.get_window_property(display_, window, name, 0, MAX_PROPERTY_LONGS, False, type, &actual_type, &format,
                               &items, &after, &data) != Success ||
        actual_type == None || !data) {
      if (data) x_.free(data);
      return std::nullopt;
    }
    // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, so the size follows
    // the C type and not the format number.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::vector<unsigned char> bytes(data, data + items * unit);
    x_.free(data);
    return bytes;
  }

  std::optional<std::vector<long>> longs(Window window, const char* name, Atom type) const {
    int format = 0;
    unsigned long items = 0;
    auto bytes = property(window, atom(name), type, format, items);
    if (!bytes || format != 32) return std::nullopt;
    std::vector<long> values(items);
    std::memcpy(values.data(), bytes->data(), items * sizeof(long));
    return values;
  }

  std::optional<std::string> text(Window window, Atom name, Atom type) const {
    int format = 0;
    unsigned long items = 0;
    auto bytes = property(window, name, type, format, items);
    if (!bytes || format != 8) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  Window parent_of(Window window) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!x_.query_tree(display_, window, &root, &parent, &children, &count)) return 0;
    if (children) x_.free(children);
    return parent;
  }

  std::vector<Window> children_of(Window window) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (!x_.query_tree(display_, window, &root, &parent, &children, &count)) return result;
    if (children) {
      result.assign(children, children + count);
      x_.free(children);
    }
    return result;
  }

  // The child of the root that holds `window`.
  Window top_level_of(Window window) const {
    // Climbs until the parent is the root. A failed query gives parent 0 and ends the loop, and 64
    // steps bound the climb if the tree changes meanwhile; the root itself yields 0.
    for (int steps = 0; window != 0 && window != root_ && steps < 64; ++steps) {
      const Window parent = parent_of(window);
      if (parent == root_) return window;
      window = parent;
    }
    return 0;
  }

  bool viewable(Window window) const {
    XWindowAttributes attributes{};
    return x_.get_window_attributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }

  Window active_window() const {
    if (auto active = longs(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && !active->empty() && (*active)[0] != 0) {
      // The property can name a window that is closed or hidden, so it counts only while viewable;
      // otherwise the focus is tried.
      const auto window = static_cast<Window>((*active)[0]);
      if (viewable(window)) return window;
    }
    Window focus = 0;
    int revert = 0;
    x_.get_input_focus(display_, &focus, &revert);
    // None and PointerRoot are special focus values, not windows. The focus is often on a child,
    // hence the climb to the top-level.
    if (focus != None && focus != PointerRoot && focus != root_) {
      if (const Window top = top_level_of(focus); top != 0 && viewable(top)) return top;
    }
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (x_.query_pointer(display_, root_, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask) && child != 0) {
      return child;
    }
    return 0;
  }

  // The window that carries the client's WM_CLASS: the window itself, or (a window manager's
  // frame) the first descendant that has one.
  Window client_of(Window window, int depth = 0) const {
    if (text(window, XA_WM_CLASS, XA_STRING)) return window;
    if (depth >= MAX_CLIENT_SEARCH_DEPTH) return 0;
    // Goes depth first, so a whole branch is searched before the next child. Finding none gives 0,
    // and the reply then has empty names.
    for (const Window child : children_of(window)) {
      if (const Window found = client_of(child, depth + 1)) return found;
    }
    return 0;
  }

  std::string owner_name(Window client) const {
    auto value = text(client, XA_WM_CLASS, XA_STRING);
    if (!value) return {};
    // WM_CLASS is "instance\0Class\0"; the class part names the application.
    const std::string& raw = *value;
    // With instance xterm and class XTerm, the first NUL is at 5, the rest starts at 6, and the
    // next NUL cuts it to XTerm. Text without a NUL is used whole.
    const auto split = raw.find('\0');
    std::string klass = split == std::string::npos ? raw : raw.substr(split + 1);
    if (const auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
    return trim(as_utf8(klass));
  }

  std::string window_title(Window client) const {
    // The EWMH name is UTF-8 by definition and comes first; a missing or empty one falls back to
    // WM_NAME of any type.
    if (auto name = text(client, atom("_NET_WM_NAME"), atom("UTF8_STRING")); name && !name->empty()) {
      return trim(as_utf8(*name));
    }
    if (auto name = text(client, XA_WM_NAME, AnyPropertyType)) return trim(as_utf8(*name));
    return {};
  }

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };

  std::optional<Rect> frame_of(Window window) const {
    XWindowAttributes attributes{};
    if (!x_.get_window_attributes(display_, window, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attribute position is relative to the parent, which may be a window manager's frame, so
    // the window's origin is translated to root coordinates.
    if (!x_.translate_coordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    Rect rect{x, y, attributes.width, attributes.height};
    if (auto extents = longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL); extents && extents->size() == 4) {
      // Extents come as left, right, top, bottom, and each is limited to 0..4096 so that a wild
      // value stays bounded. A client at 10,40 sized 800x600 with extents 5, 5, 30, 5 gives a
      // frame at 5,10 sized 810x635.
      const auto clamp = [](long v) { return static_cast<int>(std::clamp(v, 0L, 4096L)); };
      const int left = clamp((*extents)[0]), right = clamp((*extents)[1]);
      const int top = clamp((*extents)[2]), bottom = clamp((*extents)[3]);
      rect = {rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom};
    }
    // Only what is on the screen can be read from the root window.
    XWindowAttributes screen{};
    if (!x_.get_window_attributes(display_, root_, &screen)) return std::nullopt;
    // A frame at x -100 and 800 wide becomes x 0 and width 700. A frame wholly off the screen
    // leaves no area and gives no result.
    const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int x1 = std::min(rect.x + rect.width, screen.width), y1 = std::min(rect.y + rect.height, screen.height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
  }

  // The rectangle of the root window as 8-bit RGB rows.
  std::optional<std::string> grab(const Rect& rect) const {
    // The rectangle must lie inside the root, as frame_of ensures, or the server answers BadMatch.
    // Reading the root means a window on top of the active one shows in the picture too.
    XImage* image = x_.get_image(display_, root_, rect.x, rect.y, static_cast<unsigned>(rect.width),
                                 static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    struct Channel {
      unsigned long mask = 0, max = 1;
      int shift = 0;
      // Prepares scaling of a channel of any width to 8 bits with rounding. Mask 0xF800 gives
      // shift 11 and max 31, so a raw 16 becomes (16 * 255 + 15) / 31 = 132. A zero mask returns
      // early, as the loop would find no set bit, and the channel then yields 0.
      explicit Channel(unsigned long m) : mask(m) {
        if (mask == 0) return;
        while (!((mask >> shift) & 1UL)) ++shift;
        max = mask >> shift;
      }
      char operator()(unsigned long pixel) const {
        return static_cast<char>((((pixel & mask) >> shift) * 255UL + max / 2) / max);
      }
    };
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    std::string rgb(static_cast<std::size_t>(rect.width) * rect.height * 3, '\0');
    std::size_t at = 0;
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = image->f.get_pixel(image, x, y);
        rgb[at++] = red(pixel);
        rgb[at++] = green(pixel);
        rgb[at++] = blue(pixel);
      }
    }
    image->f.destroy_image(image);
    return rgb;
  }

 private:
  const Xlib& x_;
  Display* display_;
  Window root_;
};

// Writes the PNG to a new file "ostrel-screen-XXXXXX.png" that only the user can read.
std::optional<std::filesystem::path> write_png(const std::filesystem::path& folder, const std::string& rgb, int width,
                                               int height, std::string& error) {
  if (!vips_started()) {
    error = "libvips baslatilamadi";
    return std::nullopt;
  }
  std::string png;
  try {
    // libvips reads the pixels from rgb without copying them, so rgb must outlive the image.
    vips::VImage image =
        vips::VImage::new_from_memory(const_cast<char*>(rgb.data()), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    VipsBlob* blob = image.pngsave_buffer(vips::VImage::option()->set("compression", 1));
    std::size_t length = 0;
    const void* data = vips_blob_get(blob, &length);
    png.assign(static_cast<const char*>(data), length);
    vips_area_unref(VIPS_AREA(blob));
  } catch (const std::exception& e) {
    error = std::string("PNG yazilamadi: ") + e.what();
    return std::nullopt;
  }
  std::string name = (folder / "ostrel-screen-XXXXXX.png").string();
  // The 4 is the length of ".png", which mkstemps must leave in place while it replaces the X's.
  const int fd = ::mkstemps(name.data(), 4);  // created with mode 0600
  if (fd < 0) {
    error = std::string("gecici dosya olusturulamadi: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::size_t written = 0;
  // write may take only part of the data, so the loop goes on from what is written; an interrupted
  // call is repeated and any other error ends it.
  while (written < png.size()) {
    const ssize_t n = ::write(fd, png.data() + written, png.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // A failed close can mean lost data, so it counts as a failed write and the file is removed.
  if (written != png.size() || !closed) {
    ::unlink(name.c_str());
    error = "ekran goruntusu dosyaya yazilamadi";
    return std::nullopt;
  }
  return std::filesystem::path(name);
}

}  // namespace

// Finds the active window, reads its frame from the root and saves it as a PNG. The failures
// handled here come back as a reply with ok false and a detail. On success the file stays on disk
// under image_path, and nothing here deletes it later. An empty temp_folder means the system's
// temporary directory.
ordered_json capture_active_window_x11(const std::filesystem::path& temp_folder) {
  const char* display_name = std::getenv("DISPLAY");
  // Wayland is reported only without DISPLAY; a Wayland session that also offers an X display goes
  // on over X11.
  if (!display_name || !*display_name) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return failure(WAYLAND_NOT_SUPPORTED);
    return failure("X ekrani bulunamadi (DISPLAY tanimli degil).");
  }
  const Xlib& x = xlib();
  if (!x.error.empty()) return failure(x.error);

  // Xlib's error handler is one per process, so captures run one at a time, and the second lock
  // keeps other holders of it away from the handler until the old one is restored. Keep the two
  // locks in this order.
  std::lock_guard lock(capture_mutex);
  std::lock_guard handler_lock(x11_error_handler_lock());
  Display* display = x.open_display(nullptr);
  if (!display) return failure(std::string("X ekranina baglanilamadi: ") + display_name);
  g_x_error = false;
  const auto previous_handler = x.set_error_handler(record_x_error);

  ordered_json reply;
  {
    const Session session(x, display);
    const Window active = session.active_window();
    const Window client = active ? session.client_of(active) : 0;
    // Errors while looking for the window (a stale _NET_ACTIVE_WINDOW, a window that closed
    // meanwhile) only steered the search; from here on an error spoils the picture.
    x.sync(display, False);
    g_x_error = false;
    const auto frame = active ? session.frame_of(active) : std::nullopt;
    std::optional<std::string> rgb = frame ? session.grab(*frame) : std::nullopt;
    x.sync(display, False);
    if (!active) {
      reply = failure("Aktif pencere bulunamadi.");
    } else if (!frame || !rgb || g_x_error) {
      reply = failure("Aktif pencerenin goruntusu alinamadi.");
    } else {
      std::string error;
      const std::filesystem::path folder = temp_folder.empty() ? std::filesystem::temp_directory_path() : temp_folder;
      if (auto file = write_png(folder, *rgb, frame->width, frame->height, error)) {
        reply = ordered_json::object();
        reply["ok"] = true;
        reply["image_path"] = file->string();
        // Names are read after the error test, so a window that closes now costs only its name,
        // not the picture.
        reply["owner_name"] = client ? session.owner_name(client) : "";
        reply["window_title"] = client ? session.window_title(client) : "";
        reply["bounds"] = {{"x", frame->x}, {"y", frame->y}, {"width", frame->width}, {"height", frame->height}};
      } else {
        reply = failure(error);
      }
    }
  }
  // Put back while both locks are still held, so code waiting for the handler lock does not meet
  // record_x_error.
  x.set_error_handler(previous_handler);
  x.close_display(display);
  return reply;
}

}  // namespace ostrel
