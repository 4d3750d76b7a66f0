/*
 * Opens a WhatsApp chat with the message already filled in and, on request, presses Return to send
 * it. The recipient is first settled into a name, a number or both, with the contact store filling
 * gaps; then the desktop application is tried unless the web was asked for, and WhatsApp Web
 * follows when no desktop step has given an answer. Steps report success and a detail text, which
 * the final function turns into a tool result. For chats opened by number, Return is pressed only
 * after a check that WhatsApp is in front, by script on macOS and through the input facility under
 * X11.
 */
#include "tools/whatsapp.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/http.h"
#include "platform/platform_name.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/contacts.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds LAUNCH_TIMEOUT = 10s;
constexpr std::chrono::seconds MIME_QUERY_TIMEOUT = 5s;
constexpr std::chrono::seconds AUTO_SEND_SCRIPT_TIMEOUT = 12s;
// Applies to each by-name script separately and has to exceed its built-in delays: the search
// script waits 1.1 + 0.3 + 0.1 + 1.0 = 2.5 s, the paste script 0.7 + 0.2 + 0.3 = 1.2 s.
constexpr std::chrono::seconds NAME_SCRIPT_TIMEOUT = 14s;
constexpr std::chrono::milliseconds FOCUS_POLL = 50ms;
constexpr const char* DEFAULT_BROWSER = "varsayılan tarayıcı";

// Parts of the window classes of the browsers WhatsApp Web runs in.
constexpr std::string_view BROWSER_CLASSES[] = {
    "firefox",  "navigator", "chromium",  "google-chrome", "brave",  "microsoft-edge", "opera",     "vivaldi",
    "epiphany", "falkon",    "librewolf", "waterfox",      "floorp", "qutebrowser",    "konqueror", "safari"};
constexpr const char* WHATSAPP_APP = "WhatsApp";
constexpr const char* PERMISSION_HINT = "Sistem Ayarları > Gizlilik ve Güvenlik > Erişilebilirlik izni gerekebilir.";

enum class Road { macos, windows, linux };

Road current_road() {
  if (is_windows()) return Road::windows;
  if (is_macos()) return Road::macos;
  return Road::linux;
}

// A step's outcome: done, or why not (the text the answer carries).
struct Step {
  // On success the detail depends on the step: an answer sentence, a handler's name, a script's
  // output or the browser that was opened.
  bool ok = false;
  std::string detail;
};

// ----- child processes -------------------------------------------------------------------------

ProcessResult run_with_timeout(const std::vector<std::string>& argv, std::chrono::seconds timeout) {
  ProcessOptions options;
  options.timeout = timeout;
  return run_process(argv, options);
}

// Why a program could not run to its end: it did not start, or it ran out of time.
std::string run_error(const ProcessResult& result, std::chrono::seconds timeout) {
  if (!result.started) return result.error;
  return result.error.empty() ? std::to_string(timeout.count()) + " saniyede yanıt vermedi" : result.error;
}

bool ran_to_end(const ProcessResult& result) { return result.started && !result.timed_out; }

// The program's own complaint: standard error, else standard output, else `fallback`.
std::string complaint(const ProcessResult& result, std::string fallback) {
  std::string text = trim(result.err);
  if (text.empty()) text = trim(result.out);
  return text.empty() ? fallback : text;
}

// ----- AppleScript -----------------------------------------------------------------------------

// An AppleScript string literal holding `text` as it is.
std::string applescript_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the backslash a quote would end the literal early: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string script_of(const std::vector<std::string>& lines) {
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  return script;
}

std::string delay_text(double seconds) {
  char buffer[32];
  // to_chars writes the shortest form with a dot whatever the locale, so 0.5 stays 0.5; a decimal
  // comma would break the delay line.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(seconds);
}

