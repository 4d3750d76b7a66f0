#pragma once
// Putting text on the user's clipboard through the system's own helper, the text on its
// standard input (never on a command line): `pbcopy` on macOS, `wl-copy` in a Wayland session,
// `xclip -selection clipboard` under X11. The clipboard keeps the text afterwards; what it held
// before is not restored. Any thread; blocks for at most `timeout`.
#include <chrono>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::chrono::seconds CLIPBOARD_TIMEOUT{5};

// True when the helper took the text and exited with status 0 in time. Otherwise false, with
// the reason in `error` (the helper's own message when it gave one). Windows has no road here.
bool copy_to_clipboard(std::string_view text, std::string& error,
                       std::chrono::milliseconds timeout = CLIPBOARD_TIMEOUT);

}  // namespace ostrel
