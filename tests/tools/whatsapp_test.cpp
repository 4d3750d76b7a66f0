// send_whatsapp_message on every system's road, against fake `open`, `osascript`, `pbcopy`,
// `cmd`, `xdg-mime` and `xdg-open` on PATH that record their arguments and standard input, a
// recording input automation facility, and a real memory document and phone book.
#include <gtest/gtest.h>

#include <memory>

#include "contact_book_fixture.h"
#include "fakes/recorded_commands.h"
#include "platform/text.h"
#include "session/dispatch_recorder.h"
#include "session/dispatcher.h"
#include "tools/contacts.h"
#include "tools/whatsapp.h"

namespace ostrel {
namespace {

using ordered_json = nlohmann::ordered_json;
using testing::ContactBookTest;
using testing::RecordedCommands;
using testing::ScopedEnv;

// The number is written 05551112233 in most calls below; the address carries it in international
// form without the plus, 905551112233, while the answers show +905551112233. Both `open` on macOS
// and `xdg-open` on Linux are expected to receive this text unchanged as one argument.
const std::string D = "whatsapp://send?phone=905551112233&text=Selam";
const std::string W = "https://web.whatsapp.com/send?phone=905551112233&text=Selam";
// cmd reads & even inside start's argument; the caret keeps it literal.
const std::string D_CMD = "whatsapp://send?phone=905551112233^&text=Selam";
// In the expected `cmd` calls the address follows an empty argument: `start` takes a first quoted
// argument for a window title, so the empty one fills that place and the address stays the thing
// to open.
const std::string W_CMD = "https://web.whatsapp.com/send?phone=905551112233^&text=Selam";
// Expected first on Linux for the auto and desktop targets, since its output decides between the
// application and the browser. The web target goes straight to `xdg-open`, so this call must be
// absent there.
const std::vector<std::string> MIME_QUERY = {"xdg-mime", "query", "default", "x-scheme-handler/whatsapp"};

// The script expected after the chat is opened on macOS, compared as a whole, so a change of
// wording or delay in the program must be repeated here. `app` is the application brought forward:
// WhatsApp, Safari or Google Chrome. The title is read inside `try` because a front application
// may have no window; it then stays empty. WhatsApp passes by its process name and a browser by
// its title; otherwise the script returns `not-front` before the key press, the output one macOS
// case has its fake `osascript` print.
std::string auto_send(const std::string& app) {
  return "delay 2.4\n"
         "tell application \"" +
         app +
         "\" to activate\n"
         "delay 0.3\n"
         "tell application \"System Events\"\n"
         "    set frontApp to first application process whose frontmost is true\n"
         "    set frontTitle to \"\"\n"
         "    try\n"
         "        set frontTitle to name of front window of frontApp\n"
         "    end try\n"
         "    if name of frontApp is not \"WhatsApp\" and frontTitle does not contain \"WhatsApp\" then return "
         "\"not-front\"\n"
         "    key code 36\n"
         "end tell\n";
}

// The recipient's name does not appear in the script: it is pasted, so the clipboard must hold the
// name before this runs. Command-F opens the search, Command-A selects any older search text so
// that the paste replaces it, and the one-second delay comes between the paste and the key that
// opens the result.
const std::string SEARCH =
    "tell application \"WhatsApp\" to activate\n"
    "delay 1.1\n"
    "tell application \"System Events\"\n"
    "    keystroke \"f\" using {command down}\n"
    "    delay 0.3\n"
    "    keystroke \"a\" using {command down}\n"
    "    delay 0.1\n"
    "    keystroke \"v\" using {command down}\n"
    "    delay 1.0\n"
    "    key code 36\n"
    "end tell\n";

// Runs after SEARCH has opened the chat and after a second `pbcopy` has put the message in place
// of the name on the clipboard. A draft and a sent message differ by one line, the key press, so
// paste(false) in an expected call also shows that nothing was submitted.
std::string paste(bool send_now) {
  return std::string(
             "delay 0.7\n"
             "tell application \"WhatsApp\" to activate\n"
             "delay 0.2\n"
             "tell application \"System Events\"\n"
             "    keystroke \"v\" using {command down}\n"
             "    delay 0.3\n") +
         (send_now ? "    key code 36\n" : "") + "end tell\n";
}

using Call = std::vector<std::string>;  // argv, and "<stdin>" + the input when one was read
// Takes `argv` by value, so the caller's list is not changed. with_input({"pbcopy"}, "Zeynep")
// gives {"pbcopy", "<stdin>Zeynep"}; the marker keeps input apart from a real argument in the
// comparison.
Call with_input(Call argv, const std::string& input) {
  argv.push_back("<stdin>" + input);
  return argv;
}

// Records what the road asks of the input automation facility.
class RecordingAutomation final : public InputAutomation {
 public:
  // Keeps a reference to the caller's list, so the events of this object and those of the
  // fixture's hooks land in one sequence. The list must outlive this object.
  explicit RecordingAutomation(std::vector<std::string>& events) : events_(events) {}
  // Returned by press_key as its result; left empty, the press counts as done.
  std::string press_error;
  // The default satisfies the check for a WhatsApp window, and no test here changes it, so the
  // road goes on to the key press without waiting. Windows that fail the check are covered by the
  // WhatsAppWindow test below and by the X server tests.
  std::optional<ActiveWindow> front = ActiveWindow{"whatsapp.WhatsApp", "WhatsApp"};

