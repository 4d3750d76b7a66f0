// The user's yes before an acting tool runs: the answer words, the action as shown, and the
// dispatcher with the setting on and off around the real edit_file tool (a file that is
// written or not).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/action_confirmation.h"
#include "session/dispatcher.h"
#include "session/dispatch_temp_app.h"
#include "store/app_config.h"
#include "tools/action_text.h"
#include "tools/contacts.h"

namespace ostrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Follows an acting tool's call from the words that count as an answer, through the text shown to
// the user, to whether edit_file really writes its file. The dispatch tests store the setting in
// the config file, put an ActionConfirmation and a ToolDispatcher around a scripted window, and
// run one call on loop_ until it finishes. The window records its calls in order, so a test can
// compare the outcome on disk with the sequence of questions, states and sounds.
TEST(ConfirmationWords, OnlyTheUsersAnswerWordsCount) {
  // nullopt is kept apart from false: "tamam" is no answer, while "hayır" is a refusal. A mixed
  // "hayır, evet" counts as a no, and a longer word that merely begins with an answer word, such
  // as "onaylama" or "evetçi", does not count.
  const struct {
    const char* words;
    std::optional<bool> answer;
  } cases[] = {
      {"evet", true},           {"Evet.", true},         {"  ONAYLA ", true},
      {"bence evet", true},     {"hayır", false},        {"HAYIR!", false},
      {"hayir", false},         {"hayır, evet", false},  {"onaylama", std::nullopt},
      {"evetçi", std::nullopt}, {"tamam", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(confirmation_answer(c.words), c.answer) << c.words;
}

// Newline and tab stay as they are, so a command of several lines remains readable. Carriage
// return, escape and the invisible or direction-changing characters become their code point in
// angle brackets; left raw, a carriage return could make a terminal overwrite what it had already
// printed.
TEST(ConfirmationText, NothingHidesInTheShownAction) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"ls -la", "ls -la"},
      {"echo a\n\techo b", "echo a\n\techo b"},
      // A right-to-left override makes "rm -rf ~ #txt.gpj" read as something harmless.
      {"cat \u202Egpj.txt", "cat <U+202E>gpj.txt"},
      {"a\rb", "a<U+000D>b"},
      {"\x1b[2Jclear", "<U+001B>[2Jclear"},
      {"zero\u200Bwidth", "zero<U+200B>width"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_action_text(c.raw), c.shown) << c.raw;
}

class ConfirmationTextTest : public testing::TempAppTest {};

