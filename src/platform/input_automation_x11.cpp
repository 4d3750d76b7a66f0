// Input automation on X11 through the XTest extension. libX11 and libXtst are opened with dlopen
// on first use, so the program starts and runs on machines without them (or without X at all).
#include "platform/input_automation.h"

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/input_automation_backend.h"
#include "platform/input_keys.h"
#include "platform/x11_error_lock.h"

namespace ostrel {

namespace {

constexpr const char* INSTALL_HINT = "Quraşdırmaq üçün (Debian/Ubuntu): sudo apt install libxtst6 libx11-6";

// The entry points taken from the libraries; the declarations come from the headers, the code
// from dlopen.
struct XApi {
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultScreen) default_screen = nullptr;
  decltype(&XDisplayWidth) display_width = nullptr;
  decltype(&XDisplayHeight) display_height = nullptr;
  decltype(&XRootWindow) root_window = nullptr;
  decltype(&XQueryPointer) query_pointer = nullptr;
  decltype(&XDisplayKeycodes) display_keycodes = nullptr;
  decltype(&XGetKeyboardMapping) get_keyboard_mapping = nullptr;
  decltype(&XChangeKeyboardMapping) change_keyboard_mapping = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler = nullptr;  // libX11 1.7 and later
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XGetWindowProperty) get_window_property = nullptr;
  decltype(&XGetInputFocus) get_input_focus = nullptr;
  decltype(&XQueryTree) query_tree = nullptr;
  decltype(&XGetClassHint) get_class_hint = nullptr;
  decltype(&XTestQueryExtension) test_query_extension = nullptr;
  decltype(&XTestFakeMotionEvent) fake_motion = nullptr;
  decltype(&XTestFakeButtonEvent) fake_button = nullptr;
  decltype(&XTestFakeKeyEvent) fake_key = nullptr;
};

// Loaded once and never closed: unloading libX11 while a Display might live is not safe.
struct LoadedLibraries {
  XApi api;
  std::string error;
};

template <typename Function>
bool take(void* library, const char* name, Function& slot, std::string& error) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
  if (slot == nullptr && error.empty()) error = std::string("missing symbol ") + name;
  return slot != nullptr;
}

LoadedLibraries load_libraries() {
  LoadedLibraries out;
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) {
    out.error = ::dlerror();
    return out;
  }
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (xtst == nullptr) {
    out.error = ::dlerror();
    ::dlclose(x11);
    return out;
  }
  XApi& a = out.api;
  std::string& e = out.error;
  take(x11, "XOpenDisplay", a.open_display, e);
  take(x11, "XCloseDisplay", a.close_display, e);
  take(x11, "XDefaultScreen", a.default_screen, e);
  take(x11, "XDisplayWidth", a.display_width, e);
  take(x11, "XDisplayHeight", a.display_height, e);
  take(x11, "XRootWindow", a.root_window, e);
  take(x11, "XQueryPointer", a.query_pointer, e);
  take(x11, "XDisplayKeycodes", a.display_keycodes, e);
  take(x11, "XGetKeyboardMapping", a.get_keyboard_mapping, e);
  take(x11, "XChangeKeyboardMapping", a.change_keyboard_mapping, e);
  take(x11, "XSync", a.sync, e);
  take(x11, "XFree", a.free, e);
  take(x11, "XSetErrorHandler", a.set_error_handler, e);
  take(x11, "XInternAtom", a.intern_atom, e);
  take(x11, "XGetWindowProperty", a.get_window_property, e);
  take(x11, "XGetInputFocus", a.get_input_focus, e);
  take(x11, "XQueryTree", a.query_tree, e);
  take(x11, "XGetClassHint", a.get_class_hint, e);
  take(xtst, "XTestQueryExtension", a.test_query_extension, e);
  take(xtst, "XTestFakeMotionEvent", a.fake_motion, e);
  take(xtst, "XTestFakeButtonEvent", a.fake_button, e);
  take(xtst, "XTestFakeKeyEvent", a.fake_key, e);
  std::string optional_missing;
  take(x11, "XSetIOErrorExitHandler", a.set_io_error_exit_handler, optional_missing);
  return out;
}

