// The dispatcher: window states, success sound, panel focus, fallbacks, thrown errors, console
// lines, and the tools of the default table (its pure rules are in dispatch_rules_test.cpp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "platform/console.h"
#include "platform/json_file.h"
#include "session/call_tool.h"
#include "session/dispatcher.h"
#include "tools/tool_args.h"
#include "session/tool_catalogue.h"
#include "store/memory_manager.h"
#include "fakes/http_server.h"
#include "session/dispatch_recorder.h"
#include "session/dispatch_temp_app.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using testing::DispatchRecorder;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// --- the dispatch itself, with a table of test tools ---------------------------------------

// Runs execute_tool on an io_context driven by the test thread, worker tools on a small pool.
class DispatchTest : public testing::TempAppTest {
 protected:
  // Runs one call to its end on the calling thread: co_spawn queues the coroutine, run() drives it
  // until no work is left, and only then is the future read. The dispatcher and the call live in
  // this frame, so the loop must be drained before returning. An exception that leaves
  // execute_tool comes out of get().
  FunctionResponse dispatch(const std::string& name, const ordered_json& args, const ToolTable& table) {
    ToolDispatcher dispatcher(window_, workers_.get_executor(), table);
    FunctionCall call{"call-7", name, args};
    auto future = asio::co_spawn(loop_, dispatcher.execute_tool(call), asio::use_future);
    // An io_context that has run out of work stays stopped, and run() would then return at once.
    // Tests dispatch several times on the same loop_, so without the restart the second call would
    // never execute and get() would block.
    loop_.restart();
    loop_.run();
    return future.get();
  }
  // For tests that only need the answer text. A response without a "result" member, or with one
  // that is not a string, throws here and fails the test.
  std::string result_of(const std::string& name, const ordered_json& args, const ToolTable& table) {
    return dispatch(name, args, table).response.at("result").get<std::string>();
  }

  // Members are destroyed in reverse order: the pool goes first and joins its threads, so a worker
  // tool that still holds a reference to window_ cannot outlive it.
  DispatchRecorder window_;
  asio::io_context loop_;
  asio::thread_pool workers_{2};
};

// A tool that notes where it ran and answers a fixed text (or throws one).
ToolEntry scripted_tool(DispatchRecorder& window, ToolPlace place, std::string answer,
                        std::function<std::string(const ordered_json&)> fallback = {}) {
  // Taken while the table is built, so a scripted tool must be created on the thread that later
  // drives loop_. In the fixture both are the test thread.
  const auto test_thread = std::this_thread::get_id();
  return {place,
          [&window, place, answer, test_thread](const ordered_json&) -> ToolResult {
            // The loop has no thread of its own: whatever runs on it runs on the test thread.
            // Equal ids therefore mean loop, and a different id means a pool thread.
            const bool on_loop = std::this_thread::get_id() == test_thread;
            window.note(on_loop ? "ran on loop" : "ran on worker");
            // The search is pinned to position 0, so "throw:" counts only as a prefix. "throw:disk
            // gone" notes its place first and then throws with the message "disk gone", the six
            // prefix characters being cut off.
            if (answer.rfind("throw:", 0) == 0) throw std::runtime_error(answer.substr(6));
            // Carries no outcome, so the dispatcher has to judge the answer by its words. This is
            // why "Spotify açılamadı." ends in ERROR in the tables below.
            return ToolResult::unmarked(answer);
          },
          std::move(fallback)};
}

// The same with the rules (success sound, panel focus) the registered tool of that name has.
ToolEntry with_registered_rules(const std::string& name, ToolEntry entry) {
  // at() throws for a name that is not registered, so callers check contains() first. Place, run
  // and fallback stay those of the scripted entry; only the two rules are copied over.
  const ToolEntry& registered = default_tool_table().at(name);
  entry.success_sound = registered.success_sound;
  entry.focus = registered.focus;
  return entry;
}

