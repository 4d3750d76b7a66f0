#pragma once
// The screen helper: the small macOS application that captures the frontmost window
// (helpers/ostrel_screen_helper.swift), built and started through the helper bridge
// (helper_bridge.h) like the organizer helper, with its own names, a 40 s compile time-out and
// its own messages. It has one mode and never gets a payload, so it is always started with the
// mode and the output path. Any thread; the environment is read on every call.
#include "tools/helper_bridge.h"

namespace ostrel {

const HelperIdentity& screen_helper_identity();

// The application bundle built from `helpers/` of the application folder, module caches in
// `.swift-cache` (shared with the organizer helper).
HelperBridge screen_helper_bridge();

}  // namespace ostrel