// The entry points, loaded by the first use that finds both libraries complete; until then each
// use tries again, so installing libxtst6 takes effect without a restart. Null with the reason.
const XApi* x_api(std::string& error) {
  static std::mutex mutex;
  static XApi api;
  static bool loaded = false;
  std::lock_guard lock(mutex);
  if (loaded) return &api;
  LoadedLibraries attempt = load_libraries();
  if (!attempt.error.empty()) {
    error = attempt.error;
    return nullptr;
  }
  api = attempt.api;
  loaded = true;
  return &api;
}

// Xlib's default error handlers end the process. Protocol errors of our requests are collected
// instead while a call runs (the handler is process-wide, so it is installed only for the
// duration of one call, under the facility's lock).
thread_local int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

// A lost connection must not end the program either: the display is marked dead and later
// actions report it.
void note_connection_lost(Display*, void* user_data) { *static_cast<bool*>(user_data) = true; }

// The keysym X uses for a character: Latin-1 keysyms equal their code point, a few legacy
// keysyms (the ones keyboard layouts use for Turkish letters) come from the keysym tables, and
// every other character has its Unicode keysym.
KeySym keysym_for_character(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case U'Ğ': return XK_Gbreve;
    case U'ğ': return XK_gbreve;
    case U'İ': return XK_Iabovedot;
    case U'ı': return XK_idotless;
    case U'Ş': return XK_Scedilla;
    case U'ş': return XK_scedilla;
    case U'€': return XK_EuroSign;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return NoSymbol;
  return static_cast<KeySym>(0x01000000u | static_cast<unsigned>(c));
}

KeySym keysym_for_named(NamedKey key) {
  switch (key) {
    case NamedKey::enter: return XK_Return;
    case NamedKey::tab: return XK_Tab;
    case NamedKey::escape: return XK_Escape;
    case NamedKey::space: return XK_space;
    case NamedKey::backspace: return XK_BackSpace;
    case NamedKey::delete_forward: return XK_Delete;
    case NamedKey::insert: return XK_Insert;
    case NamedKey::up: return XK_Up;
    case NamedKey::down: return XK_Down;
    case NamedKey::left: return XK_Left;
    case NamedKey::right: return XK_Right;
    case NamedKey::home: return XK_Home;
    case NamedKey::end: return XK_End;
    case NamedKey::page_up: return XK_Prior;
    case NamedKey::page_down: return XK_Next;
    case NamedKey::ctrl: return XK_Control_L;
    case NamedKey::alt: return XK_Alt_L;
    case NamedKey::shift: return XK_Shift_L;
    case NamedKey::command: return XK_Super_L;
    case NamedKey::caps_lock: return XK_Caps_Lock;
    default: break;
  }
  return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::f1));
}

// Where a keysym sits on the keyboard: its key, and whether Shift reaches it.
struct KeyPlace {
  KeyCode code = 0;
  bool shifted = false;
};

class X11Automation final : public InputAutomation {
 public:
  X11Automation(const XApi& api, Display* display) : x_(api), display_(display) {
    if (x_.set_io_error_exit_handler != nullptr) x_.set_io_error_exit_handler(display_, note_connection_lost, &lost_);
    screen_ = x_.default_screen(display_);
    root_ = x_.root_window(display_, screen_);
    x_.display_keycodes(display_, &min_code_, &max_code_);
  }
  ~X11Automation() override {
    if (lost_) return;
    release_lent_keys();
    x_.sync(display_, False);
    x_.close_display(display_);
  }
  X11Automation(const X11Automation&) = delete;
  X11Automation& operator=(const X11Automation&) = delete;

