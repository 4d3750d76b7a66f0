#pragma once
// The organizer helper: the small application that reads and writes the user's calendars and
// reminders and answers the calendar and reminder tools, one request per run (helper_bridge.h).
// Any thread; the environment (application folder, temporary folder) is read on every call.
#include "tools/helper_bridge.h"
#include "tools/tool_result.h"

namespace ostrel {

// Names, prefixes, the compile time-out and the messages of the organizer helper.
const HelperIdentity& organizer_helper_identity();

// The organizer helper's bridge on this platform's road. macOS: the application bundle built
// from `helpers/` of the application folder, with the module caches in `.swift-cache`. Linux:
// the program `ostrel-organizer-helper` (linux_organizer_helper_path()), started directly.
HelperBridge organizer_helper_bridge();

// Where the Linux helper program is looked for: OSTREL_ORGANIZER_HELPER when set, else
// `ostrel-organizer-helper` beside the running program.
std::filesystem::path linux_organizer_helper_path();

// The organizer tools work through the Linux helper on this system (the platform is Linux).
bool uses_linux_organizer_helper();

// The reply's "error" when the helper found no calendar store on the session bus.
inline constexpr const char* ORGANIZER_STORE_UNAVAILABLE = "calendar_store_unavailable";

// A helper reply (raw text) that says no calendar store answered: nothing was read or written.
bool is_store_unavailable_reply(std::string_view raw);

// The failed answer of a calendar or reminders tool whose helper run (`run_failed`) or reply
// failed with `text`: `permission_message` when the system refused access, else `prefix` and
// the text.
ToolResult helper_failure(const std::string& text, bool run_failed, const std::string& prefix,
                          const std::string& permission_message);

}  // namespace ostrel
