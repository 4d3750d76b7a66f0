// sys_info, get_weather and list_whatsapp_contacts as a user reaches them: the built program's `call-tool`, through the
// dispatcher (panel focus, state, result), against the loopback weather fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "fakes/http_server.h"
#include "platform/process.h"
#include "tool_test_support.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using testing::split_lines;
using testing::TempDir;

constexpr const char* WEATHER_FAILURE = "Hava durumu bilgisi şu anda alınamadı.";

// The program on a private data folder, the Linux road, a PATH whose only Wi-Fi probe names
// "TestNet", and the weather service on loopback.
class CallTool : public ::testing::Test {
 protected:
  CallTool()
      : server_([this](const FakeHttpRequest&) { return reply_; }),
        appdata_("APPDATA", (dir_.path() / "appdata").string()),
        weather_url_("OSTREL_WEATHER_URL", server_.base_url()),
        location_("OSTREL_WEATHER_LOCATION", std::nullopt),
        path_("PATH", (dir_.path() / "bin").string()),
        platform_("OSTREL_PLATFORM", "Linux") {
    dir_.command("bin/iwgetid", "echo TestNet");
  }

  // `ostrel call-tool NAME ARGS`: standard output is the result alone, standard error the
  // window's lines; the exit status 1 for a failed tool, else 0.
  ProcessResult call(const std::string& name, const std::string& args, int status = 0) {
    ProcessOptions options;
    options.timeout = 60s;  // far above the tools' own time-outs: a hang shows as a failure
    ProcessResult result = run_process({OSTREL_BINARY, "call-tool", name, args}, options);
    EXPECT_TRUE(result.started && !result.timed_out) << name << " " << args << ": " << result.error;
    EXPECT_EQ(result.exit_code, status) << name << " " << args << ": " << result.err;
    return result;
  }

  TempDir dir_;
  FakeHttpResponse reply_ = FakeHttpResponse::json(
      200, R"({"current_condition": [{"temp_C": "12", "FeelsLikeC": "12", "weatherDesc": [{"value": "Clear"}],)"
           R"( "humidity": "40"}]})");
  FakeHttpServer server_;
  ScopedEnv appdata_;
  ScopedEnv weather_url_;
  ScopedEnv location_;
  ScopedEnv path_;
  ScopedEnv platform_;
};

// The window's lines of one call, in order, without the console diagnostics.
std::vector<std::string> window_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (const auto& line : split_lines(err)) {
    if (line.rfind("[STATE]", 0) == 0 || line.rfind("[FOCUS]", 0) == 0 || line.rfind("[SFX]", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST_F(CallTool, SysInfoAllAnswersEverySectionWithTheSystemCardInFocus) {
  const ProcessResult run = call("sys_info", R"({"query": "all"})");
  const auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  const std::vector<const char*> patterns = {
      R"(Pil: %\d+ — (Şarj oluyor|Pilde)|Pil bilgisi alınamadı\.)",
      R"(CPU: %\d+\.\d kullanım — \d+ çekirdek(, \d+ MHz)?)",
      R"(RAM: \d+\.\dGB / \d+\.\dGB kullanımda \(%\d+\))",
      R"(Disk \(/\): \d+\.\dGB kullanıldı, \d+\.\dGB boş \(toplam \d+\.\dGB\))",
      R"(Saat: \d\d:\d\d:\d\d)",
      R"(Tarih: \d\d [A-Z][a-z]+ \d{4}, [A-Z][a-z]+day)",
      R"(WiFi: TestNet bağlı)",
  };
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
  }
  // A machine without a battery answers with a failure line for it, yet the answer is good.
  EXPECT_EQ(window_lines(run.err),
            (std::vector<std::string>{"[STATE] THINKING", "[FOCUS] system 5200 ms", "[STATE] LISTENING"}))
      << run.err;
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CallTool, SysInfoFocusesTheTimeCardForClockQuestions) {
  struct Case {
    const char* args;
    const char* focus;
    const char* first_line;  // pattern
    bool failed = false;
  };
  const std::vector<Case> cases = {
      {R"({"query": "saat"})", "time", R"(Saat: \d\d:\d\d:\d\d)"},
      {R"({"query": " Tarih "})", "time", R"(Tarih: .*)"},
      {R"({"query": "DATE"})", "time", R"(Tarih: .*)"},
      {R"({"query": "zaman"})", "time", R"(Saat: .*)"},
      {R"({"query": "time"})", "time", R"(Saat: .*)"},
      {R"({"query": "ram"})", "system", R"(RAM: .*)"},
      {R"({"query": "Ağ"})", "system", R"(WiFi: TestNet bağlı)"},
      {R"({"query": "AĞ"})", "system", R"(WiFi: TestNet bağlı)"},
      {R"({"query": "İşlemci"})", "system", R"(CPU: .*)"},
      {R"({"query": "islemci"})", "system", R"(CPU: .*)"},
      {R"({"query": "hava"})", "system",
       R"(Bilinmeyen sorgu: hava\. battery/cpu/ram/disk/time/date/network/all kullanın\.)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult run = call("sys_info", c.args, c.failed ? 1 : 0);
    const auto lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.first_line))) << lines[0];
    EXPECT_EQ(window_lines(run.err),
              (std::vector<std::string>{"[STATE] THINKING", std::string("[FOCUS] ") + c.focus + " 5200 ms",
                                        c.failed ? "[STATE] ERROR" : "[STATE] LISTENING"}))
        << run.err;
  }
}