// Return is pressed only when WhatsApp, or a window whose title names it, is in front; the
// script answers "not-front" otherwise.
std::string auto_send_script(std::string_view app_name) {
  // The `try` keeps an application without a front window from ending the script with an error;
  // its title stays empty and the name decides alone. The early `return` skips the key press, and
  // osascript prints its value, which is how "not-front" gets back to press_return_in.
  return script_of({"delay " + delay_text(AUTO_SEND_DELAY_SECONDS),
                    "tell application " + applescript_string(app_name) + " to activate", "delay 0.3",
                    "tell application \"System Events\"",
                    "    set frontApp to first application process whose frontmost is true",
                    "    set frontTitle to \"\"", "    try",
                    "        set frontTitle to name of front window of frontApp", "    end try",
                    std::string("    if name of frontApp is not \"WhatsApp\" and frontTitle does not contain ") +
                        "\"WhatsApp\" then return \"not-front\"",
                    "    key code 36", "end tell"});
}

std::string search_script() {
  // Expects the contact's name on the clipboard. Command-F goes to the search field, Command-A
  // selects any earlier search text so that the paste replaces it, and the one-second delay gives
  // the results time to appear before Return picks one.
  return script_of({"tell application \"WhatsApp\" to activate", "delay 1.1", "tell application \"System Events\"",
                    "    keystroke \"f\" using {command down}", "    delay 0.3",
                    "    keystroke \"a\" using {command down}", "    delay 0.1",
                    "    keystroke \"v\" using {command down}", "    delay 1.0", "    key code 36", "end tell"});
}

std::string paste_script(bool send_now) {
  // Pastes into whatever chat the search left open, so it must follow search_script, with the
  // message on the clipboard by then.
  std::vector<std::string> lines = {"delay 0.7",
                                    "tell application \"WhatsApp\" to activate",
                                    "delay 0.2",
                                    "tell application \"System Events\"",
                                    "    keystroke \"v\" using {command down}",
                                    "    delay 0.3"};
  if (send_now) lines.push_back("    key code 36");
  lines.push_back("end tell");
  return script_of(lines);
}

Step run_osascript(const std::string& script, std::chrono::seconds timeout) {
  const ProcessResult result = run_with_timeout({"osascript", "-e", script}, timeout);
  if (!ran_to_end(result)) return {false, "AppleScript çalıştırılamadı: " + run_error(result, timeout)};
  if (result.exit_code != 0) return {false, complaint(result, "Bilinmeyen AppleScript hatası")};
  // osascript ends its output with a newline; trimming lets the answer be compared with
  // "not-front" exactly.
  return {true, trim(result.out)};
}

// ----- opening the chat --------------------------------------------------------------------------

// The registered handler of whatsapp:// addresses on Linux, or nothing with the reason.
Step linux_whatsapp_handler() {
  const ProcessResult result =
      run_with_timeout({"xdg-mime", "query", "default", "x-scheme-handler/whatsapp"}, MIME_QUERY_TIMEOUT);
  if (!ran_to_end(result)) return {false, run_error(result, MIME_QUERY_TIMEOUT)};
  const std::string handler = trim(result.out);
  // xdg-mime can exit with 0 and print nothing when no handler is registered, so both are checked.
  if (result.exit_code != 0 || handler.empty()) return {false, "whatsapp:// adresleri için kayıtlı bir uygulama yok."};
  return {true, handler};
}

Step open_whatsapp_desktop_via_scheme(std::string_view number, std::string_view message) {
  const std::string address = whatsapp_desktop_address(number, message);
  switch (current_road()) {
    case Road::windows:
      // Design note: the system's handler for the scheme is the only way in; handing the same
      // address to the browser instead would reach the same handler again.
      if (open_with_default_handler(address)) return {true, "WhatsApp Desktop sohbeti açıldı."};
      return {false, "WhatsApp Desktop açılamadı: whatsapp:// adresini açacak bir uygulama yok."};
    case Road::linux: {
      const Step handler = linux_whatsapp_handler();
      if (!handler.ok) return {false, handler.detail};
      if (open_with_default_handler(address)) return {true, "WhatsApp Desktop sohbeti açıldı."};
      return {false, "WhatsApp Desktop açılamadı: xdg-open adresi açamadı."};
    }
    case Road::macos: break;
  }
  const ProcessResult result = run_with_timeout({"open", address}, LAUNCH_TIMEOUT);
  if (!ran_to_end(result)) return {false, "WhatsApp Desktop açılamadı: " + run_error(result, LAUNCH_TIMEOUT)};
  if (result.exit_code != 0) return {false, complaint(result, "WhatsApp URL scheme açılamadı.")};
  return {true, "WhatsApp Desktop sohbeti açıldı."};
}