  // Leaves no event, so the expected lists do not depend on how many times the road looks at the
  // front window.
  std::optional<ActiveWindow> active_window() override { return front; }
  // Recorded because its place matters: the expected lists want the fail-safe on before the key is
  // pressed.
  void set_fail_safe(bool on) override { events_.push_back(on ? "fail-safe on" : "fail-safe off"); }
  ActionResult click_at(int, int) override { return unexpected("click_at"); }
  ActionResult click() override { return unexpected("click"); }
  ActionResult move_to(int, int) override { return unexpected("move_to"); }
  ActionResult type_text(std::string_view, std::chrono::milliseconds) override { return unexpected("type_text"); }
  // The event is recorded before the result is given, so a press that fails still appears as
  // `press enter`.
  ActionResult press_key(std::string_view key) override {
    events_.push_back("press " + std::string(key));
    return {press_error};
  }
  ActionResult hotkey(const std::vector<std::string>&) override { return unexpected("hotkey"); }

 private:
  // For the calls the road has no reason to make. The event breaks the exact comparison of the
  // lists and names the method, and the error result keeps the call from passing as a success.
  ActionResult unexpected(const char* what) {
    events_.push_back(std::string("unexpected ") + what);
    return {"unexpected"};
  }
  std::vector<std::string>& events_;
};

// Fixture for all roads: the platform is chosen by a variable, programs are fakes on PATH, and the
// hooks replace waiting and key presses by entries in events_. A test sets its platform, calls
// send() and compares the answer, calls() and, where input automation matters, events_.
class WhatsApp : public ContactBookTest {
 protected:
  WhatsApp() : commands_(dir_.path() / "fake"), automation_(events_) {
    // PATH holds nothing but the folder of fakes, so a real `open` or `xdg-open` on the machine
    // cannot be started, and a fake that is removed is a program not found.
    set_env("PATH", commands_.bin().string());
    // The session and the web address of the machine running the tests must not decide the road.
    // Without a display the Linux road has no X11 session, so a test that wants one calls
    // use_session first.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "OSTREL_WHATSAPP_WEB_URL"}) {
      set_env(name, std::nullopt);
    }
    install_default_fakes();
  }

  // Also called for each case of the large table, to put back programs a case before it replaced
  // or removed. `pbcopy` alone is added with the last argument true, which has its standard input
  // recorded; the others are compared by their arguments.
  void install_default_fakes() {
    for (const char* program : {"open", "osascript", "cmd", "xdg-open", "xdg-mime"}) commands_.add(program);
    commands_.add("pbcopy", "exit 0", true);
  }

  // The guards are kept in env_, so a value set here holds until the fixture ends; a ScopedEnv
  // local to a loop holds for one case instead.
  void set_env(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  // Null counts as no session. Wayland sets both variables, as a desktop with XWayland does, so
  // the Wayland case proves that a DISPLAY alone does not make the session X11.
  void use_session(const char* session) {
    const std::string kind = session ? session : "";
    set_env("DISPLAY", kind == "x11" || kind == "wayland" ? std::optional<std::string>(":0") : std::nullopt);
    set_env("WAYLAND_DISPLAY", kind == "wayland" ? std::optional<std::string>("wayland-0") : std::nullopt);
  }

  // The hooks of the Linux road: the pause notes how many programs had been called by then.
  WhatsAppHooks hooks() {
    WhatsAppHooks hooks;
    // Does not sleep; it notes the length and the number of programs recorded so far. `pause 2400
    // ms after 2 calls` therefore shows that `xdg-mime` and `xdg-open` had both been called before
    // the wait began.
    hooks.pause = [this](std::chrono::milliseconds wait) {
      events_.push_back("pause " + std::to_string(wait.count()) + " ms after " +
                        std::to_string(commands_.calls().size()) + " calls");
    };
    // Noted even when the facility is not available. An event list of just `load` then says that
    // the road gave up before the pause.
    hooks.load_automation = [this] {
      events_.push_back("load");
      // automation_available_ is read when the hook runs, not when it is made.
      if (!automation_available_)
        return AutomationLoad{nullptr, "libXtst.so.6: cannot open shared object file", "apt install libxtst6"};
      // A plain pointer to a member of the fixture: the fixture keeps ownership, and the road must
      // not use it after the test.
      return AutomationLoad{&automation_, "", ""};
    };
    return hooks;
  }

  std::string send(const std::string& message, const std::string& phone, const std::string& name, bool send_now,
                   const std::string& target = "auto") {
    return send_whatsapp_message(message, phone, name, send_now, target, hooks()).text;
  }

  // Puts each program call in the form the expected lists use, in the order of the calls. The
  // `<stdin>` entry is added when input was recorded, even empty input, so a program that read
  // nothing and one that read an empty text compare as different.
  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const auto& call : commands_.calls()) {
      out.push_back(call.stdin_text ? with_input(call.argv, *call.stdin_text) : call.argv);
    }
    return out;
  }

  RecordedCommands commands_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::vector<std::string> events_;
  // Must stay declared after events_: members are constructed in the order of declaration, and
  // this one is built on a reference to that list.
  RecordingAutomation automation_;
  bool automation_available_ = true;
};

