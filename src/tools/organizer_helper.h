#pragma once
// The organizer helper: the small application that reads and writes the user's calendars and
// reminders and answers the calendar and reminder tools, one request per run (helper_bridge.h).
// Any thread; the environment (application folder, temporary folder) is read on every call.
#include "tools/helper_bridge.h"

namespace ostrel {

// Names, prefixes, the compile time-out and the messages of the organizer helper.
const HelperIdentity& organizer_helper_identity();

// The organizer helper's bridge on this platform's road: the application bundle built from
// `helpers/` of the application folder, with the module caches in `.swift-cache`.
HelperBridge organizer_helper_bridge();

}  // namespace ostrel