// macOS only: the chat found by the desktop application's own search for the name.
Step open_whatsapp_desktop_by_name(const std::string& name, const std::string& message, bool send_now) {
  // Launch, copy the name, search, copy the message, paste: the clipboard holds one text at a
  // time, so the message may be copied only after the search script has finished with the name.
  // Each failure stops the sequence, since a paste after a failed search could land in another
  // chat. Afterwards the clipboard is left with the message.
  const ProcessResult launched = run_with_timeout({"open", "-a", WHATSAPP_APP}, LAUNCH_TIMEOUT);
  if (!launched.ok()) {
    const std::string why = ran_to_end(launched)
                                ? complaint(launched, "open " + std::to_string(launched.exit_code) + " koduyla bitti")
                                : run_error(launched, LAUNCH_TIMEOUT);
    return {false, "WhatsApp Desktop açılamadı: " + why};
  }
  std::string clipboard_error;
  if (!copy_to_clipboard(name, clipboard_error)) return {false, "WhatsApp Desktop açılamadı: " + clipboard_error};
  if (Step searched = run_osascript(search_script(), NAME_SCRIPT_TIMEOUT); !searched.ok) return searched;
  if (!copy_to_clipboard(message, clipboard_error)) return {false, "Mesaj panoya kopyalanamadı: " + clipboard_error};
  if (Step pasted = run_osascript(paste_script(send_now), NAME_SCRIPT_TIMEOUT); !pasted.ok) return pasted;
  if (send_now) return {true, "WhatsApp Desktop üzerinden " + name + " kişisine mesaj gönderildi."};
  return {true, "WhatsApp Desktop üzerinden " + name + " için taslak mesaj açıldı."};
}

// On success the detail is the browser's name.
Step open_whatsapp_web(std::string_view number, std::string_view message) {
  const std::string address = whatsapp_web_address(number, message);
  if (current_road() != Road::macos) {
    if (open_in_browser(address)) return {true, DEFAULT_BROWSER};
    return {false, "WhatsApp Web açılamadı: varsayılan tarayıcı adresi açamadı."};
  }
  // Browsers are tried in list order. A non-zero exit, as `open -a` gives for an application it
  // cannot find, moves on to the next, while a run that fails to start or times out ends the
  // attempt, since the same `open` program would be used again.
  for (const std::string_view browser : PREFERRED_BROWSERS) {
    const ProcessResult result = run_with_timeout({"open", "-a", std::string(browser), address}, LAUNCH_TIMEOUT);
    if (!ran_to_end(result)) return {false, "WhatsApp Web açılamadı: " + run_error(result, LAUNCH_TIMEOUT)};
    if (result.exit_code == 0) return {true, std::string(browser)};
  }
  const ProcessResult result = run_with_timeout({"open", address}, LAUNCH_TIMEOUT);
  if (!ran_to_end(result)) return {false, "WhatsApp Web açılamadı: " + run_error(result, LAUNCH_TIMEOUT)};
  return {true, DEFAULT_BROWSER};
}

// ----- pressing Return ---------------------------------------------------------------------------

enum class SendOutcome {
  sent,
  failed,       // tried and failed; the detail says why
  unavailable,  // this system cannot press the key: the user sends it
  not_in_front  // WhatsApp did not become the active window: Return was not pressed
};

struct AutoSend {
  // The default means the key cannot be pressed, so a bare `AutoSend{}` or `return {}` leaves the
  // sending to the user.
  SendOutcome outcome = SendOutcome::unavailable;
  std::string detail;
};