// Each row fixes the answer and the full list of program calls, so an extra attempt fails as
// surely as a missing one. No row has a graphical session, which is why the automation events must
// stay empty throughout, even for send_now on Linux; the next test covers X11.
TEST_F(WhatsApp, EveryRoadOpensTheChatAndAnswersWithItsText) {
  struct Case {
    const char* name;
    const char* platform;
    // A program not listed keeps its default fake, which succeeds; an empty behaviour removes the
    // program from PATH.
    std::vector<std::pair<const char*, std::string>> fakes;  // program -> behaviour
    const char* phone;
    const char* recipient;
    bool send_now;
    const char* target;
    std::string answer;
    std::vector<Call> calls;
  };
  // Fails for a first argument that starts with `whatsapp:` and succeeds otherwise, so `open -a`
  // with a browser still works and the fall back to the web can be seen.
  const std::string scheme_fails = "case \"$1\" in whatsapp:*) echo 'LSOpenURLsWithRole() failed' >&2; exit 1;; esac";
  // `$2` is the script after `-e`. Of the scripts here only SEARCH contains keystroke "f", so the
  // search alone fails and the expected calls can show that no message is copied or pasted after
  // it.
  const std::string search_fails =
      "case \"$2\" in *'keystroke \"f\"'*) echo 'WhatsApp got an error' >&2; exit 1;; esac";
  const std::string no_by_name = "WhatsApp got an error";
  // Expected wherever a name has no number and there is no application search to fall back on: a
  // failed search under auto, and the web target on macOS and Linux.
  const std::string not_found =
      "'Zeynep' için kayıtlı bir telefon numarası bulamadım ve Desktop araması da tamamlanamadı. İstersen önce kişiyi "
      "numarasıyla kaydet.";
  // Begins with a space because it follows the full stop that the road puts after the error text
  // of `osascript`.
  const std::string permission = " Sistem Ayarları > Gizlilik ve Güvenlik > Erişilebilirlik izni gerekebilir.";
  const Call open_app = {"open", "-a", "WhatsApp"};
  // The targets " Desktop " and "WEB" show that case and outer spaces do not count, and "telegram"
  // that an unknown one means auto. In that row `open` refuses the scheme, then `-a "Google
  // Chrome"` because the name is not Safari, and accepts `-a Safari`: three calls. In the
  // clipboard row the first `pbcopy` creates the file `once` and succeeds; the second finds it and
  // fails. Zeynep must not be given a number in a row: the memory document lasts through the loop,
  // and a recipient with a number is saved, so later name-only rows could find one.
  const std::vector<Case> cases = {
      // macOS
      {"macOS draft in the desktop application",
       "Darwin",
       {},
       "0555 111 22 33",
       "",
       false,
       "auto",
       "WhatsApp Desktop içinde +905551112233 için taslak mesaj açıldı.",
       {{"open", D}}},
      {"macOS sends from the desktop application",
       "Darwin",
       {},
       "05551112233",
       "",
       true,
       "auto",
       "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.",
       {{"open", D}, {"osascript", "-e", auto_send("WhatsApp")}}},
      {"macOS without the accessibility permission",
       "Darwin",
       {{"osascript", "echo 'erişim reddedildi' >&2; exit 1"}},
       "05551112233",
       "",
       true,
       "auto",
       "WhatsApp Desktop sohbeti açıldı ama otomatik gönderim tamamlanamadı. erişim reddedildi." + permission,
       {{"open", D}, {"osascript", "-e", auto_send("WhatsApp")}}},
      {"macOS: WhatsApp did not come to the front, Return not pressed",
       "Darwin",
       {{"osascript", "echo not-front"}},
       "05551112233",
       "",
       true,
       "auto",
       "WhatsApp Desktop içinde +905551112233 için mesaj yazıldı ama gönderilmedi: WhatsApp penceresi öne gelmedi. "
       "Göndermek için WhatsApp'ta Enter'a basın.",
       {{"open", D}, {"osascript", "-e", auto_send("WhatsApp")}}},
      {"macOS desktop target, the scheme fails",
       "Darwin",
       {{"open", scheme_fails}},
       "05551112233",
       "",
       false,
       " Desktop ",
       "WhatsApp Desktop açılırken hata oldu: LSOpenURLsWithRole() failed",
       {{"open", D}}},
      {"macOS unknown target counts as auto: web in Safari",
       "Darwin",
       {{"open", scheme_fails + "\nif [ \"$1\" = -a ] && [ \"$2\" != Safari ]; then exit 1; fi"}},
       "05551112233",
       "",
       false,
       "telegram",
       "WhatsApp sohbeti Safari içinde +905551112233 için taslak mesajla açıldı. Göndermek için Enter'a bas.",
       {{"open", D}, {"open", "-a", "Google Chrome", W}, {"open", "-a", "Safari", W}}},
      {"macOS web sends in Safari",
       "Darwin",
       {{"open", "[ \"$2\" = 'Google Chrome' ] && exit 1; exit 0"}},
       "05551112233",
       "",
       true,
       "web",
       "WhatsApp Web üzerinden +905551112233 kişisine mesaj gönderildi.",
       {{"open", "-a", "Google Chrome", W}, {"open", "-a", "Safari", W}, {"osascript", "-e", auto_send("Safari")}}},
      {"macOS web without a preferred browser sends to Google Chrome",
       "Darwin",
       {{"open", "[ \"$1\" = -a ] && exit 1; exit 0"}},
       "05551112233",
       "",
       true,
       "WEB",
       "WhatsApp Web üzerinden +905551112233 kişisine mesaj gönderildi.",
       {{"open", "-a", "Google Chrome", W},
        {"open", "-a", "Safari", W},
        {"open", W},
        {"osascript", "-e", auto_send("Google Chrome")}}},
      {"macOS web cannot start open",
       "Darwin",
       {{"open", ""}},
       "05551112233",
       "",
       false,
       "web",
       "WhatsApp Web açılamadı: program not found: open",
       {}},
      {"macOS unknown name: searched in the application",
       "Darwin",
       {},
       "",
       "Zeynep",
       false,
       "auto",
       "WhatsApp Desktop üzerinden Zeynep için taslak mesaj açıldı.",
       {open_app,
        with_input({"pbcopy"}, "Zeynep"),
        {"osascript", "-e", SEARCH},
        with_input({"pbcopy"}, "Selam"),
        {"osascript", "-e", paste(false)}}},
      {"macOS unknown name: sent from the application",
       "Darwin",
       {},
       "",
       " Zeynep ",
       true,
       "desktop",
       "WhatsApp Desktop üzerinden Zeynep kişisine mesaj gönderildi.",
       {open_app,
        with_input({"pbcopy"}, "Zeynep"),
        {"osascript", "-e", SEARCH},
        with_input({"pbcopy"}, "Selam"),
        {"osascript", "-e", paste(true)}}},
      {"macOS unknown name, the search fails, auto",
       "Darwin",
       {{"osascript", search_fails}},
       "",
       "Zeynep",
       false,
       "auto",
       not_found,
       {open_app, with_input({"pbcopy"}, "Zeynep"), {"osascript", "-e", SEARCH}}},
      {"macOS unknown name, the search fails, desktop",
       "Darwin",
       {{"osascript", search_fails}},
       "",
       "Zeynep",
       true,
       "desktop",
       "WhatsApp Desktop kişi adına göre açılırken hata oldu. " + no_by_name +
           ". Erişilebilirlik izni ve WhatsApp içindeki kişi adı eşleşmesi gerekli olabilir.",
       {open_app, with_input({"pbcopy"}, "Zeynep"), {"osascript", "-e", SEARCH}}},
      {"macOS unknown name, WhatsApp not installed",
       "Darwin",
       {{"open", "echo \"Unable to find application named 'WhatsApp'\" >&2; exit 1"}},
       "",
       "Zeynep",
       false,
       "desktop",
       "WhatsApp Desktop kişi adına göre açılırken hata oldu. WhatsApp Desktop açılamadı: Unable to find application "
       "named 'WhatsApp'. Erişilebilirlik izni ve WhatsApp içindeki kişi adı eşleşmesi gerekli olabilir.",
       {open_app}},
      {"macOS unknown name, the clipboard refuses the message",
       "Darwin",
       {{"pbcopy", "[ -e '" + (dir_.path() / "fake" / "once").string() + "' ] && exit 1; : > '" +
                       (dir_.path() / "fake" / "once").string() + "'"}},
       "",
       "Zeynep",
       false,
       "desktop",
       "WhatsApp Desktop kişi adına göre açılırken hata oldu. Mesaj panoya kopyalanamadı: pbcopy 1 koduyla bitti. "
       "Erişilebilirlik izni ve WhatsApp içindeki kişi adı eşleşmesi gerekli olabilir.",
       {open_app, with_input({"pbcopy"}, "Zeynep"), {"osascript", "-e", SEARCH}, with_input({"pbcopy"}, "Selam")}},
      {"macOS unknown name, web target: no search", "Darwin", {}, "", "Zeynep", true, "web", not_found, {}},
      // Windows
      {"Windows draft in the desktop application",
       "Windows",
       {},
       "05551112233",
       "",
       false,
       "auto",
       "WhatsApp Desktop içinde +905551112233 için taslak mesaj açıldı.",
       {{"cmd", "/c", "start", "", D_CMD}}},
      {"Windows never sends by itself",
       "Windows",
       {},
       "05551112233",
       "",
       true,
       "auto",
       "WhatsApp Desktop uygulamasında +905551112233 sohbeti açıldı. Göndermek için uygulamada devam edin.",
       {{"cmd", "/c", "start", "", D_CMD}}},
      {"Windows with a name only",
       "Windows",
       {},
       "",
       "Zeynep",
       false,
       "auto",
       "Windows'ta yalnızca telefon numarasına göre WhatsApp Desktop açma destekleniyor. Lütfen telefon numarasını "
       "verin veya bu kişiyi WhatsApp kişilerine kaydedin.",
       {}},
      {"Windows desktop target with a name: a failing scheme goes to the web",
       "Windows",
       {{"cmd", "case \"$4\" in whatsapp*) exit 1;; esac"}},
       "05551112233",
       "Deniz",
       false,
       "desktop",
       "WhatsApp sohbeti varsayılan tarayıcı içinde Deniz için taslak mesajla açıldı. Göndermek için Enter'a bas.",
       {{"cmd", "/c", "start", "", D_CMD}, {"cmd", "/c", "start", "", W_CMD}}},
      {"Windows desktop target without a name: the scheme's failure is the answer",
       "Windows",
       {{"cmd", "exit 1"}},
       "05551112233",
       "",
       false,
       "desktop",
       "WhatsApp Desktop açılırken hata oldu: WhatsApp Desktop açılamadı: whatsapp:// adresini açacak bir uygulama "
       "yok.",
       {{"cmd", "/c", "start", "", D_CMD}}},
      {"Windows web",
       "Windows",
       {},
       "05551112233",
       "",
       true,
       "web",
       "WhatsApp Web üzerinde +905551112233 için sohbet açıldı. Göndermek için tarayıcıda devam et.",
       {{"cmd", "/c", "start", "", W_CMD}}},
      // Linux
      {"Linux with a registered handler",
       "Linux",
       {{"xdg-mime", "echo whatsapp-desktop.desktop"}},
       "05551112233",
       "",
       false,
       "auto",
       "WhatsApp Desktop içinde +905551112233 için taslak mesaj açıldı.",
       {MIME_QUERY, {"xdg-open", D}}},
      {"Linux without a handler opens WhatsApp Web",
       "Linux",
       {},
       "05551112233",
       "",
       false,
       "auto",
       "WhatsApp sohbeti varsayılan tarayıcı içinde +905551112233 için taslak mesajla açıldı. Göndermek için Enter'a "
       "bas.",
       {MIME_QUERY, {"xdg-open", W}}},
      {"Linux desktop target without a handler",
       "Linux",
       {},
       "05551112233",
       "",
       false,
       "desktop",
       "WhatsApp Desktop açılırken hata oldu: whatsapp:// adresleri için kayıtlı bir uygulama yok.",
       {MIME_QUERY}},
      {"Linux with a name only",
       "Linux",
       {},
       "",
       "Zeynep",
       false,
       "desktop",
       "Linux'ta yalnızca telefon numarasına göre WhatsApp Desktop açma destekleniyor. Lütfen telefon numarasını "
       "verin veya bu kişiyi WhatsApp kişilerine kaydedin.",
       {}},
      {"Linux with a name only, web target", "Linux", {}, "", "Zeynep", false, "web", not_found, {}},
      {"Linux, no browser opens",
       "Linux",
       {{"xdg-open", "exit 4"}},
       "05551112233",
       "",
       false,
       "auto",
       "WhatsApp Web açılamadı: varsayılan tarayıcı adresi açamadı.",
       {MIME_QUERY, {"xdg-open", W}}},
      {"Linux without a graphical session does not send",
       "Linux",
       {},
       "05551112233",
       "",
       true,
       "web",
       "WhatsApp Web üzerinde +905551112233 için sohbet açıldı. Göndermek için tarayıcıda devam et.",
       {{"xdg-open", W}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Local to the loop body, so each case runs under its own platform value.
    ScopedEnv platform("OSTREL_PLATFORM", c.platform);
    // Must come before the case's own fakes, which replace these defaults.
    install_default_fakes();
    for (const auto& [program, behaviour] : c.fakes) {
      if (behaviour.empty()) {
        std::filesystem::remove(commands_.bin() / program);
      } else {
        // The new script replaces the default one, so recording of standard input has to be asked
        // for again for `pbcopy`; without it the expected `<stdin>` entries would be missing.
        commands_.add(program, behaviour, std::string(program) == "pbcopy");
      }
    }
    // The marker left by the clipboard case would change how that fake behaves on its next first
    // call. Removing a file that does not exist is no error, so this can run for every case.
    std::filesystem::remove(dir_.path() / "fake" / "once");
    commands_.clear();
    events_.clear();
    // The spaces around the message are deliberate: the expected addresses and clipboard texts
    // hold `Selam` alone, so every row that opens a chat also checks the trimming.
    EXPECT_EQ(send(" Selam ", c.phone, c.recipient, c.send_now, c.target), c.answer);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(events_, std::vector<std::string>{});
  }
}

// Checks the order of the Linux road: load the facility, pause, switch the fail-safe on, press the
// key. Each condition for sending is taken away in turn, and the event list shows how far the road
// got.
TEST_F(WhatsApp, SendNowOnLinuxPressesReturnAfterThePauseOnlyUnderX11) {
  struct Case {
    const char* name;
    const char* session;
    // Empty stands for no registered handler, which sends the auto target to WhatsApp Web.
    const char* handler;  // xdg-mime's answer
    bool available;
    const char* press_error;
    bool send_now;
    std::string answer;
    std::vector<std::string> events;
  };
  // The answer when the chat is open but nothing can press the key: it asks the user to go on, and
  // must not claim that the message was sent.
  const std::string desktop_opened =
      "WhatsApp Desktop uygulamasında +905551112233 sohbeti açıldı. Göndermek için uygulamada devam edin.";
  const std::string web_opened =
      "WhatsApp Web üzerinde +905551112233 için sohbet açıldı. Göndermek için tarayıcıda devam et.";
  // Both X11 roads count 2 calls before the pause, one to `xdg-mime` and one to `xdg-open`. A
  // missing facility still leaves `load`, while Wayland and a draft leave no event at all: those
  // two are settled before the facility is asked for. The failed press has the same events as a
  // good one and differs in the answer alone.
  const std::vector<Case> cases = {
      {"desktop application, X11",
       "x11",
       "whatsapp.desktop",
       true,
       "",
       true,
       "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.",
       {"load", "pause 2400 ms after 2 calls", "fail-safe on", "press enter"}},
      {"WhatsApp Web, X11",
       "x11",
       "",
       true,
       "",
       true,
       "WhatsApp Web üzerinden +905551112233 kişisine mesaj gönderildi.",
       {"load", "pause 2400 ms after 2 calls", "fail-safe on", "press enter"}},
      {"the key press fails",
       "x11",
       "whatsapp.desktop",
       true,
       "fail-safe: the pointer is in a corner",
       true,
       "WhatsApp Desktop sohbeti açıldı ama otomatik gönderim tamamlanamadı. fail-safe: the pointer is in a corner.",
       {"load", "pause 2400 ms after 2 calls", "fail-safe on", "press enter"}},
      {"no automation facility", "x11", "whatsapp.desktop", false, "", true, desktop_opened, {"load"}},
      {"no automation facility, web", "x11", "", false, "", true, web_opened, {"load"}},
      {"Wayland", "wayland", "whatsapp.desktop", true, "", true, desktop_opened, {}},
      {"a draft never presses Return",
       "x11",
       "whatsapp.desktop",
       true,
       "",
       false,
       "WhatsApp Desktop içinde +905551112233 için taslak mesaj açıldı.",
       {}},
  };
  ScopedEnv platform("OSTREL_PLATFORM", "Linux");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_session(c.session);
    // Replaces the fake in each round, so the handler of the case before does not carry over.
    commands_.add("xdg-mime", std::string("echo '") + c.handler + "'");
    automation_available_ = c.available;
    automation_.press_error = c.press_error;
    commands_.clear();
    events_.clear();
    // The target is left at auto, so the handler set above is what picks the application or the
    // web.
    EXPECT_EQ(send("Selam", "05551112233", "", c.send_now), c.answer);
    EXPECT_EQ(events_, c.events);
  }
}

// The two address functions are called directly, then one message goes through the whole road, to
// show that nothing encodes it a second time or splits it.
TEST_F(WhatsApp, TheMessageTravelsPercentEncodedInEveryAddress) {
  struct Case {
    const char* message;
    const char* encoded;
  };
  // Encoding works on the UTF-8 bytes: `ı` is C4 B1 and becomes %C4%B1, and the emoji becomes four
  // escapes. Spaces turn into %20, not a plus, and a line break into %0A. `/` and `~` stay as they
  // are, but `?`, `&` and `=` are escaped, so a message such as `?phone=1&text=x` cannot add
  // fields of its own. The outer spaces of the first message are dropped.
  const std::vector<Case> cases = {
      {" Yarın 10:30 & öğlen ", "Yar%C4%B1n%2010%3A30%20%26%20%C3%B6%C4%9Flen"},
      {"a/b~c_d.e-f", "a/b~c_d.e-f"},
      {"#1 \"tırnak\" \\ 'x'\nyeni satır 😀",
       "%231%20%22t%C4%B1rnak%22%20%5C%20%27x%27%0Ayeni%20sat%C4%B1r%20%F0%9F%98%80"},
      {"?phone=1&text=x", "%3Fphone%3D1%26text%3Dx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The functions take the number already in its digits-only form; turning 05551112233 into it
    // is done earlier on the road.
    EXPECT_EQ(whatsapp_desktop_address("905551112233", c.message),
              std::string("whatsapp://send?phone=905551112233&text=") + c.encoded);
    EXPECT_EQ(whatsapp_web_address("905551112233", c.message),
              std::string("https://web.whatsapp.com/send?phone=905551112233&text=") + c.encoded);
  }
  // The desktop road hands exactly that address on, as one argument.
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  send(" Yarın 10:30 & öğlen ", "05551112233", "", false);
  EXPECT_EQ(calls(),
            (std::vector<Call>{
                {"open", "whatsapp://send?phone=905551112233&text=Yar%C4%B1n%2010%3A30%20%26%20%C3%B6%C4%9Flen"}}));
}

// Covers both ways text leaves the program: through the clipboard when there is only a name, and
// inside the address when there is a number.
TEST_F(WhatsApp, AHostileMessageOrNameIsOnlyEverData) {
  // Quotes, a backslash, an apostrophe, shell signs and a line break would each end or extend a
  // script or command line if the text were pasted into one. The 10000 letters check that a long
  // message is not cut.
  const std::string message =
      "Dedi ki \"geliyorum\" \\ tamam'; do shell script \"id\" -- & #\n" + std::string(10000, 'y');
  // Tries to close a quoted string and add a second `-e` script. The expected calls still hold one
  // `-e` per `osascript`, followed by the fixed text.
  const std::string name = "Zey\"nep\\ & \" -e 'do shell script'";
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  EXPECT_EQ(send(message, "", name, true, "desktop"),
            "WhatsApp Desktop üzerinden " + name + " kişisine mesaj gönderildi.");
  // The scripts are the fixed texts; the name and the message reach WhatsApp through the
  // clipboard's standard input, byte for byte.
  EXPECT_EQ(calls(), (std::vector<Call>{{"open", "-a", "WhatsApp"},
                                        with_input({"pbcopy"}, name),
                                        {"osascript", "-e", SEARCH},
                                        with_input({"pbcopy"}, trim(message)),
                                        {"osascript", "-e", paste(true)}}));

  // Drops the five calls of the search road, so the size check below counts the address road
  // alone.
  commands_.clear();
  send(message, "05551112233", "", false);
  const auto recorded = commands_.argvs();
  // ASSERT rather than EXPECT, because the lines after it index into the list. One call with two
  // entries, the program and the address, means the message was not split into more arguments.
  ASSERT_EQ(recorded.size(), 1u);
  ASSERT_EQ(recorded[0].size(), 2u);
  const std::string& address = recorded[0][1];
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(address.rfind("whatsapp://send?phone=905551112233&text=", 0), 0u);
  // No byte outside this set may appear, so quotes, backslashes, spaces, line breaks, `#` and `;`
  // from the message must all have been escaped.
  EXPECT_EQ(address.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/%:?=&"),
            std::string::npos);
  EXPECT_EQ(address.find('&', 30), address.find("&text="));
}

// Input is checked before anything is opened or stored. The number and the message are judged
// separately: a good number does not rescue a blank message, and a name does not rescue a bad
// number.
TEST_F(WhatsApp, RefusedInputOpensNothing) {
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  // Message, phone, name, answer. `1234567` is too short for a number and `Ahmet` has no digits;
  // the second of these also gives a name, and the road still refuses instead of searching for it.
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> cases = {
      {"", "05551112233", "", "Mesaj boş olamaz."},
      {" \n\t ", "05551112233", "Ece", "Mesaj boş olamaz."},
      {"Selam", "1234567", "", "Telefon numarası uluslararası formatta olmalı. Örn: +905551112233"},
      {"Selam", "Ahmet", "Ahmet", "Telefon numarası uluslararası formatta olmalı. Örn: +905551112233"},
      {"Selam", "", "", "WhatsApp mesajı için kişi adı veya telefon numarası gerekli."},
  };
  for (const auto& [message, phone, name, answer] : cases) {
    // send_now is on, so a key press through `osascript` would show up among the calls as well.
    EXPECT_EQ(send(message, phone, name, true), answer);
  }
  // The last case ends on the web road with nothing to open either.
  EXPECT_EQ(calls(), std::vector<Call>{});
  // Two of the cases name a recipient, Ece and Ahmet; neither may be saved when the request is
  // refused, so the memory document is not even created.
  EXPECT_FALSE(std::filesystem::exists(memory_path()));
}

TEST_F(WhatsApp, TheWebSiteAddressCanBeReplaced) {
  ScopedEnv platform("OSTREL_PLATFORM", "Linux");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"http://127.0.0.1:8080/wa/", "http://127.0.0.1:8080/wa/send?phone=905551112233&text=Selam"},
      {"javascript:alert(1)", "https://web.whatsapp.com/send?phone=905551112233&text=Selam"},
      {"http://wa.example.com", "https://web.whatsapp.com/send?phone=905551112233&text=Selam"},
      {"https://wa.example.com", "https://wa.example.com/send?phone=905551112233&text=Selam"},
      {"", "https://web.whatsapp.com/send?phone=905551112233&text=Selam"},
  };
  for (const auto& [base, address] : cases) {
    ScopedEnv web("OSTREL_WHATSAPP_WEB_URL", base);
    commands_.clear();
    // The web target skips the `xdg-mime` query, so the opened address is the one expected call.
    send("Selam", "05551112233", "", false, "web");
    EXPECT_EQ(calls(), (std::vector<Call>{{"xdg-open", address}})) << base;
  }
}