  std::optional<ActiveWindow> active_window() override {
    std::lock_guard lock(mutex_);
    if (lost_) return std::nullopt;
    std::lock_guard handler_lock(x11_error_handler_lock());
    auto previous_handler = x_.set_error_handler(record_x_error);
    last_x_error = 0;
    std::optional<ActiveWindow> found;
    Window window = active_window_id();
    // The window or, for a child holding the focus, the nearest ancestor that names its program.
    for (int depth = 0; window != 0 && window != root_ && depth < 32 && !found; ++depth) {
      XClassHint hint{};
      if (x_.get_class_hint(display_, window, &hint) != 0) {
        ActiveWindow facts;
        facts.program = std::string(hint.res_name != nullptr ? hint.res_name : "") + "." +
                        (hint.res_class != nullptr ? hint.res_class : "");
        if (hint.res_name != nullptr) x_.free(hint.res_name);
        if (hint.res_class != nullptr) x_.free(hint.res_class);
        facts.title = text_property(window, "_NET_WM_NAME", "UTF8_STRING");
        if (facts.title.empty()) facts.title = text_property(window, "WM_NAME", "STRING");
        found = facts;
        break;
      }
      window = parent_of(window);
    }
    x_.sync(display_, False);
    x_.set_error_handler(previous_handler);
    if (lost_ || last_x_error != 0) return std::nullopt;
    return found;
  }

  void set_fail_safe(bool on) override {
    std::lock_guard lock(mutex_);
    fail_safe_ = on;
  }

  ActionResult click_at(int x, int y) override {
    return run([&] {
      x_.fake_motion(display_, screen_, x, y, CurrentTime);
      click_button();
      return ActionResult{};
    });
  }

  ActionResult click() override {
    return run([&] {
      click_button();
      return ActionResult{};
    });
  }

  ActionResult move_to(int x, int y) override {
    return run([&] {
      x_.fake_motion(display_, screen_, x, y, CurrentTime);
      return ActionResult{};
    });
  }

  ActionResult type_text(std::string_view text, std::chrono::milliseconds interval) override {
    std::optional<std::u32string> characters = decode_utf8(text);
    if (!characters) return {"text is not valid UTF-8"};
    return run([&] {
      // Keys for the characters the map lacks are lent before the first keystroke, so an
      // application sees one settled map while the text arrives.
      for (char32_t c : *characters) place_of(keysym_for_character(c));
      bool first = true;
      for (char32_t c : *characters) {
        // The corner is looked at before every keystroke, so it stops a long text at once.
        if (!first) {
          if (ActionResult stop = check_fail_safe(); !stop.ok()) return stop;
        }
        first = false;
        KeySym symbol = keysym_for_character(c);
        if (symbol == NoSymbol) return ActionResult{"cannot type control character " + std::to_string(c)};
        std::optional<KeyPlace> place = place_of(symbol);
        if (!place) return ActionResult{"no free key to type character " + std::to_string(c)};
        tap(*place);
        if (interval.count() > 0) std::this_thread::sleep_for(interval);
      }
      return ActionResult{};
    });
  }

  ActionResult press_key(std::string_view key) override {
    std::optional<KeySpec> spec = parse_key_name(key);
    if (!spec) return {unknown_key_error(key)};
    return run([&] {
      std::optional<KeyPlace> place = place_of(keysym_of(*spec));
      if (!place) return ActionResult{"no free key for " + std::string(key)};
      tap(*place);
      return ActionResult{};
    });
  }

  ActionResult hotkey(const std::vector<std::string>& keys) override {
    std::vector<KeySpec> specs;
    for (const std::string& key : keys) {
      std::optional<KeySpec> spec = parse_key_name(key);
      if (!spec) return {unknown_key_error(key)};
      specs.push_back(*spec);
    }
    return run([&] {
      std::vector<KeyCode> codes;
      for (size_t i = 0; i < specs.size(); ++i) {
        std::optional<KeyPlace> place = place_of(keysym_of(specs[i]));
        if (!place) return ActionResult{"no free key for " + keys[i]};
        codes.push_back(place->code);  // a combination takes the key itself, Shift only when named
      }
      for (KeyCode code : codes) x_.fake_key(display_, code, True, CurrentTime);
      for (auto code = codes.rbegin(); code != codes.rend(); ++code) x_.fake_key(display_, *code, False, CurrentTime);
      return ActionResult{};
    });
  }