// Each row sends one scripted tool through the dispatcher and compares the window's complete event
// list, so a missing, extra or misplaced event fails the row.
TEST_F(DispatchTest, WindowStatesSoundAndFocusFollowTheResult) {
  struct Case {
    const char* name;
    const char* args;
    ToolPlace place;
    const char* answer;
    bool muted;
    const char* result;
    std::vector<std::string> events;
  };
  // The order common to the rows is THINKING, panel focus if the tool has one, the tool itself,
  // the sound if earned, then the closing state. The sys_info query is compared without regard to
  // case or surrounding spaces: " SAAT " and "Date" focus the time panel, while "cpu" or no query
  // focuses the system panel.
  const Case cases[] = {
      {"plain_loop_tool",
       "{}",
       ToolPlace::loop,
       "Tamam.",
       false,
       "Tamam.",
       {"state THINKING", "ran on loop", "state LISTENING"}},
      {"plain_worker_tool",
       "{}",
       ToolPlace::worker,
       "Tamam.",
       false,
       "Tamam.",
       {"state THINKING", "ran on worker", "state LISTENING"}},
      {"open_app",
       R"({"app_name": "Spotify"})",
       ToolPlace::worker,
       "Spotify açıldı.",
       false,
       "Spotify açıldı.",
       {"state THINKING", "ran on worker", "sfx", "state LISTENING"}},
      {"open_app",
       R"({"app_name": "Spotify"})",
       ToolPlace::worker,
       "Spotify açılamadı.",
       false,
       "Spotify açılamadı.",
       {"state THINKING", "ran on worker", "state ERROR"}},
      {"open_app",
       R"({"app_name": "Spotify"})",
       ToolPlace::worker,
       "Spotify açıldı.",
       true,
       "Spotify açıldı.",
       {"state THINKING", "ran on worker", "sfx"}},  // muted: THINKING stays
      {"sys_info",
       R"({"query": "cpu"})",
       ToolPlace::worker,
       "WiFi: ev bağlı",
       false,
       "WiFi: ev bağlı",
       {"state THINKING", "focus system 5200", "ran on worker", "state LISTENING"}},
      {"sys_info",
       R"({"query": " SAAT "})",
       ToolPlace::worker,
       "14:05",
       false,
       "14:05",
       {"state THINKING", "focus time 5200", "ran on worker", "state LISTENING"}},
      {"sys_info",
       R"({"query": "Date"})",
       ToolPlace::worker,
       "4 Mart",
       false,
       "4 Mart",
       {"state THINKING", "focus time 5200", "ran on worker", "state LISTENING"}},
      {"sys_info",
       R"({})",
       ToolPlace::worker,
       "Ağ bağlantısı bulunamadı.",
       false,
       "Ağ bağlantısı bulunamadı.",
       {"state THINKING", "focus system 5200", "ran on worker", "state ERROR"}},
      {"get_weather",
       R"({"location": ""})",
       ToolPlace::worker,
       "Güneşli, 21°C",
       false,
       "Güneşli, 21°C",
       {"state THINKING", "focus weather 5600", "ran on worker", "state LISTENING"}},
      {"send_whatsapp_message",
       R"({"send_now": false})",
       ToolPlace::worker,
       "Mesaj gönderildi.",
       false,
       "Mesaj gönderildi.",
       {"state THINKING", "ran on worker", "state LISTENING"}},
      {"send_whatsapp_message",
       R"({"send_now": true})",
       ToolPlace::worker,
       "Mesaj gönderildi.",
       false,
       "Mesaj gönderildi.",
       {"state THINKING", "ran on worker", "sfx", "state LISTENING"}},
  };
  for (const auto& c : cases) {
    // The recorder is shared by all rows, so events of the row before would otherwise be counted
    // into this one.
    window_.clear();
    window_.set_muted(c.muted);
    ToolTable table;
    const auto& registered = default_tool_table();
    // The plain_ names are not registered, so they run without sound or focus rules. The other
    // names take the real rules, which lets the rows check those rules without opening an app or
    // sending a message.
    table[c.name] = registered.contains(c.name)
                        ? with_registered_rules(c.name, scripted_tool(window_, c.place, c.answer))
                        : scripted_tool(window_, c.place, c.answer);
    EXPECT_EQ(result_of(c.name, ordered_json::parse(c.args), table), c.result) << c.name << " " << c.args;
    EXPECT_THAT(window_.events(), ElementsAreArray(c.events)) << c.name << " " << c.args << " " << c.answer;
  }
}