// The contact book decides the number and the label, and learns new recipients once.
class WhatsAppContacts : public WhatsApp {
 protected:
  // Gives one contact in the memory document and two in the phone book. The memory value is
  // already normalised, while `0555 000 00 02` must be turned into +905550000002 on use and `12`
  // cannot be turned into a number at all.
  void SetUp() override {
    set_env("OSTREL_PLATFORM", "Darwin");
    ordered_json memory;
    memory["whatsapp_contacts"]["anne"] = {
        {"value", "+905550000001"}, {"display_name", "Anne"}, {"aliases", {"annem"}}};
    write_memory(memory);
    write_phone_book(R"({"t1": {"display_name": "Teyze Ayla", "value": "0555 000 00 02", "aliases": ["teyzem", "Ayla"]},
                        "bozuk": {"display_name": "Bozuk", "value": "12"}})");
  }
};

TEST_F(WhatsAppContacts, APhoneBookContactIsUsedMarkedAndSavedWithItsAliases) {
  // Found by an alias, yet the answer uses the display name and marks the contact as coming from
  // the phone book.
  EXPECT_EQ(send("Selam", "", "teyzem", false),
            "WhatsApp Desktop içinde Teyze Ayla (rehberden bulundu) için taslak mesaj açıldı.");
  EXPECT_EQ(calls(), (std::vector<Call>{{"open", "whatsapp://send?phone=905550000002&text=Selam"}}));
  // The key is made from the display name, Teyze Ayla to teyze_ayla, not from the spoken alias.
  // The number is stored normalised, and the aliases keep their order.
  EXPECT_EQ(
      stored_contacts().at("teyze_ayla"),
      (ordered_json{{"value", "+905550000002"}, {"display_name", "Teyze Ayla"}, {"aliases", {"teyzem", "Ayla"}}}));
  // Now a saved contact: found first, no longer marked, not saved again.
  const std::string stored = testing::read_text(memory_path());
  EXPECT_EQ(send("Selam", "", "Teyze Ayla", false), "WhatsApp Desktop içinde Teyze Ayla için taslak mesaj açıldı.");
  // Compares the whole text of the file, so any change to the document would show, not just a
  // change to this contact.
  EXPECT_EQ(testing::read_text(memory_path()), stored);
}