 private:
  // Runs one action under the lock: connection check, fail-safe, the action, then a round trip so
  // the server has taken every event and any protocol error is seen.
  template <typename Action>
  ActionResult run(Action&& action) {
    std::lock_guard lock(mutex_);
    if (lost_) return {"the connection to the X server is lost"};
    std::lock_guard handler_lock(x11_error_handler_lock());
    auto previous_handler = x_.set_error_handler(record_x_error);
    last_x_error = 0;
    ActionResult result = check_fail_safe();
    if (result.ok()) result = action();
    x_.sync(display_, False);
    x_.set_error_handler(previous_handler);
    if (lost_) return {"the connection to the X server is lost"};
    if (result.ok() && last_x_error != 0)
      result.error = "X request failed with error code " + std::to_string(last_x_error);
    return result;
  }

  // The window manager's active window, else the window with the input focus; 0 when none.
  Window active_window_id() {
    const Atom active = x_.intern_atom(display_, "_NET_ACTIVE_WINDOW", True);
    if (active != 0) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (x_.get_window_property(display_, root_, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                 &data) == Success &&
          data != nullptr) {
        Window window = format == 32 && count == 1 ? *reinterpret_cast<Window*>(data) : 0;
        x_.free(data);
        if (window != 0) return window;
      } else if (data != nullptr) {
        x_.free(data);
      }
    }
    Window focus = 0;
    int revert = 0;
    x_.get_input_focus(display_, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
  }

  Window parent_of(Window window) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (x_.query_tree(display_, window, &root_return, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) x_.free(children);
    return parent;
  }

  // A text property of the window (at most 1024 bytes), or empty.
  std::string text_property(Window window, const char* name, const char* type_name) {
    const Atom property = x_.intern_atom(display_, name, True);
    const Atom wanted = x_.intern_atom(display_, type_name, True);
    if (property == 0 || wanted == 0) return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (x_.get_window_property(display_, window, property, 0, 256, False, wanted, &type, &format, &count, &after,
                               &data) == Success &&
        data != nullptr) {
      if (type == wanted && format == 8) text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) x_.free(data);
    return text;
  }

  ActionResult check_fail_safe() {
    if (!fail_safe_) return {};
    Window root_return = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    if (!x_.query_pointer(display_, root_, &root_return, &child, &x, &y, &window_x, &window_y, &mask)) return {};
    if (pointer_in_corner(x, y, x_.display_width(display_, screen_), x_.display_height(display_, screen_)))
      return {fail_safe_error(x, y)};
    return {};
  }

  void click_button() {
    x_.fake_button(display_, Button1, True, CurrentTime);
    x_.fake_button(display_, Button1, False, CurrentTime);
  }

  void tap(const KeyPlace& place) {
    const std::optional<KeyPlace> shift = place.shifted ? place_of(XK_Shift_L) : std::nullopt;
    if (shift) x_.fake_key(display_, shift->code, True, CurrentTime);
    x_.fake_key(display_, place.code, True, CurrentTime);
    x_.fake_key(display_, place.code, False, CurrentTime);
    if (shift) x_.fake_key(display_, shift->code, False, CurrentTime);
    x_.sync(display_, False);
  }

  KeySym keysym_of(const KeySpec& spec) const {
    return spec.named ? keysym_for_named(*spec.named) : keysym_for_character(spec.character);
  }