// Whether WhatsApp is, or becomes within `wait`, the window keystrokes go to.
bool wait_for_whatsapp_window(InputAutomation& facility, std::chrono::milliseconds wait) {
  // The window is looked at before the deadline, so a wait of zero still gives one look. With 120
  // ms the looks fall at roughly 0, 50, 100 and 150 ms, and the last one counts although it is
  // past the deadline. steady_clock keeps a change of the system time from stretching or cutting
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const std::optional<ActiveWindow> window = facility.active_window();
    if (window && is_whatsapp_window(*window)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(FOCUS_POLL);
  }
}

AutoSend press_return_in(std::string_view app_name, const WhatsAppHooks& hooks) {
  if (current_road() == Road::macos) {
    const Step step = run_osascript(auto_send_script(app_name), AUTO_SEND_SCRIPT_TIMEOUT);
    // A script that declined to press the key also comes back as ok, so it must be told apart
    // before ok is read as sent.
    if (step.ok && step.detail == "not-front") return {SendOutcome::not_in_front, ""};
    return {step.ok ? SendOutcome::sent : SendOutcome::failed, step.detail};
  }
  // Linux: synthetic key presses reach the focused window only under X11.
  if (display_server() != DisplayServer::x11 || !hooks.load_automation) return {};
  const AutomationLoad load = hooks.load_automation();
  if (load.facility == nullptr) return {};
  if (hooks.pause) {
    // The cast drops the fraction, so adding 0.5 rounds to the nearest millisecond: 1499.9 gives
    // 1500 instead of 1499.
    hooks.pause(std::chrono::milliseconds(static_cast<long long>(AUTO_SEND_DELAY_SECONDS * 1000 + 0.5)));
  }
  // Whatever has the keyboard gets the key: a terminal holding a typed command would run it.
  if (!wait_for_whatsapp_window(*load.facility, hooks.focus_wait)) return {SendOutcome::not_in_front, ""};
  // As for every scripted input: a pointer parked in a screen corner stops it.
  load.facility->set_fail_safe(true);
  const ActionResult pressed = load.facility->press_key("enter");
  if (pressed.ok()) return {SendOutcome::sent, ""};
  return {SendOutcome::failed, pressed.error};
}

// The "could not send" answer: macOS names the permission the scripts need.
std::string send_failure_text(std::string_view opened, const std::string& detail) {
  std::string text = std::string(opened) + " ama otomatik gönderim tamamlanamadı. " + detail + ".";
  if (current_road() == Road::macos) text += " " + std::string(PERMISSION_HINT);
  return text;
}

// The message travels in the address: an override may not send it unencrypted off the machine.
std::string web_base_url() { return checked_service_base_url("OSTREL_WHATSAPP_WEB_URL", WHATSAPP_WEB_DEFAULT_URL); }

std::string encode_message(std::string_view message) { return percent_encode(trim(message), "/"); }

}  // namespace

// A title naming WhatsApp counts only for a known browser: "firefox" with the title "(2) WhatsApp"
// matches, a terminal titled "whatsapp notes" does not. The window's texts are lowercased and the
// class parts match anywhere in the program name, so entries in the class list have to be lower
// case.
bool is_whatsapp_window(const ActiveWindow& window) {
  const std::string program = lower_neutral(window.program);
  if (program.find("whatsapp") != std::string::npos) return true;
  const bool browser = std::any_of(std::begin(BROWSER_CLASSES), std::end(BROWSER_CLASSES),
                                   [&](std::string_view part) { return program.find(part) != std::string::npos; });
  return browser && lower_neutral(window.title).find("whatsapp") != std::string::npos;
}

WhatsAppHooks default_whatsapp_hooks() {
  WhatsAppHooks hooks;
  hooks.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  hooks.load_automation = [] { return input_automation(); };
  return hooks;
}

std::string whatsapp_desktop_address(std::string_view number, std::string_view message) {
  // The number goes in as given, without escaping, so it must already be in the form
  // normalize_phone produces; only the message is encoded.
  return "whatsapp://send?phone=" + std::string(number) + "&text=" + encode_message(message);
}