// A known contact is looked up but its entry is left alone, even when the request brings a
// different number for it.
TEST_F(WhatsAppContacts, ASavedContactIsNeverSavedAgain) {
  const std::string stored = testing::read_text(memory_path());
  struct Case {
    const char* phone;
    const char* spoken;
    std::string answer;
    std::string address;
  };
  // `annem` is an alias, so the stored number and the name Anne are used. With 0555 999 99 99 the
  // given number wins for this message, and the label is the spoken ` anne ` trimmed, with its
  // small letter kept.
  const std::vector<Case> cases = {
      // The saved number, under the saved name.
      {"", "annem", "WhatsApp Desktop içinde Anne için taslak mesaj açıldı.",
       "whatsapp://send?phone=905550000001&text=Selam"},
      // A number given with a saved contact's name goes to that number, under the spoken name.
      {"0555 999 99 99", " anne ", "WhatsApp Desktop içinde anne için taslak mesaj açıldı.",
       "whatsapp://send?phone=905559999999&text=Selam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken);
    commands_.clear();
    EXPECT_EQ(send("Selam", c.phone, c.spoken, false), c.answer);
    EXPECT_EQ(calls(), (std::vector<Call>{{"open", c.address}}));
    // In the second case this is the important check: the number ending in 99 99 must not replace
    // the saved one.
    EXPECT_EQ(testing::read_text(memory_path()), stored);
  }
}

TEST_F(WhatsAppContacts, ANewRecipientWithANumberIsSaved) {
  EXPECT_EQ(send("Selam", "05551112233", "Zeynep Kaya", false),
            "WhatsApp Desktop içinde Zeynep Kaya için taslak mesaj açıldı.");
  // Without aliases an empty array is stored, not a missing field.
  EXPECT_EQ(
      stored_contacts().at("zeynep_kaya"),
      (ordered_json{{"value", "+905551112233"}, {"display_name", "Zeynep Kaya"}, {"aliases", ordered_json::array()}}));
  // Saving rewrites the document that also holds the other contacts, so the one already there must
  // come through.
  EXPECT_EQ(stored_contacts().at("anne").at("value"), "+905550000001");
}

// The contact is found, but `12` is no usable number, so the road continues as for a name without
// one. The search uses the stored display name, hence Bozuk in the answer for a spoken `bozuk`.
TEST_F(WhatsAppContacts, AContactWhoseNumberDoesNotNormaliseIsSearchedByName) {
  EXPECT_EQ(send("Selam", "", "bozuk", false), "WhatsApp Desktop üzerinden Bozuk için taslak mesaj açıldı.");
  EXPECT_EQ(calls().front(), (Call{"open", "-a", "WhatsApp"}));
  // An entry without a usable number must not be copied from the phone book into the memory
  // document.
  EXPECT_EQ(stored_contacts().count("bozuk"), 0u);
}

// Through the dispatcher's table: the arguments as the model sends them, the failure markers
// and the success sound, which plays only for a message really sent.
TEST_F(WhatsApp, TheDispatcherPlaysTheSuccessSoundOnlyForASentMessage) {
  ScopedEnv platform("OSTREL_PLATFORM", "Darwin");
  struct Case {
    const char* args;
    // The behaviour of the script that presses the key; it decides whether the message counts as
    // sent.
    const char* osascript;
    std::string answer;
    std::vector<std::string> events;
  };
  // send_now is accepted as true and as the text "true", and leaving it out gives a draft. A draft
  // is a success without the sound: THINKING, then LISTENING. A refused message and a failed key
  // press both end in ERROR, although in the second the chat was opened.
  const std::vector<Case> cases = {
      {R"({"message": "Selam", "phone_number": "05551112233", "send_now": true})",
       "exit 0",
       "WhatsApp Desktop üzerinden +905551112233 kişisine mesaj gönderildi.",
       {"state THINKING", "sfx", "state LISTENING"}},
      {R"({"message": "Selam", "phone_number": "05551112233", "send_now": "true", "app_target": "web"})",
       "exit 0",
       "WhatsApp Web üzerinden +905551112233 kişisine mesaj gönderildi.",
       {"state THINKING", "sfx", "state LISTENING"}},
      {R"({"message": "Selam", "phone_number": "05551112233"})",
       "exit 0",
       "WhatsApp Desktop içinde +905551112233 için taslak mesaj açıldı.",
       {"state THINKING", "state LISTENING"}},
      {R"({"message": "Selam", "phone_number": "05551112233", "send_now": true})",
       "echo izin yok >&2; exit 1",
       "WhatsApp Desktop sohbeti açıldı ama otomatik gönderim tamamlanamadı. izin yok. Sistem Ayarları > Gizlilik ve "
       "Güvenlik > Erişilebilirlik izni gerekebilir.",
       {"state THINKING", "state ERROR"}},
      {R"({"phone_number": "05551112233", "send_now": true})",
       "exit 0",
       "Mesaj boş olamaz.",
       {"state THINKING", "state ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    commands_.add("osascript", c.osascript);
    // A new recorder for each case, so the events compared are those of one call.
    testing::DispatchRecorder window;
    EXPECT_EQ(run_tool_once("send_whatsapp_message", ordered_json::parse(c.args), window).text, c.answer);
    EXPECT_EQ(window.events(), c.events);
  }
}

// The steps build on each other: the list is empty at first, Anne is saved, Baba is refused for
// want of a number, and the last list finds Anne again.
TEST_F(WhatsApp, TheContactToolsAnswerThroughTheDispatcher) {
  testing::DispatchRecorder window;
  EXPECT_EQ(run_tool_once("list_whatsapp_contacts", ordered_json::object(), window).text,
            "Heç bir WhatsApp əlaqəsi tapılmadı.");
  // The aliases arrive as one text with commas and are stored as separate names, which the search
  // below relies on.
  EXPECT_EQ(
      run_tool_once("save_whatsapp_contact",
                    {{"display_name", "Anne"}, {"phone_number", "0555 111 22 33"}, {"aliases", "annem, mom"}}, window)
          .text,
      "Anne WhatsApp kişilerine kaydedildi. Takma adlar: annem, mom");
  EXPECT_EQ(run_tool_once("save_whatsapp_contact", {{"display_name", "Baba"}}, window).text, PHONE_FORMAT_MESSAGE);
  // `MOM` matches the alias `mom`, so the search ignores case and looks beyond the display name.
  EXPECT_EQ(run_tool_once("list_whatsapp_contacts", {{"query", "MOM"}}, window).text,
            "Anne — +905551112233 (whatsapp)");
  // A memory document that cannot be written is the dispatcher's error.
  std::filesystem::remove_all(memory_path().parent_path());
  // A plain file now stands where the folder was, so the document cannot be created below it. This
  // fails for an administrator too, which taking away write permission would not.
  dir_.write("appdata/OstrelAssistant/memory", "not a folder");
  const std::string failed =
      run_tool_once("save_whatsapp_contact", {{"display_name", "Ece"}, {"phone_number", "05551112233"}}, window).text;
  // Only the marker at the start is compared; the rest is shown if the check fails.
  EXPECT_EQ(failed.rfind("Hata: ", 0), 0u) << failed;
}

// The check that stands between the road and the key press, tested without a display. WhatsApp's
// own program is enough whatever its title, while a browser also needs WhatsApp in the title.
TEST(WhatsAppWindow, OnlyWhatsAppOrABrowserShowingItCountsAsWhatsApp) {
  struct Case {
    const char* program;
    const char* title;
    bool whatsapp;
  };
  // The program is the window's instance and class joined by a dot, so a window with neither gives
  // a lone dot. The terminals and the dialog program bear the title and are still refused: a title
  // can be set by whatever runs in them, so it counts for a known browser alone. Case is ignored,
  // as `whatsapp web` in a browser shows.
  const Case cases[] = {
      {"whatsapp-desktop.WhatsApp", "", true},
      {"whatsapp-for-linux.Whatsapp-for-linux", "Sohbetler", true},
      {"Navigator.firefox", "WhatsApp — Mozilla Firefox", true},
      {"google-chrome.Google-chrome", "(3) WhatsApp - Google Chrome", true},
      {"brave-browser.Brave-browser", "whatsapp web", true},
      {"Navigator.firefox", "Haberler — Mozilla Firefox", false},
      {"xterm.XTerm", "WhatsApp", false},
      {"zenity.Zenity", "WhatsApp", false},
      {"gnome-terminal-server.Gnome-terminal", "whatsapp ~", false},
      {".", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_whatsapp_window({c.program, c.title}), c.whatsapp) << c.program << " / " << c.title;
  }
}

}  // namespace
}  // namespace ostrel