  // The key that gives the keysym in the current keyboard map (plain or with Shift). A keysym the
  // map lacks gets a key without symbols lent to it.
  //
  // Design note: lent keys keep their symbol until the facility ends (or the key is lent again,
  // least recently used first). Giving a key back right after its key events would race the
  // receiving application: it reads the keyboard map when it handles the change notice, which
  // may be after the key has been given back, and then the key types nothing.
  std::optional<KeyPlace> place_of(KeySym symbol) {
    if (symbol == NoSymbol) return std::nullopt;
    int per_code = 0;
    const int count = max_code_ - min_code_ + 1;
    KeySym* map = x_.get_keyboard_mapping(display_, static_cast<KeyCode>(min_code_), count, &per_code);
    if (map == nullptr) return std::nullopt;
    std::optional<KeyPlace> found;
    std::optional<KeyCode> spare;
    for (int i = 0; i < count && !found; ++i) {
      const KeySym* row = map + static_cast<ptrdiff_t>(i) * per_code;
      const auto code = static_cast<KeyCode>(min_code_ + i);
      if (row[0] == symbol) found = KeyPlace{code, false};
      else if (per_code > 1 && row[1] == symbol) found = KeyPlace{code, true};
      if (std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; })) spare = code;
    }
    x_.free(map);
    if (found) {
      auto lent = std::find(lent_.begin(), lent_.end(), found->code);
      if (lent != lent_.end()) std::rotate(lent, lent + 1, lent_.end());  // now the most recently used
      return found;
    }
    KeyCode code = 0;
    if (spare) {
      code = *spare;
      lent_.push_back(code);
    } else if (!lent_.empty()) {
      code = lent_.front();
      std::rotate(lent_.begin(), lent_.begin() + 1, lent_.end());
    } else {
      return std::nullopt;
    }
    std::vector<KeySym> row(static_cast<size_t>(per_code), NoSymbol);
    row[0] = symbol;
    if (per_code > 1) row[1] = symbol;
    x_.change_keyboard_mapping(display_, code, per_code, row.data(), 1);
    x_.sync(display_, False);
    return KeyPlace{code, false};
  }

  void release_lent_keys() {
    if (lent_.empty()) return;
    int per_code = 0;
    KeySym* probe = x_.get_keyboard_mapping(display_, lent_.front(), 1, &per_code);
    if (probe != nullptr) x_.free(probe);
    per_code = std::max(per_code, 1);
    std::vector<KeySym> empty(static_cast<size_t>(per_code), NoSymbol);
    for (KeyCode code : lent_) x_.change_keyboard_mapping(display_, code, per_code, empty.data(), 1);
    lent_.clear();
  }

  const XApi x_;  // a copy: the loaded table may be gone before a facility held in a static
  Display* display_;
  std::mutex mutex_;
  bool fail_safe_ = false;
  bool lost_ = false;
  int screen_ = 0;
  Window root_ = 0;
  int min_code_ = 8;
  int max_code_ = 255;
  std::vector<KeyCode> lent_;  // keys lent to symbols the map lacked, least recently used first
};

}  // namespace

std::unique_ptr<InputAutomation> open_input_automation(std::string& error, std::string& install_hint) {
  install_hint = INSTALL_HINT;
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    error = wayland != nullptr && *wayland != '\0'
                ? "Wayland session without an X server (DISPLAY is not set); input automation needs X11 or XWayland"
                : "no X display (DISPLAY is not set)";
    return nullptr;
  }
  const XApi* api = x_api(error);
  if (api == nullptr) return nullptr;
  Display* display = api->open_display(display_name);
  if (display == nullptr) {
    error = std::string("cannot open X display ") + display_name;
    return nullptr;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!api->test_query_extension(display, &event_base, &error_base, &major, &minor)) {
    api->close_display(display);
    error = std::string("the X server at ") + display_name + " has no XTest extension";
    return nullptr;
  }
  error.clear();
  install_hint.clear();
  return std::make_unique<X11Automation>(*api, display);
}

}  // namespace ostrel