TEST_F(ConfirmationTextTest, EveryActingToolShowsItsExactActionAndNoOtherToolAsks) {
  const ToolTable& table = default_tool_table();
  std::set<std::string> asking;
  for (const auto& [name, entry] : table)
    if (entry.confirm) asking.insert(name);
  // The whole set is compared, so a tool that gains or loses its confirm function fails here until
  // this list is changed with it.
  EXPECT_EQ(asking, (std::set<std::string>{"control_input", "edit_file", "send_whatsapp_message", "shell_run"}));

  // Calls the entry's confirm function directly, without a dispatcher, so no tool runs. The result
  // is the text to ask about, or nullopt when the call needs no question.
  const auto action = [&](const char* name, const char* args) {
    return table.at(name).confirm(ordered_json::parse(args));
  };
  EXPECT_EQ(action("shell_run", R"({"command":"rm -rf build"})"), "Komut çalıştırılacak:\nrm -rf build");
  EXPECT_EQ(action("control_input", R"({"actions":"click 10 20; type Merhaba"})"),
            "Klavye ve fare eylemleri:\nclick 10 20; type Merhaba");
  // The blanks around the path are gone and the missing mode is spelled out as replace, so the
  // user sees the values in effect rather than the raw arguments.
  EXPECT_EQ(action("edit_file", R"({"path":" notes.txt ","content":"yeni\nsatır"})"),
            "Dosya değiştirilecek: notes.txt\nKip: replace\nİçerik:\nyeni\nsatır");
  // The mode is shown in lower case, and the anchor gets its own line because this call has one.
  EXPECT_EQ(action("edit_file", R"({"path":"a.txt","content":"X","mode":"Insert_After","anchor":"## Son"})"),
            "Dosya değiştirilecek: a.txt\nKip: insert_after\nReferans metin:\n## Son\nİçerik:\nX");
  EXPECT_EQ(action("send_whatsapp_message",
                   R"({"recipient_name":"Anne","phone_number":"+905551112233","message":"Geliyorum","send_now":true})"),
            "WhatsApp mesajı gönderilecek.\nKime: Anne (+905551112233)\nMesaj:\nGeliyorum");
  // A send_now given as the string "true" still counts as sending, so it must ask. Without a name
  // the number stands alone, with no parentheses.
  EXPECT_EQ(action("send_whatsapp_message", R"({"phone_number":"+905551112233","message":"x","send_now":"true"})"),
            "WhatsApp mesajı gönderilecek.\nKime: +905551112233\nMesaj:\nx");
  // A name is shown with the number of the contact it matches, as the tool will send to it.
  save_whatsapp_contact("Annem", "+90 555 111 22 33", "anne");
  EXPECT_EQ(action("send_whatsapp_message", R"({"recipient_name":"anne","message":"x","send_now":true})"),
            "WhatsApp mesajı gönderilecek.\nKime: Annem (+905551112233)\nMesaj:\nx");
  EXPECT_EQ(action("send_whatsapp_message", R"({"recipient_name":"Kimse","message":"x","send_now":true})"),
            "WhatsApp mesajı gönderilecek.\nKime: Kimse\nMesaj:\nx");
  // A draft the user sends by hand needs no yes.
  EXPECT_EQ(action("send_whatsapp_message", R"({"recipient_name":"Anne","message":"x","send_now":false})"),
            std::nullopt);
  // A missing send_now is treated like false: a draft.
  EXPECT_EQ(action("send_whatsapp_message", R"({"recipient_name":"Anne","message":"x"})"), std::nullopt);
}

// A window that records the questions and answers them as the test says, from another thread
// (as the HUD's UI thread does), or never.
class AnsweringWindow final : public WindowInterface {
 public:
  enum class Reply { yes, no, never };
  explicit AnsweringWindow(Reply reply) : reply_(reply) {}
  ~AnsweringWindow() override {
    // Destroying a std::thread that is still joinable ends the process, so the answering threads
    // are joined before the vector goes.
    for (auto& t : threads_) t.join();
  }

  void write_log(const std::string& line) override { note("log " + line); }
  void set_state(SessionState state) override { note("state " + std::string(state_text(state))); }
  void write_debug(const std::string&, const std::string&) override {}
  void mark_user_activity(bool) override {}
  void focus_panel(const std::string&, int) override {}
  void play_success_sfx() override { note("sfx"); }
  bool muted() const override { return false; }
  void wait_for_api_key() override {}
  void install_callbacks(WindowCallbacks) override {}
  void ask_confirmation(const std::string& action, std::function<void(bool)> answer) override {
    note("ask " + action);
    // An empty action closes the question. It is recorded as "ask " but must neither start another
    // answer nor replace last_answer_.
    if (action.empty()) return;
    last_answer_ = answer;
    if (reply_ == Reply::never) return;
    // The callback is captured by copy because the parameter is gone by the time the thread wakes.
    // The short sleep lets the question stand for a while before the answer comes.
    threads_.emplace_back([answer, yes = reply_ == Reply::yes] {
      std::this_thread::sleep_for(20ms);
      answer(yes);
    });
  }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::function<void(bool)> last_answer_;

 private:
  // Events may come from different threads, so they are added under the same mutex that events()
  // holds while it copies the list.
  void note(const std::string& line) {
    std::lock_guard lock(mutex_);
    events_.push_back(line);
  }
  Reply reply_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::thread> threads_;
};

class ConfirmedDispatchTest : public testing::TempAppTest {
 protected:
  // Runs one edit_file call to its end. The confirmation and the dispatcher live only as long as
  // this method, so an answer given later meets a confirmation that is already gone.
  ToolResult edit(WindowInterface& window, std::chrono::milliseconds timeout = 5s) {
    ActionConfirmation confirmation(window, timeout);
    ToolDispatcher dispatcher(window, workers_.get_executor(), default_tool_table(), confirmation);
    FunctionCall call{"call-1", "edit_file", ordered_json::parse(R"({"path":"notes.txt","content":"yeni"})")};
    auto future = asio::co_spawn(loop_, dispatcher.run_call(call), asio::use_future);
    // An io_context that ran out of work stays stopped, and the next run() would return at once.
    // Tests call edit several times on the same loop_, hence the restart.
    loop_.restart();
    loop_.run();
    return future.get();
  }
  void confirm_actions(bool on) { write_file(config_path(), on ? R"({"confirm_actions": true})" : R"({})"); }
  bool written() const { return std::filesystem::exists(app_ / "notes.txt"); }

  asio::io_context loop_;
  asio::thread_pool workers_{2};
};

constexpr char SHOWN[] = "ask Dosya değiştirilecek: notes.txt\nKip: replace\nİçerik:\nyeni";

TEST_F(ConfirmedDispatchTest, WithTheSettingOffNothingIsAsked) {
  // Only a JSON true turns the setting on: a missing value, the string "true" and an unreadable
  // file all leave it off. The window would answer no, so a question asked by mistake would also
  // show as a refusal.
  for (const char* stored : {"{}", R"({"confirm_actions": false})", R"({"confirm_actions": "true"})", "not json"}) {
    write_file(config_path(), stored);
    std::filesystem::remove(app_ / "notes.txt");
    AnsweringWindow window(AnsweringWindow::Reply::no);
    const ToolResult result = edit(window);
    EXPECT_TRUE(result.is(ToolOutcome::done)) << stored << ": " << result.text;
    EXPECT_TRUE(written()) << stored;
    // rfind with position 0 tests the beginning of the text only; it returns 0 exactly when the
    // event starts with "ask".
    for (const std::string& event : window.events()) EXPECT_NE(event.rfind("ask", 0), 0u) << stored;
  }
}

TEST_F(ConfirmedDispatchTest, TheActionRunsOnlyAfterAYes) {
  confirm_actions(true);
  AnsweringWindow window(AnsweringWindow::Reply::yes);
  const ToolResult result = edit(window);
  EXPECT_TRUE(result.is(ToolOutcome::done)) << result.text;
  EXPECT_EQ(read_file_bytes(app_ / "notes.txt"), "yeni");
  const std::vector<std::string> events = window.events();
  EXPECT_EQ(events.at(1), SHOWN);
  EXPECT_EQ(events.at(2), "ask ") << "the question closes once answered";
  EXPECT_EQ(events.back(), "state LISTENING");
}

TEST_F(ConfirmedDispatchTest, ANoTheTimeOutAndAFaceWithoutQuestionsAllRefuse) {
  confirm_actions(true);
  AnsweringWindow no(AnsweringWindow::Reply::no);
  AnsweringWindow never(AnsweringWindow::Reply::never);
  struct Refusal {
    const char* how;
    WindowInterface* window;
  };
  for (const auto& [how, window] : {Refusal{"no", &no}, Refusal{"time-out", &never}}) {
    const auto started = std::chrono::steady_clock::now();
    // The "no" comes after about 20 ms, well inside the 300 ms; the silent window has to use up
    // the whole time.
    const ToolResult result = edit(*window, 300ms);
    EXPECT_TRUE(result.is(ToolOutcome::refused)) << how;
    EXPECT_EQ(result.text, "Kullanıcı onaylamadı.") << how;
    EXPECT_FALSE(written()) << how;
    if (window == &never) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
  }
  // A refusal is no failure: no error state and no success sound.
  for (const auto* window : {&no, &never}) {
    const std::vector<std::string> events = window->events();
    EXPECT_EQ(events.at(1), SHOWN);
    EXPECT_EQ(events.at(2), "ask ");
    EXPECT_EQ(events.back(), "state LISTENING");
    for (const std::string& event : events) EXPECT_TRUE(event != "sfx" && event != "state ERROR") << event;
  }
  // An answer after the time-out changes nothing.
  never.last_answer_(true);
  // The late yes goes to the callback kept from the timed-out question, after edit has returned.
  EXPECT_FALSE(written());

  // The default of the window interface (call-tool's window): refused at once.
  class Silent final : public WindowInterface {
    void write_log(const std::string&) override {}
    void set_state(SessionState) override {}
    void write_debug(const std::string&, const std::string&) override {}
    void mark_user_activity(bool) override {}
    void focus_panel(const std::string&, int) override {}
    void play_success_sfx() override {}
    bool muted() const override { return false; }
    void wait_for_api_key() override {}
    void install_callbacks(WindowCallbacks) override {}
  } silent;
  const ToolResult result =
      run_tool_once("edit_file", ordered_json::parse(R"({"path":"notes.txt","content":"x"})"), silent);
  EXPECT_TRUE(result.is(ToolOutcome::refused)) << result.text;
  EXPECT_EQ(result.text, "Kullanıcı onaylamadı.");
  EXPECT_FALSE(written());
}

}  // namespace
}  // namespace ostrel