// The window is told which tool is at work from its start to its end, however it ends: an
// answer, a failure text, an exception, or an unknown name.
TEST_F(DispatchTest, TheWindowIsToldWhichToolIsAtWork) {
  ToolTable table;
  table["shell_run"] = scripted_tool(window_, ToolPlace::worker, "Komut çıktısı: tamam");
  table["read_file"] = scripted_tool(window_, ToolPlace::loop, "Dosya bulunamadı.");
  // The exception must not skip the closing "" entry, or the window would go on showing a tool
  // that has already ended.
  table["open_app"] = scripted_tool(window_, ToolPlace::worker, "throw:disk gone");
  for (const char* name : {"shell_run", "read_file", "open_app", "no_such_tool"}) {
    window_.clear();
    result_of(name, ordered_json::object(), table);
    // Exactly two entries are expected: the name at the start and "" at the end. The unknown name
    // gets the same pair although there is no entry to run.
    EXPECT_EQ(window_.tool_activity(), (std::vector<std::string>{name, ""})) << name;
  }
}

// The state and the sound come from the outcome alone, whatever words the text holds.
TEST_F(DispatchTest, TheOutcomeAloneSetsTheStateAndTheSound) {
  using O = ToolOutcome;
  struct Case {
    ToolOutcome outcome;
    const char* text;
    bool muted;
    std::vector<std::string> events;
  };
  // The second row is full of failure words and still plays the sound, because its outcome is
  // done. Of the five outcomes only failed leads to ERROR, and it does so even when muted;
  // unsupported, refused and asked return to LISTENING in silence.
  const Case cases[] = {
      {O::done, "Spotify açıldı.", false, {"state THINKING", "sfx", "state LISTENING"}},
      {O::done, "Hata mesajı ekranda: bağlantı bulunamadı.", false, {"state THINKING", "sfx", "state LISTENING"}},
      {O::failed, "Uygulama adı belirtilmedi.", false, {"state THINKING", "state ERROR"}},
      {O::unsupported, "Bu sistemde yok.", false, {"state THINKING", "state LISTENING"}},
      {O::refused, "Güvenlik: engellendi.", false, {"state THINKING", "state LISTENING"}},
      {O::asked, "Göndermek için devam et.", false, {"state THINKING", "state LISTENING"}},
      {O::done, "Spotify açıldı.", true, {"state THINKING", "sfx"}},  // muted: THINKING stays
      {O::failed, "Olmadı.", true, {"state THINKING", "state ERROR"}},
  };
  for (const Case& c : cases) {
    window_.clear();
    window_.set_muted(c.muted);
    ToolTable table;
    // A copy of the registered entry, so the sound rule is the real one. Its run is replaced
    // before anything is dispatched, so no application is started.
    ToolEntry entry = default_tool_table().at("open_app");  // an action tool's rules
    entry.place = ToolPlace::loop;
    // Holds c by reference, which is enough because result_of finishes the call within this
    // iteration. The tool notes nothing itself, so the expected lists have no "ran on" line.
    entry.run = [&c](const ordered_json&) { return ToolResult{c.outcome, c.text}; };
    table["open_app"] = entry;
    EXPECT_EQ(result_of("open_app", ordered_json::object(), table), c.text);
    EXPECT_THAT(window_.events(), ElementsAreArray(c.events)) << outcome_name(c.outcome) << " " << c.text;
  }
  window_.set_muted(false);
}

