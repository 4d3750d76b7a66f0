#pragma once
// The Linux road of the screen capture: the active X11 window, captured from the root window
// over the window's frame (so it works without a compositor), written as a PNG (mode 0600) in
// the temporary folder. The answer follows the screen helper's reply contract (ok, detail,
// image_path, owner_name, window_title, bounds), so the caller reads both roads alike; the
// caller deletes the image file.
//
// libX11 is loaded at run time: a machine without it (or a Wayland session without X) gets a
// reply with ok false and a detail, never a failing start of the program. Calls are
// serialised inside (Xlib's error handler is process-wide); any thread may call.
#include <filesystem>
#include <nlohmann/json.hpp>

namespace ostrel {

// `temp_folder` empty: the system's temporary folder. The display is $DISPLAY.
nlohmann::ordered_json capture_active_window_x11(const std::filesystem::path& temp_folder = {});

}  // namespace ostrel