std::string whatsapp_web_address(std::string_view number, std::string_view message) {
  return web_base_url() + "/send?phone=" + std::string(number) + "&text=" + encode_message(message);
}

ToolResult send_whatsapp_message(const std::string& message, const std::string& phone_number,
                                 const std::string& recipient_name, bool send_now, const std::string& app_target) {
  return send_whatsapp_message(message, phone_number, recipient_name, send_now, app_target, default_whatsapp_hooks());
}

ToolResult send_whatsapp_message(const std::string& message, const std::string& phone_number,
                                 const std::string& recipient_name, bool send_now, const std::string& app_target,
                                 const WhatsAppHooks& hooks) {
  const std::string text = trim(message);
  if (text.empty()) return ToolResult::failed("Mesaj boş olamaz.");

  // Unknown or empty targets become "auto": " Web " gives "web", "mobile" gives "auto".
  std::string target = lower_neutral(trim(app_target));
  if (target != "desktop" && target != "web") target = "auto";

  std::string number;
  // A given number that cannot be read ends the call instead of falling back to the contact's
  // number, which might belong to someone else; blank text counts as no number.
  if (!trim(phone_number).empty()) {
    std::optional<std::string> digits = normalize_phone(phone_number);
    if (!digits) return ToolResult::failed(PHONE_FORMAT_MESSAGE);
    number = std::move(*digits);
  }

  std::string name = trim(recipient_name);
  std::optional<ContactCandidate> contact;
  // Looked up even when a number was given, because the match also decides below whether the
  // recipient is saved.
  if (!name.empty()) contact = find_contact(name);
  bool from_phone_book = false;
  // A number from the caller wins: the contact then changes neither the number nor the name.
  // Without one, the contact's number and display name are used, and a contact whose number cannot
  // be read leaves `number` empty, which later steps take as a name alone.
  if (contact && number.empty()) {
    if (std::optional<std::string> digits = normalize_phone(contact->value)) number = std::move(*digits);
    if (std::string found_name = trim(contact->display_name); !found_name.empty()) name = std::move(found_name);
    from_phone_book = contact->source == ContactSource::phone_book;
  }

  // A recipient reached for the first time, or known only from the phone book, joins the saved
  // contacts; a saved contact that matched is never saved again.
  if (!name.empty() && !number.empty() && (!contact || contact->source == ContactSource::phone_book)) {
    // Runs before a chat is opened, so the save is attempted even if opening or sending fails
    // afterwards. The aliases are handed on as one text, such as "a, b".
    save_whatsapp_contact(name, number, contact ? join(contact->aliases, ", ") : "");
  }

  // With neither name nor number the label is a bare "+", but no answer shows it: that case gets
  // past the desktop branch and ends at the missing-number check below.
  const std::string label = !name.empty() ? name : "+" + number;
  const std::string source_note = from_phone_book ? " (rehberden bulundu)" : "";
  const std::string who = label + source_note;
  const Road road = current_road();

  if (target != "web") {
    // Searching by name needs the macOS scripts, so elsewhere a name without a number ends here,
    // for "auto" as well: WhatsApp Web needs a number too.
    if (road != Road::macos && !name.empty() && number.empty()) {
      const std::string system = road == Road::windows ? "Windows'ta" : "Linux'ta";
      return ToolResult::unsupported(
          system +
          " yalnızca telefon numarasına göre WhatsApp Desktop açma destekleniyor. Lütfen telefon numarasını verin "
          "veya bu kişiyi WhatsApp kişilerine kaydedin.");
    }
    if (!number.empty()) {
      const Step opened = open_whatsapp_desktop_via_scheme(number, text);
      if (opened.ok) {
        if (!send_now) return ToolResult::done("WhatsApp Desktop içinde " + who + " için taslak mesaj açıldı.");
        const AutoSend sent = road == Road::windows ? AutoSend{} : press_return_in(WHATSAPP_APP, hooks);
        // Each case returns, so once the desktop chat is open WhatsApp Web is not opened with the
        // same message as well.
        switch (sent.outcome) {
          case SendOutcome::sent:
            return ToolResult::done("WhatsApp Desktop üzerinden " + who + " kişisine mesaj gönderildi.");
          case SendOutcome::failed:
            return ToolResult::failed(send_failure_text("WhatsApp Desktop sohbeti açıldı", sent.detail));
          case SendOutcome::unavailable:
            // The chat is open with the message: the user sends it.
            return ToolResult::asked("WhatsApp Desktop uygulamasında " + who +
                                     " sohbeti açıldı. Göndermek için uygulamada devam edin.");
          case SendOutcome::not_in_front:
            // Return was not pressed: the message waits in the chat for the user.
            return ToolResult::asked("WhatsApp Desktop içinde " + who +
                                     " için mesaj yazıldı ama gönderilmedi: WhatsApp penceresi öne gelmedi. "
                                     "Göndermek için WhatsApp'ta Enter'a basın.");
        }
      }
      // Without a name there is nothing left to search for, so an explicit "desktop" gives up here
      // with the reason; under "auto" the failure is dropped and the web comes next.
      if (target == "desktop" && name.empty()) {
        return ToolResult::failed("WhatsApp Desktop açılırken hata oldu: " + opened.detail);
      }
    }
    // Reached with a name alone, or when opening by number failed. Under "auto" a failure here
    // goes on to the web, which then needs a number.
    if (!name.empty() && road == Road::macos) {
      const Step by_name = open_whatsapp_desktop_by_name(name, text, send_now);
      if (by_name.ok) return ToolResult::done(by_name.detail);
      if (target == "desktop") {
        return ToolResult::failed("WhatsApp Desktop kişi adına göre açılırken hata oldu. " + by_name.detail +
                                  ". Erişilebilirlik izni ve WhatsApp içindeki kişi adı eşleşmesi gerekli olabilir.");
      }
    }
  }

  if (number.empty()) {
    if (!name.empty()) {
      return ToolResult::failed(
          "'" + name +
          "' için kayıtlı bir telefon numarası bulamadım ve Desktop araması da tamamlanamadı. İstersen önce kişiyi "
          "numarasıyla kaydet.");
    }
    return ToolResult::failed("WhatsApp mesajı için kişi adı veya telefon numarası gerekli.");
  }
  const Step web = open_whatsapp_web(number, text);
  if (!web.ok) return ToolResult::failed(web.detail);
  const std::string& browser = web.detail;
  if (!send_now) {
    return ToolResult::done("WhatsApp sohbeti " + browser + " içinde " + who +
                            " için taslak mesajla açıldı. Göndermek için Enter'a bas.");
  }
  // The default browser is known only by the label "varsayılan tarayıcı", which is no application
  // name a script could activate, so the macOS script is pointed at Google Chrome in that case.
  // The Linux road does not use the name.
  const bool preferred =
      std::find(PREFERRED_BROWSERS.begin(), PREFERRED_BROWSERS.end(), browser) != PREFERRED_BROWSERS.end();
  const AutoSend sent =
      road == Road::windows ? AutoSend{} : press_return_in(preferred ? browser : "Google Chrome", hooks);
  switch (sent.outcome) {
    case SendOutcome::sent: return ToolResult::done("WhatsApp Web üzerinden " + who + " kişisine mesaj gönderildi.");
    case SendOutcome::failed: return ToolResult::failed(send_failure_text("WhatsApp Web sohbeti açıldı", sent.detail));
    case SendOutcome::not_in_front:
      return ToolResult::asked("WhatsApp Web üzerinde " + who +
                               " için mesaj yazıldı ama gönderilmedi: WhatsApp penceresi öne gelmedi. Göndermek "
                               "için tarayıcıda Enter'a basın.");
    // Also the way out for Windows, whose outcome stays at the default: the closing answer asks
    // the user to send.
    case SendOutcome::unavailable: break;
  }
  return ToolResult::asked("WhatsApp Web üzerinde " + who + " için sohbet açıldı. Göndermek için tarayıcıda devam et.");
}

}  // namespace ostrel
