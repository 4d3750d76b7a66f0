#pragma once
// The send_whatsapp_message tool: finds the recipient (a number, or a name looked up in the
// contact book), opens a chat with the message typed in, in the WhatsApp desktop application
// (its whatsapp:// address) or in WhatsApp Web, and on request presses Return to send it.
//
// Roads: macOS opens with `open`, presses Return by AppleScript (`osascript`, which needs the
// accessibility permission) and, when only a name is known, searches the name in the desktop
// application through the clipboard (`pbcopy`). Windows hands the addresses to the system's
// handlers and never sends by itself. Linux opens the desktop application when a handler for
// whatsapp:// is registered (`xdg-mime`), else WhatsApp Web, both through `xdg-open`, and sends
// by pressing Return with the input automation facility in an X11 session.
//
// The message and the name are only ever data: percent-encoded in the addresses, or on the
// clipboard's standard input; no script or command line holds them.
//
// Blocks its thread for the whole road (a few seconds when sending); call from a worker.
// The tool uses the user's clipboard, keyboard focus and front window.
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/input_automation.h"
#include "tools/tool_result.h"

namespace ostrel {

inline constexpr std::array<std::string_view, 2> PREFERRED_BROWSERS = {"Google Chrome", "Safari"};
// The pause between opening a chat and pressing Return, so that the window is ready.
inline constexpr double AUTO_SEND_DELAY_SECONDS = 2.4;
// The WhatsApp Web site; OSTREL_WHATSAPP_WEB_URL replaces it (https://, or plain http:// to the
// loopback host only).
inline constexpr std::string_view WHATSAPP_WEB_DEFAULT_URL = "https://web.whatsapp.com";

// What the Linux road needs beyond child processes; tests replace both.
struct WhatsAppHooks {
  // Waits before Return is pressed (AUTO_SEND_DELAY_SECONDS).
  std::function<void(std::chrono::milliseconds)> pause;
  // The input automation facility, loaded when a message is to be sent at once.
  std::function<AutomationLoad()> load_automation;
  // How long, after the pause, WhatsApp may take to become the active window; Return is
  // pressed only into it.
  std::chrono::milliseconds focus_wait{8000};
};

// Whether keystrokes into this window reach WhatsApp: the desktop program's window (its class
// names WhatsApp), or a browser's window whose title names WhatsApp.
bool is_whatsapp_window(const ActiveWindow& window);

// Real waiting and the system's own facility.
WhatsAppHooks default_whatsapp_hooks();

// The chat addresses; `number` is normalised digits, the message is trimmed and
// percent-encoded (everything but ASCII letters, digits and "_.-~/").
std::string whatsapp_desktop_address(std::string_view number, std::string_view message);
std::string whatsapp_web_address(std::string_view number, std::string_view message);

// The tool; `app_target` is "desktop", "web" or "auto" (anything else counts as "auto").
// Saving a newly resolved recipient may throw when the memory document cannot be written.
// Done: the message was sent (send_now) or the draft asked for is open. Asked: the chat is
// open with the message but this system cannot press Return, so the user sends it. Failed:
// nothing could be opened, or the automatic send failed. Not supported: a name alone off macOS.
ToolResult send_whatsapp_message(const std::string& message, const std::string& phone_number = "",
                                 const std::string& recipient_name = "", bool send_now = false,
                                 const std::string& app_target = "auto");
ToolResult send_whatsapp_message(const std::string& message, const std::string& phone_number,
                                 const std::string& recipient_name, bool send_now, const std::string& app_target,
                                 const WhatsAppHooks& hooks);

}  // namespace ostrel