TEST_F(CallTool, GetWeatherAsksTheServiceWithTheWeatherCardInFocus) {
  struct Case {
    const char* args;
    const char* path;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {R"({"location": "Ankara"})", "/Ankara", "Ankara için hava durumu: 12 derece, clear, nem yüzde 40."},
      {R"({"location": "New York"})", "/New%20York", "New York için hava durumu: 12 derece, clear, nem yüzde 40."},
      {R"({"location": ""})", "/Istanbul", "Istanbul için hava durumu: 12 derece, clear, nem yüzde 40."},
      {R"({})", "/Istanbul", "Istanbul için hava durumu: 12 derece, clear, nem yüzde 40."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    server_.clear_requests();
    const ProcessResult run = call("get_weather", c.args);
    EXPECT_EQ(run.out, std::string(c.sentence) + "\n");
    EXPECT_EQ(window_lines(run.err),
              (std::vector<std::string>{"[STATE] THINKING", "[FOCUS] weather 5600 ms", "[STATE] LISTENING"}))
        << run.err;
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].query, "format=j1&lang=tr");
    EXPECT_EQ(requests[0].header("User-Agent"), "OSTREL macOS");
  }
}

TEST_F(CallTool, GetWeatherFailureIsReportedAsOne) {
  reply_ = FakeHttpResponse::json(500, "{}");
  const ProcessResult run = call("get_weather", R"({"location": "Ankara"})", 1);
  EXPECT_EQ(run.out, std::string(WEATHER_FAILURE) + "\n");
  EXPECT_EQ(window_lines(run.err),
            (std::vector<std::string>{"[STATE] THINKING", "[FOCUS] weather 5600 ms", "[STATE] ERROR"}))
      << run.err;
}