TEST_F(DispatchTest, EmptyResultsTakeTheFallbackAndUnknownNamesAreAnswered) {
  ToolTable table;
  // The fallback receives the arguments of the call, so it can name the app: {"app_name":
  // "Safari"} with an empty answer gives "Safari açıldı."
  table["open_app"] = scripted_tool(window_, ToolPlace::worker, "",
                                    [](const ordered_json& a) { return text_arg(a, "app_name") + " açıldı."; });
  table["get_reminders"] = scripted_tool(window_, ToolPlace::worker, "", fixed_text("Animsatici bilgisi alindi."));
  table["read_file"] = scripted_tool(window_, ToolPlace::loop, "");  // no fallback: empty stands
  table["list_whatsapp_contacts"] =
      scripted_tool(window_, ToolPlace::worker, "", fixed_text("WhatsApp kontakları bulunamadı."));

  EXPECT_EQ(result_of("open_app", ordered_json::parse(R"({"app_name": "Safari"})"), table), "Safari açıldı.");
  EXPECT_EQ(result_of("get_reminders", ordered_json::object(), table), "Animsatici bilgisi alindi.");
  EXPECT_EQ(result_of("read_file", ordered_json::object(), table), "");

  window_.clear();
  // The fallback text is judged like an answer of the tool. This one contains "bulunamadı", so the
  // call ends in ERROR although the tool itself returned nothing.
  EXPECT_EQ(result_of("list_whatsapp_contacts", ordered_json::object(), table), "WhatsApp kontakları bulunamadı.");
  EXPECT_THAT(window_.events(), ElementsAre("state THINKING", "ran on worker", "state ERROR"));

  window_.clear();
  // The answer must carry the id and name of the call it belongs to, also when no tool of that
  // name exists. The exact dump further shows that "result" is the only member of the response.
  const FunctionResponse unknown = dispatch("uçuş_bul", ordered_json::parse(R"({"x": 1})"), table);
  EXPECT_EQ(unknown.id, "call-7");
  EXPECT_EQ(unknown.name, "uçuş_bul");
  EXPECT_EQ(unknown.response.dump(), R"({"result":"Bilinmeyen araç: uçuş_bul"})");
  // Nothing ran: a failure, though the answer has no marker word.
  EXPECT_THAT(window_.events(), ElementsAre("state THINKING", "state ERROR"));

  // A declared tool that this build lacks, an action tool among them, plays no success sound.
  for (const char* name : {"open_app", "add_reminder", "add_calendar_event", "delete_calendar_event", "shell_run"}) {
    window_.clear();
    // An empty table makes even well-known names unknown. The temporary lives until the end of the
    // full expression, and the call is complete by then.
    EXPECT_EQ(result_of(name, ordered_json::object(), ToolTable{}), std::string("Bilinmeyen araç: ") + name);
    EXPECT_THAT(window_.events(), ElementsAre("state THINKING", "state ERROR")) << name;
  }
}

TEST_F(DispatchTest, ThrownErrorsBecomeHataWithTheWholeMessageAndAShortSpokenError) {
  // 130 characters, two bytes each: the log and debug lines carry the first 120 characters.
  std::string long_message;
  // 130 letters make 260 bytes. The shortened text keeps 120 letters, which is 240 bytes; a cut at
  // 120 bytes would leave only 60 letters and fail the comparison.
  for (int i = 0; i < 130; ++i) long_message += "ş";
  std::string first_120;
  for (int i = 0; i < 120; ++i) first_120 += "ş";

  // Both places must give the same answer and the same lines, which shows that an exception thrown
  // on a pool thread is carried back to the coroutine.
  for (const ToolPlace place : {ToolPlace::loop, ToolPlace::worker}) {
    window_.clear();
    ToolTable table;
    // The fallback is given on purpose: a thrown error must be answered as "Hata: ..." and not be
    // covered by "Komut çalıştırıldı."
    table["shell_run"] = scripted_tool(window_, place, "throw:" + long_message, fixed_text("Komut çalıştırıldı."));
    const FunctionResponse response = dispatch("shell_run", ordered_json::object(), table);
    // The response keeps all 130 letters; only the log and debug lines for the window are
    // shortened.
    EXPECT_EQ(response.response.at("result"), "Hata: " + long_message);
    EXPECT_THAT(window_.events(),
                ElementsAre("state THINKING", place == ToolPlace::loop ? "ran on loop" : "ran on worker",
                            "log ERR: shell_run — " + first_120, "debug ERROR shell_run: " + first_120, "state ERROR"));
  }

  // A conversion error inside the call is answered the same way.
  window_.clear();
  ToolTable table;
  table["get_calendar_events"] = {ToolPlace::worker,
                                  [](const ordered_json& a) {
                                    // The last argument is the default: 7.9 is cut to 7, 0 gives
                                    // the default 6, and the text "çok" throws, which the
                                    // dispatcher turns into a "Hata: " answer.
                                    return ToolResult::done("limit " + std::to_string(whole_number_arg(a, "limit", 6)));
                                  },
                                  fixed_text("Takvim bilgisi alindi.")};
  EXPECT_EQ(result_of("get_calendar_events", ordered_json::parse(R"({"limit": 7.9})"), table), "limit 7");
  EXPECT_EQ(result_of("get_calendar_events", ordered_json::parse(R"({"limit": 0})"), table), "limit 6");
  EXPECT_THAT(result_of("get_calendar_events", ordered_json::parse(R"({"limit": "çok"})"), table),
              HasSubstr("Hata: invalid whole number for limit"));
  // The window was not cleared between the three calls, so only the last event belongs for certain
  // to the failed conversion.
  EXPECT_EQ(window_.events().back(), "state ERROR");
}

