#pragma once
// The capture of the active window on this platform's road, answered in the screen helper's
// reply contract (see screen_vision.h for how the reply is read):
// - macOS: the screen helper, an application bundle built from helpers/ostrel_screen_helper.swift
//   and started through the helper bridge with the mode and the output path;
// - Linux: the X11 capture of screen_capture_x11.h, in this process.
// Blocking (up to the time-out, plus a first build on macOS); any thread.
#include <chrono>
#include <string>

namespace ostrel {

inline constexpr char SCREEN_CAPTURE_MODE[] = "capture_active_window";

struct CaptureRun {
  bool ok = false;   // the capture ran; `text` is its reply (possibly empty)
  std::string text;  // the reply, or the failure message of the run
};

CaptureRun capture_active_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ostrel