// The organizer tools on Linux: the calendar opens Google Calendar in the browser (a fake
// xdg-open records the address), the reminders answer that they are not supported here.
// Without an answering calendar store the calendar opens Google Calendar; reminders say why
// they cannot be had: no helper at all, or a helper that finds no store on the session bus.
TEST_F(CallTool, OrganizerToolsOnLinux) {
  dir_.command("bin/xdg-open", "echo \"$1\" >> \"" + (dir_.path() / "browser.log").string() + "\"");
  ScopedEnv gcal("OSTREL_GCAL_URL", "http://127.0.0.1:9");
  struct Case {
    const char* name;
    std::optional<std::string> helper;  // OSTREL_ORGANIZER_HELPER; unset: the one beside the program
    const char* reminders;
    int reminders_status;           // not supported without a helper; a failure without a store
    const char* add_without_start;  // the helper road asks for the start before it runs
  };
  for (const Case& c :
       {Case{"no helper", (dir_.path() / "no-helper").string(), "Linux üzerinde Apple Reminders desteği yok.\n", 0,
             "Google Calendar olayını yaratmaq üçün başlıq və başlama vaxtı tələb olunur.\n"},
        Case{"no store", std::nullopt, ": Takvim deposuna ulasilamadi", 1,
             "Takvime eklemek icin baslangic tarihi gerekli.\n"}}) {
    SCOPED_TRACE(c.name);
    if (!c.helper &&
        !std::filesystem::exists(std::filesystem::path(OSTREL_BINARY).parent_path() / "ostrel-organizer-helper"))
      continue;  // built without the calendar store's libraries
    ScopedEnv helper("OSTREL_ORGANIZER_HELPER", c.helper);
    std::filesystem::remove(dir_.path() / "browser.log");
    const ProcessResult events = call("get_calendar_events", R"({"query": "bugün"})");
    EXPECT_EQ(events.out, "Google Calendar tarayıcıda açıldı.\n");
    EXPECT_EQ(testing::read_text(dir_.path() / "browser.log"),
              "http://127.0.0.1:9/calendar/u/0/r/search?q=bug%C3%BCn\n");
    EXPECT_NE(call("get_reminders", "{}", c.reminders_status).out.find(c.reminders), std::string::npos);
    EXPECT_NE(call("add_reminder", R"({"title": "Su"})", c.reminders_status).out.find(c.reminders), std::string::npos);
    EXPECT_EQ(call("add_calendar_event", R"({"title": "Dis"})", 1).out, c.add_without_start);
  }
}

// analyze_screen is reached through the table with its defaults: the target defaults to the
// active window, and a Wayland session without X gets the capture's own reason.
TEST_F(CallTool, AnalyzeScreenTakesItsArgumentsAndDefaultsFromTheTable) {
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  struct Case {
    const char* args;
    const char* result;
    int status;  // no capture is a failure; another target is not supported
  };
  const std::vector<Case> cases = {
      {R"({})", "Wayland uzerinde ekran goruntusu alma henuz desteklenmiyor (X11 oturumu gerekli).", 1},
      {R"({"query": "Bu hatayi oku", "target": " ACTIVE_WINDOW "})",
       "Wayland uzerinde ekran goruntusu alma henuz desteklenmiyor (X11 oturumu gerekli).", 1},
      {R"({"target": "full_screen"})", "Screen Vision v1 yalnizca aktif pencere analizini destekliyor.", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("analyze_screen", c.args, c.status).out, std::string(c.result) + "\n") << c.args;
  }
}

TEST_F(CallTool, ListWhatsappContactsShowsTheSavedContactsAndThePhoneBook) {
  ScopedEnv app_dir("OSTREL_APP_DIR", (dir_.path() / "app").string());
  dir_.write("app/core/prompt.txt", "");
  dir_.write("app/memory/phone_book.json", R"json({
    "ayse": {"display_name": "Ayşe Yılmaz", "value": "0532 123 45 67", "aliases": ["ayşem"]},
    "mehmet_is": {"display_name": "Mehmet (iş)", "value": "", "numbers": ["+90 212 555 00 00"], "aliases": "memo"},
    "not_an_entry": 12
  })json");
  dir_.write("appdata/OstrelAssistant/memory/memory.json", R"({
    "whatsapp_contacts": {"anne": {"value": "+905551112233", "display_name": "Anne", "aliases": ["annem"]}}
  })");
  struct Case {
    const char* args;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"{}",
       "Anne — +905551112233 (whatsapp)\n"
       "Ayşe Yılmaz — 0532 123 45 67 (phone_book)\n"
       "Mehmet (iş) — +90 212 555 00 00 (phone_book)\n"},
      {R"({"query": "AYSEM"})", "Ayşe Yılmaz — 0532 123 45 67 (phone_book)\n"},
      {R"({"query": "Çağrı"})", "Heç bir WhatsApp əlaqəsi tapılmadı.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ProcessResult run = call("list_whatsapp_contacts", c.args);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(window_lines(run.err), (std::vector<std::string>{"[STATE] THINKING", "[STATE] LISTENING"})) << run.err;
  }
}

}  // namespace
}  // namespace ostrel