TEST_F(DispatchTest, ConsoleLinesShowTheCallAndTheFirst80Characters) {
  std::string answer;
  for (int i = 0; i < 100; ++i) answer += "ğ";
  std::string first_80;
  for (int i = 0; i < 80; ++i) first_80 += "ğ";
  ToolTable table;
  // The byte 0xFF never occurs in valid UTF-8. It stands after the 100 letters, beyond the 80
  // shown on the console, so the repair is visible in the result only.
  table["read_file"] = scripted_tool(window_, ToolPlace::loop, answer + "\xFF");

  ::testing::internal::CaptureStdout();
  const std::string result = result_of("read_file", ordered_json::parse(R"({"path": "notlar.txt"})"), table);
  const std::string console = ::testing::internal::GetCapturedStdout();

  // The three bytes are U+FFFD, the replacement character, in UTF-8. The result grows from 201 to
  // 203 bytes and can be put into JSON.
  EXPECT_EQ(result, answer + "\xEF\xBF\xBD");  // the stray byte is repaired before it travels
  // The arguments are printed as compact JSON, and the answer stops after 80 letters (160 bytes)
  // with no mark that it was shortened.
  EXPECT_EQ(console, "[OSTREL] 🔧 read_file {\"path\":\"notlar.txt\"}\n[OSTREL] 📤 read_file → " + first_80 + "\n");
}

TEST_F(DispatchTest, ASessionCancelledDuringAWorkerToolNeitherCrashesNorReportsAToolError) {
  // Two promises fix the order of events: started tells that the tool is running on the pool, and
  // release holds it there until the cancellation has been queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  ToolTable table;
  table["shell_run"] = {ToolPlace::worker,
                        [&](const ordered_json&) {
                          started.set_value();
                          released.wait();
                          return ToolResult::done("bitti");
                        },
                        {}};
  ToolDispatcher dispatcher(window_, workers_.get_executor(), table);
  asio::cancellation_signal cancel;
  // The slot travels with the completion token, which is how the signal reaches the coroutine. The
  // signal has to outlive the call, so it is declared ahead of it in this scope.
  auto future = asio::co_spawn(loop_, dispatcher.execute_tool({"c1", "shell_run", ordered_json::object()}),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  // A thread of its own is needed because the test thread is busy in loop_.run() while the tool
  // waits.
  std::thread driver([&] {
    started.get_future().wait();
    // A cancellation signal is not thread-safe, so it is emitted on the loop's thread instead of
    // directly from the driver. Posting before release means the request is already queued when
    // the tool is allowed to return.
    asio::post(loop_, [&] { cancel.emit(asio::cancellation_type::terminal); });
    release.set_value();
  });
  loop_.restart();
  loop_.run();
  // The driver uses locals of this test by reference, so it must end before they go out of scope.
  driver.join();
  // The tool's answer may still come back or the cancellation may end the call; either way the
  // process lives on and no tool error is reported.
  try {
    EXPECT_EQ(future.get().response.at("result"), "bitti");
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  // "ERR" covers the error log line as well as "debug ERROR" and "state ERROR", so none of the
  // three may appear.
  for (const std::string& event : window_.events()) EXPECT_THAT(event, ::testing::Not(HasSubstr("ERR")));
}

// --- the default table ---------------------------------------------------------------------

TEST_F(DispatchTest, EveryToolOfTheTableIsInTheCatalogue) {
  std::vector<std::string> names;
  for (const auto& declaration : tool_declarations()) names.push_back(declaration.at("name"));
  // Checked in one direction only: each entry of the table must be declared, while a declared tool
  // may be absent from the table. A new tool therefore needs its declaration along with its entry.
  for (const auto& [name, entry] : default_tool_table()) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_TRUE(entry.run) << name;
  }
  // These tools are pinned to the loop, so moving one to the worker pool fails here. The ASSERT
  // stops the test before at() could throw on a missing name.
  for (const char* name : {"save_memory", "delete_memory", "open_url", "read_file", "edit_file", "search_files"}) {
    ASSERT_TRUE(default_tool_table().contains(name)) << name;
    EXPECT_EQ(default_tool_table().at(name).place, ToolPlace::loop) << name;
  }
}

TEST_F(DispatchTest, SaveMemoryStoresOnlyWithKeyAndValueAndAnswersOk) {
  const ToolTable& table = default_tool_table();

  // An empty value or a missing key stores nothing, yet the answer is "ok" all the same. Only the
  // memory read back afterwards shows the difference.
  EXPECT_EQ(result_of("save_memory", ordered_json::parse(R"({"key": "name", "value": ""})"), table), "ok");
  EXPECT_EQ(result_of("save_memory", ordered_json::parse(R"({"category": "identity", "value": "Ali"})"), table), "ok");
  EXPECT_EQ(load_memory(), ordered_json::object());

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(result_of("save_memory", ordered_json::parse(R"({"key": "name", "value": "Ayşe"})"), table), "ok");
  const std::string console = ::testing::internal::GetCapturedStdout();
  // No category was given, so the entry goes under "notes".
  EXPECT_THAT(console, HasSubstr("[Memory] 💾 notes/name = Ayşe\n"));

  // A category that is present but empty is not replaced by "notes": the entry is stored under the
  // key "".
  EXPECT_EQ(result_of("save_memory", ordered_json::parse(R"({"category": "", "key": "k", "value": "v"})"), table),
            "ok");
  EXPECT_EQ(load_memory().dump(), R"({"notes":{"name":{"value":"Ayşe"}},"":{"k":{"value":"v"}}})");
  EXPECT_EQ(window_.events().back(), "state LISTENING");

  EXPECT_EQ(result_of("delete_memory", ordered_json::parse(R"({"category": "notes", "key": "name"})"), table),
            "notes/name hafizadan kaldirildi.");
  EXPECT_EQ(result_of("delete_memory", ordered_json::parse(R"({"category": "notes"})"), table),
            "Silmek icin category/key veya match_text gerekli.");
  EXPECT_EQ(window_.events().back(), "state ERROR");  // "gerekli." is a marker
  // Deleting the last entry of "notes" removes the category too, leaving no empty object behind.
  EXPECT_EQ(load_memory().dump(), R"({"":{"k":{"value":"v"}}})");
}

TEST_F(DispatchTest, AMemoryWriteFailureIsAToolError) {
  // The data folder's memory folder is a file: the write cannot happen.
  write_file(appdata_ / "OstrelAssistant" / "memory", "not a folder");
  // Key and value are both given, so the tool really tries to write. The failure must reach the
  // model as a "Hata: " answer and not as the usual "ok".
  const std::string result =
      result_of("save_memory", ordered_json::parse(R"({"key": "name", "value": "Ali"})"), default_tool_table());
  EXPECT_EQ(result.rfind("Hata: ", 0), 0u) << result;
  EXPECT_EQ(window_.events().back(), "state ERROR");
}

TEST_F(DispatchTest, WeatherAndSystemToolsFocusTheirPanelAndPassTheirArguments) {
  // Answers /Ankara with a server error and every other path with the same sunny weather, so one
  // server serves both the good and the failing call.
  testing::FakeHttpServer weather([](const testing::FakeHttpRequest& request) {
    if (request.path == "/Ankara") return testing::FakeHttpResponse::json(500, "{}");
    return testing::FakeHttpResponse::json(
        200, R"({"current_condition": [{"temp_C": "21", "weatherDesc": [{"value": "Sunny"}]}]})");
  });
  setenv("OSTREL_WEATHER_URL", weather.base_url().c_str(), 1);
  // A location set in the developer's environment would replace the default place, and the check
  // for Istanbul would fail.
  unsetenv("OSTREL_WEATHER_LOCATION");
  const ToolTable& table = default_tool_table();

  // An empty location is no location: the tool's own default place is asked for.
  EXPECT_EQ(result_of("get_weather", ordered_json::parse(R"({"location": ""})"), table),
            "Istanbul için hava durumu: 21 derece, sunny.");
  // The real tool adds no note of its own, so only the dispatcher's events are listed.
  EXPECT_THAT(window_.events(), ElementsAre("state THINKING", "focus weather 5600", "state LISTENING"));
  window_.clear();
  EXPECT_EQ(result_of("get_weather", ordered_json::parse(R"({"location": "Ankara"})"), table),
            "Hava durumu bilgisi şu anda alınamadı.");
  EXPECT_THAT(window_.events(), ElementsAre("state THINKING", "focus weather 5600", "state ERROR"));
  // An ASSERT, because the next line indexes the requests. Two requests for two calls also show
  // that the failed one was not repeated.
  ASSERT_EQ(weather.request_count(), 2u);
  EXPECT_EQ(weather.requests()[0].path, "/Istanbul");
  // The environment belongs to the whole process, so the address of this test's server must not
  // stay behind for later tests.
  unsetenv("OSTREL_WEATHER_URL");

  window_.clear();
  // The answer depends on the machine and the clock, so only its presence is checked. Event 1,
  // right after THINKING, is the panel focus; the closing state is left open.
  EXPECT_FALSE(result_of("sys_info", ordered_json::parse(R"({"query": "tarih"})"), table).empty());
  EXPECT_EQ(window_.events().at(1), "focus time 5200");
  window_.clear();
  EXPECT_FALSE(result_of("sys_info", ordered_json::object(), table).empty());
  EXPECT_EQ(window_.events().at(1), "focus system 5200");
}

// Without a table argument the default one is used, so the call really writes to memory. The last
// call passes its own table to show that a worker tool still runs off the calling thread here,
// where the fixture's pool is not handed over.
TEST_F(DispatchTest, RunToolOnceUsesTheSameTable) {
  EXPECT_EQ(run_tool_once("save_memory", ordered_json::parse(R"({"key": "city", "value": "Izmir"})"), window_).text,
            "ok");
  EXPECT_EQ(load_memory()["notes"]["city"]["value"], "Izmir");
  EXPECT_EQ(run_tool_once("no_such_tool", ordered_json::object(), window_).text, "Bilinmeyen araç: no_such_tool");
  ToolTable table;
  table["slow"] = scripted_tool(window_, ToolPlace::worker, "bitti");
  EXPECT_EQ(run_tool_once("slow", ordered_json::object(), window_, table).text, "bitti");
  EXPECT_THAT(window_.events(), ::testing::Contains("ran on worker"));
}

TEST_F(DispatchTest, CallToolPrintsTheResultAloneAndRejectsBadJson) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The exit code is 0 when the tool was run and 2 when the call could not be read: broken JSON,
  // JSON that is not an object, or no arguments at all.
  EXPECT_EQ(call_tool_main({"save_memory", R"({"key": "pet", "value": "cat"})"}), 0);
  EXPECT_EQ(call_tool_main({"save_memory", "{bad"}), 2);
  EXPECT_EQ(call_tool_main({"save_memory", "[1, 2]"}), 2);
  EXPECT_EQ(call_tool_main({}), 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // call_tool_main sends the console lines to stderr for the whole process. Tests that capture
  // stdout rely on them going there, so the switch is turned back.
  console_to_stderr(false);
  // The exact match shows that stdout holds the result of the one accepted call and nothing from
  // the three rejected ones, so a script can read it directly.
  EXPECT_EQ(out, "ok\n");
  EXPECT_THAT(err, HasSubstr("[OSTREL] 🔧 save_memory"));
  EXPECT_THAT(err, HasSubstr("[Memory] 💾 notes/pet = cat"));
  EXPECT_THAT(err, HasSubstr("Geçersiz JSON"));
  EXPECT_EQ(load_memory()["notes"]["pet"]["value"], "cat");
}

}  // namespace
}  // namespace ostrel
