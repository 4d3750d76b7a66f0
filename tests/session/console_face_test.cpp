// The built program's terminal faces as a user starts them: `ostrel --console` against the fake
// Live server, and `ostrel call-tool`.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, as Boost.Asio's headers want it
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/live_server.h"
#ifndef _WIN32
#include "fakes/private_sound_server.h"
#endif
#include "platform/process.h"
#include "session/console_window.h"
#include "session/session_fixture.h"
#include "store/app_config.h"

#ifndef _WIN32
// Starts the built program as a child process and checks what it prints, sends and returns as its
// exit status. Program has one implementation for Windows and one for POSIX with the same methods:
// a test types lines into a pipe, polls the output file for a text, closes the input to ask for
// the end, and then waits for the status. The fake server shows what went over the connection, and
// the stored files show what was kept. Settings and environment variables must be in place before
// a Program is constructed, because the child starts there. A few tests call the console's own
// functions directly.
extern char** environ;
#endif

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
// UTF-8 never needs more UTF-16 units than it has bytes, so a buffer of text.size() is large
// enough: "ş" is two bytes but one unit. The result is then cut to the length actually written,
// which is zero if the conversion fails.
std::wstring widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return wide;
}

// One argument as the C runtime's parser reads it back (backslashes doubled before a quote).
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special to the parser only in front of a quote. For \" in the argument the
    // run is 1, so 1 * 2 + 1 = 3 backslashes are written before the quote; a plain JSON quote has
    // a run of 0 and gets one. Before another character the run is copied unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // A run at the very end stands before the closing quote added below, so it is doubled; otherwise
  // the last backslash would escape that quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The program as a child process: standard input is a pipe the test writes to, standard output
// and standard error go to files the test reads.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err)
      : out_(out), err_(err) {
    // The child can use the pipe and the output files only if their handles are inheritable.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!CreatePipe(&read_end, &stdin_, &inherit, 0)) throw std::runtime_error("CreatePipe");
    // The writing end must stay out of the child. If the child held a copy, closing it here would
    // not end its input, and the tests that shut down by end of input would hang.
    SetHandleInformation(stdin_, HANDLE_FLAG_INHERIT, 0);
    auto open_output = [&](const std::filesystem::path& path) {
      // The share flags let the test read the file while the child still has it open for writing.
      return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out_file = open_output(out), err_file = open_output(err);
    std::wstring command = quoted(std::filesystem::path(OSTREL_BINARY).make_preferred().wstring());
    for (const std::string& arg : args) command += L" " + quoted(widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = out_file;
    startup.hStdError = err_file;
    PROCESS_INFORMATION started{};
    const bool ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &startup, &started) != 0;
    // The child has its own copies by now, so the parent gives up these three handles whether or
    // not the start succeeded.
    CloseHandle(read_end);
    CloseHandle(out_file);
    CloseHandle(err_file);
    if (!ok) throw std::runtime_error("cannot start " OSTREL_BINARY);
    CloseHandle(started.hThread);
    process_ = started.hProcess;
  }
  ~Program() {
    close_input();
    if (process_) {
      // Only wait_exit sets exit_code_. A child that was never seen to end is killed, and the wait
      // makes sure it is gone before its files are cleaned up.
      if (!exit_code_) {
        TerminateProcess(process_, 137);
        WaitForSingleObject(process_, INFINITE);
      }
      CloseHandle(process_);
    }
  }

  void type(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    // A failed ASSERT returns from type only; the calling test goes on and usually fails at its
    // next wait.
    ASSERT_TRUE(WriteFile(stdin_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    ASSERT_EQ(written, text.size());
  }
  void close_input() {
    if (stdin_) CloseHandle(stdin_);
    // Clearing the handle makes a second call harmless, which matters because the destructor calls
    // this again after a test has closed the input itself.
    stdin_ = nullptr;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

  // Searches the whole output since the child started, so a text printed before the call is found
  // at once.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look, for a text that arrived during the final sleep.
    return out().find(text) != std::string::npos;
  }

  // The exit status, or -1 when the program did not end in time.
  int wait_exit(std::chrono::milliseconds timeout = 10s) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_code_ = static_cast<int>(code);
    return *exit_code_;
  }

 private:
  std::filesystem::path out_, err_;
  HANDLE process_ = nullptr;
  HANDLE stdin_ = nullptr;
  std::optional<int> exit_code_;
};
#else
// The program as a child process: standard input is a pipe the test writes to, standard output
// and standard error go to files the test reads.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err)
      : out_(out), err_(err) {
    int input[2];
    if (pipe(input) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    // The child must not keep the writing end of its own standard input, or it would never see the
    // end of input when the test closes it.
    posix_spawn_file_actions_addclose(&actions, input[1]);
    // O_TRUNC empties the file, so a second Program of the same test that is given the same paths
    // starts with blank output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_text{OSTREL_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer to the strings in argv_text, so they are collected only once that
    // vector is complete. The null at the end is what the child's argument list requires.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno. The check waits until the
    // actions are destroyed and the reading end is closed.
    int failed = posix_spawn(&pid_, OSTREL_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    stdin_ = input[1];
    if (failed != 0) throw std::runtime_error("cannot start " OSTREL_BINARY);
  }
  ~Program() {
    close_input();
    // A child that wait_exit has already collected must not be signalled, since the system may
    // have given its pid to another process. Otherwise it is killed and waited for, so no zombie
    // remains.
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void type(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return out().find(text) != std::string::npos;
  }

  // The exit status, or -1 when the program did not end in time.
  int wait_exit(std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A child ended by a signal is reported as a shell does it: a segmentation fault, signal
        // 11, gives 139. A crash therefore cannot pass for the 0, 1 or 2 the tests expect.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exit_code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> exit_code_;
};
#endif

class ConsoleFaceTest : public SessionFixture {
 protected:
#ifdef _WIN32
  // The key goes to the Credential Manager, one for the whole Wine prefix: none is there before
  // a test, none is left after it (the tests of this binary hold the prefix's key store alone).
  void SetUp() override {
    SessionFixture::SetUp();
    // The base fixture is set up first and torn down last, so both removals run while its
    // environment is in place.
    forget_key();
  }
  void TearDown() override {
    forget_key();
    SessionFixture::TearDown();
  }
  static void forget_key() {
    ordered_json none = ordered_json::object();
    none["gemini_api_key"] = "";
    save_app_config(none);
  }
#endif
  // Each Program of a test is given these same two files, so the output of an earlier one is lost
  // when the next one starts.
  std::filesystem::path out() const { return dir / "stdout.txt"; }
  std::filesystem::path err() const { return dir / "stderr.txt"; }
};

TEST_F(ConsoleFaceTest, TypedLinesTravelTheWholeRoadAndEndOfInputShutsDown) {
  const std::string key = "AIza-console-test-key";
  ordered_json stored = ordered_json::object();
  stored["gemini_api_key"] = key;
  save_app_config(stored);

  Program program({"--console"}, out(), err());
  auto c = server.wait_for_connection(0);
  ASSERT_TRUE(c) << program.err();
  // Compares everything from the question mark on, so an additional query parameter would fail
  // too.
  EXPECT_EQ(c->target().substr(c->target().find('?')), "?key=" + key);
  ASSERT_TRUE(program.wait_for_output("SYS: OSTREL hazır. Dinliyorum...")) << program.out();

  program.type("  saat kaç?  ");
  auto turn = c->wait_for_member("clientContent");
  ASSERT_TRUE(turn) << program.out();
  // The blanks typed around the question are gone before it is sent.
  EXPECT_EQ((*c->frames()[*turn].json)["clientContent"]["turns"][0]["parts"][0]["text"], "saat kaç?");
  EXPECT_TRUE(program.wait_for_output("Siz: saat kaç?"));

  c->send_output_transcription("Saat on iki.");
  c->send_turn_complete();
  EXPECT_TRUE(program.wait_for_output("OSTREL: Saat on iki.")) << program.out();

  // A stop word is handled by the program itself: it ends the audio stream and is not sent as a
  // turn, which the count at the end of this test checks.
  program.type("SUS");
  EXPECT_TRUE(c->wait_for_frame([](const RecordedFrame& f) { return f.is_audio_stream_end(); }));
  EXPECT_TRUE(program.wait_for_output("SYS: ⏹ Ses kesildi."));

  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_TRUE(c->wait_closed(2s));
  // 1000 is WebSocket's code for a normal closure. Seeing it proves that the program closed the
  // connection itself instead of just dropping it.
  EXPECT_EQ(c->client_close_code(), std::optional<int>(1000)) << "the program left without a close frame";
  std::string console = program.out();
  EXPECT_NE(console.find("[STATE] LISTENING"), std::string::npos) << console;
  EXPECT_NE(console.find("SYS: OSTREL kapatılıyor..."), std::string::npos) << console;
  // The way out closes the connection itself: no failure, no reconnection is told after it.
  const std::string after_close = console.substr(console.find("SYS: OSTREL kapatılıyor..."));
  for (const char* told : {"❌", "⚠️", "🔁", "🔄"})
    EXPECT_EQ(after_close.find(told), std::string::npos) << after_close;
  EXPECT_EQ(console.find(key), std::string::npos) << "the key reached the console";
  EXPECT_EQ(program.err().find(key), std::string::npos) << "the key reached the console";
  int stop_words_sent = 0;
  for (const auto& f : c->frames()) {
    // The comparison adds 1 for a turn that contains the stop word and 0 for any other.
    if (f.has("clientContent")) stop_words_sent += f.payload.find("SUS") != std::string::npos;
  }
  EXPECT_EQ(stop_words_sent, 0);
}

TEST_F(ConsoleFaceTest, WithoutAKeyTheTerminalAsksForOneAndSavesIt) {
  Program program({"--console"}, out(), err());
  ASSERT_TRUE(program.wait_for_output("API KEY: ")) << program.out() << program.err();
  program.type("  typed-key-42  ");
  auto c = server.wait_for_connection(0);
  ASSERT_TRUE(c) << program.out() << program.err();
  EXPECT_NE(c->target().find("?key=typed-key-42"), std::string::npos);
  // This reads the store from the test's own process, so it sees what the child saved and not
  // merely what it held in memory.
  EXPECT_EQ(get_config_text("gemini_api_key"), "typed-key-42");
  EXPECT_EQ(program.out().find("typed-key-42"), std::string::npos) << "the key was echoed";
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
}

// End of input is a normal way out once a session runs, with status 0. At the key prompt there is
// nothing to run with, so the status is 1 and no connection is attempted.
TEST_F(ConsoleFaceTest, EndOfInputAtTheKeyPromptEndsWithAFailure) {
  Program program({"--console"}, out(), err());
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_FALSE(has_gemini_api_key());
}

// The capital İ of "SESSİZ" has to fold to the same letter as the i of "Sessiz". Surrounding
// blanks and line ends are ignored, but a full stop is not: "dur." is ordinary text, whereas a
// confirmation accepts "Evet.".
TEST(StopWords, TypedAloneInAnyCaseWithTurkishLettersFolded) {
  for (const char* text : {"sus", "DUR", " Dur ", "stop", "SESSİZ", "Sessiz", "kes", "KES\n"}) {
    EXPECT_TRUE(is_stop_word(text)) << text;
  }
  for (const char* text : {"", "sus artık", "durum", "kesin", "dur."}) EXPECT_FALSE(is_stop_word(text)) << text;
}

TEST(ConsoleWindowLines, StatesWhenTheyChangeAndDebugEntriesOnOneLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ConsoleWindow window(file);
    window.set_state(SessionState::thinking);
    // Setting the same state again prints nothing, so the expected text holds a single THINKING
    // line.
    window.set_state(SessionState::thinking);
    // The line break and each run of blanks shrink to one space, giving "a b | c", and the level
    // is printed in capitals.
    window.write_debug("Filtrelenen ham transcript: a\n  b | \tc ", "warn");
    // An entry of blanks alone leaves no line at all; the next one shows that an empty level is
    // printed as INFO.
    window.write_debug(" \n ", "ERROR");
    window.write_debug("x", "");
    window.write_log("SYS: hazır");
  }
  std::rewind(file);
  std::string printed;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, file)) printed += buffer;
  std::fclose(file);
  const std::regex expected(
      "\\[STATE\\] THINKING\n"
      "\\[\\d\\d:\\d\\d:\\d\\d\\] WARN: Filtrelenen ham transcript: a b \\| c\n"
      "\\[\\d\\d:\\d\\d:\\d\\d\\] INFO: x\n"
      "SYS: hazır\n");
  // regex_match needs the whole text to fit, so one line too many fails as surely as a missing
  // one.
  EXPECT_TRUE(std::regex_match(printed, expected)) << printed;
}

TEST_F(ConsoleFaceTest, ASessionThatCannotStartEndsTheProgramWithAFailure) {
  ordered_json stored = ordered_json::object();
  stored["gemini_api_key"] = "AIza-console-test-key";
  save_app_config(stored);
  setenv("OSTREL_LIVE_URL", "ws://live.example.com/ws", 1);  // plain ws:// to a remote host
  Program program({"--console"}, out(), err());
  // The input is still open here, so the program has to end by itself and not because its input
  // ended.
  EXPECT_EQ(program.wait_exit(), 1);
  std::string console = program.out();
  EXPECT_NE(console.find("[OSTREL] ❌ Oturum başlatılamadı: "), std::string::npos) << console;
  EXPECT_NE(console.find("ERR: OSTREL oturumu başlatılamadı — "), std::string::npos) << console;
  EXPECT_EQ(console.find("AIza-console-test-key"), std::string::npos);
}

// A service that cannot be reached: the outage is told once by its cause, and the wait before
// the next attempt is counted down.
TEST_F(ConsoleFaceTest, AnUnreachableServiceIsToldByItsCauseWithACountdown) {
  ordered_json stored = ordered_json::object();
  stored["gemini_api_key"] = "AIza-console-test-key";
  save_app_config(stored);
  unsigned short port = 0;
  {
    // The fake server is used only to get a port number. Once it is destroyed nothing listens
    // there, and the child's connection attempts are refused.
    FakeLiveServer probe;  // a port that refuses once this one is gone
    port = probe.port();
  }
  setenv("OSTREL_LIVE_URL", ("ws://127.0.0.1:" + std::to_string(port) + "/ws").c_str(), 1);
  Program program({"--console"}, out(), err());
  EXPECT_TRUE(program.wait_for_output("[RETRY] yeniden deneniyor (3 s)")) << program.out();
  EXPECT_TRUE(program.wait_for_output("[RETRY] yeniden deneniyor (1 s)")) << program.out();
  // The input ends while the program is between attempts; it must leave with status 0 all the
  // same.
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
  std::string console = program.out();
  EXPECT_NE(console.find("ERR: OSTREL baglantisi kesildi: internete ulasilamiyor — "), std::string::npos) << console;
  EXPECT_EQ(console.find("[STATE] LISTENING"), std::string::npos) << "LISTENING without a connection";
}

// The enclosing object counts as one level, so both loops start at 1: deeply_nested(3) gives
// {"deep": [[1]]}.
std::string deeply_nested(std::size_t levels) {
  std::string text = "{\"deep\": ";
  for (std::size_t i = 1; i < levels; ++i) text += "[";
  text += "1";
  for (std::size_t i = 1; i < levels; ++i) text += "]";
  return text + "}";
}

// Finds copies by the beginning of their name, for example memory.json.unreadable- and whatever
// follows. With the error_code overload a missing folder gives an empty list instead of an
// exception.
std::vector<std::filesystem::path> kept_aside(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::filesystem::path> copies;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(name + ".unreadable-", 0) == 0) copies.push_back(entry.path());
  }
  return copies;
}

// Stored files that no reader could take whole: 80,000 levels of nesting in memory.json,
// 100,000 in api_keys.json, a FIFO, a link to /dev/zero. Memory tools and the start of the
// console keep working; what could be kept is kept aside.
TEST_F(ConsoleFaceTest, StoredFilesThatCannotBeReadNeitherCrashNorBlockTheProgram) {
  const std::filesystem::path memory_dir = dir / "appdata" / "OstrelAssistant" / "memory";
  const std::filesystem::path memory = memory_dir / "memory.json";
  const std::filesystem::path config = dir / "appdata" / "OstrelAssistant" / "config" / "api_keys.json";
  // Runs one tool in a fresh process and returns its exit status with its printed result. Since no
  // process outlives a call, each step below works from what is stored on disk.
  auto run_tool = [&](const std::string& name, const std::string& args) {
    Program program({"call-tool", name, args}, out(), err());
    program.close_input();
    const int code = program.wait_exit();
    return std::make_pair(code, program.out());
  };

  // Deep memory: every later save, deletion and start works.
  const std::string deep_memory = deeply_nested(80000);
  write_file(memory, deep_memory);
  // Nothing deleted: the call failed, though nothing broke.
  EXPECT_EQ(run_tool("delete_memory", R"({"match_text": "deep"})"),
            std::make_pair(1, std::string("Hafizada silinecek bir kayit yok.\n")));
  EXPECT_EQ(run_tool("save_memory", R"({"key": "k", "value": "v"})"), std::make_pair(0, std::string("ok\n")));
  ASSERT_EQ(kept_aside(memory_dir, "memory.json").size(), 1u);
  // The copy must equal the unreadable file byte for byte, so nothing the user had stored is lost.
  EXPECT_EQ(read_file(kept_aside(memory_dir, "memory.json").front()), deep_memory);
  // The entry was saved without a category, and it is found under notes.
  EXPECT_EQ(run_tool("delete_memory", R"({"category": "notes", "key": "k"})"),
            std::make_pair(0, std::string("notes/k hafizadan kaldirildi.\n")));

  // Deep settings: the console starts, asks for a key and saves it beside a kept copy.
  const std::string deep_config = deeply_nested(100000);
  write_file(config, deep_config);
  // The save above replaced the memory file, so it is made unreadable again: the console has to
  // start with both files in that condition.
  write_file(memory, deep_memory);
  {
    Program program({"--console"}, out(), err());
    ASSERT_TRUE(program.wait_for_output("API KEY: ")) << program.out() << program.err();
    program.type("typed-key-42");
    ASSERT_TRUE(server.wait_for_connection(0)) << program.out() << program.err();
    program.close_input();
    EXPECT_EQ(program.wait_exit(), 0) << program.out() << program.err();
  }
  ASSERT_EQ(kept_aside(config.parent_path(), "api_keys.json").size(), 1u);
  EXPECT_EQ(read_file(kept_aside(config.parent_path(), "api_keys.json").front()), deep_config);
  EXPECT_EQ(get_config_text("gemini_api_key"), "typed-key-42");

  // Not files at all: saving neither blocks nor grows without end, and replaces them.
  struct NotAFile {
    const char* what;
    std::function<void()> make;
  };
  std::vector<NotAFile> cases;
#ifndef _WIN32  // no FIFOs nor /dev/zero on Windows
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  cases.push_back({"fifo", [&] { ASSERT_EQ(mkfifo(memory.c_str(), 0600), 0); }});
  // Reading /dev/zero never reaches an end, so a reader without a limit would go on taking memory.
  cases.push_back({"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", memory); }});
#endif
  for (const NotAFile& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(memory);
    c.make();
    EXPECT_EQ(run_tool("delete_memory", R"({"match_text": "x"})"),
              std::make_pair(1, std::string("Hafizada silinecek bir kayit yok.\n")));
    EXPECT_EQ(run_tool("save_memory", R"({"key": "k", "value": "v"})"), std::make_pair(0, std::string("ok\n")));
    // symlink_status does not follow links, so a link left in place would be seen as a link and
    // fail. The save must have put a real file there.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(memory)));
    EXPECT_NE(read_file(memory).find("\"k\""), std::string::npos);
  }
}

TEST_F(ConsoleFaceTest, CallToolPrintsTheResultAloneOrRefusesBadJson) {
  {
    Program program({"call-tool", "no_such_tool", R"({"x": 1})"}, out(), err());
    program.close_input();
    EXPECT_EQ(program.wait_exit(), 1);  // nothing ran: a failure
    EXPECT_EQ(program.out(), "Bilinmeyen araç: no_such_tool\n");
  }
  {
    Program program({"call-tool", "save_memory", "{bad json"}, out(), err());
    program.close_input();
    // Status 2 marks arguments that could not be parsed, as against 1 for a call that failed. The
    // complaint goes to standard error, so standard output carries only results.
    EXPECT_EQ(program.wait_exit(), 2);
    EXPECT_EQ(program.out(), "");
    EXPECT_FALSE(program.err().empty());
  }
}

// Arguments reach the tool as typed, Turkish letters included (on Windows the narrow command line
// goes through the ANSI code page, which has no "ş" nor "ı").
TEST_F(ConsoleFaceTest, CallToolTakesTurkishArgumentsUnchanged) {
  Program save({"call-tool", "save_memory", R"({"key": "şehir", "value": "Kırıkkale'de oturuyor"})"}, out(), err());
  save.close_input();
  ASSERT_EQ(save.wait_exit(), 0) << save.out() << save.err();
  const std::string stored = read_file(dir / "appdata" / "OstrelAssistant" / "memory" / "memory.json");
  EXPECT_NE(stored.find("\"şehir\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("Kırıkkale'de oturuyor"), std::string::npos) << stored;
}

TEST_F(ConsoleFaceTest, WithConfirmationOnTheTerminalAsksAndATypedAnswerDecides) {
  ordered_json stored = ordered_json::object();
  stored["gemini_api_key"] = "AIza-console-test-key";
  stored["confirm_actions"] = true;
  save_app_config(stored);
  const auto app = dir / "app";

  Program program({"--console"}, out(), err());
  auto c = server.wait_for_connection(0);
  ASSERT_TRUE(c) << program.err();
  ASSERT_TRUE(program.wait_for_output("SYS: OSTREL hazır. Dinliyorum...")) << program.out();

  std::size_t answers = 0;
  const auto call_and_answer = [&](const std::string& name, const std::string& typed) -> std::string {
    ordered_json call = ordered_json::array();
    // The name serves as both call id and path, so the response to this call can be told from
    // others by searching for the name in the frame.
    call.push_back({{"id", name}, {"name", "edit_file"}, {"args", {{"path", name}, {"content", "x"}}}});
    EXPECT_TRUE(c->send_tool_call(call));
    EXPECT_TRUE(program.wait_for_output("[ONAY] Dosya değiştirilecek: " + name)) << program.out();
    EXPECT_TRUE(program.wait_for_output("reddetmek için \"hayır\" yazın veya söyleyin."));
    // The question is already on the terminal and nothing is typed yet, so the file must not
    // exist.
    EXPECT_FALSE(std::filesystem::exists(app / name));
    program.type(typed);
    const auto response = c->wait_for_frame(
        [&](const RecordedFrame& f) { return f.has("toolResponse") && f.payload.find(name) != std::string::npos; });
    if (!response) return "(no answer)";
    // "(no answer)" also differs from the refusal text, so the EXPECT_NE below would pass without
    // a response. The count of 2 rules that out.
    ++answers;
    return (*c->frames()[*response].json)["toolResponse"]["functionResponses"][0]["response"]["result"];
  };
  EXPECT_NE(call_and_answer("yes.txt", "Evet"), "Kullanıcı onaylamadı.");
  EXPECT_TRUE(std::filesystem::exists(app / "yes.txt"));
  EXPECT_EQ(call_and_answer("no.txt", "hayır"), "Kullanıcı onaylamadı.");
  EXPECT_FALSE(std::filesystem::exists(app / "no.txt"));
  EXPECT_EQ(answers, 2u);
  for (const auto& f : c->frames()) EXPECT_FALSE(f.has("clientContent")) << "an answer reached the model";
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);

  // call-tool has nobody to ask: refused at once (a refusal, not a failure).
  Program once({"call-tool", "edit_file", R"({"path": "once.txt", "content": "x"})"}, out(), err());
  once.close_input();
  // The stored setting is still on, so this edit needs a yes as well.
  EXPECT_EQ(once.wait_exit(), 0);
  EXPECT_EQ(once.out(), "Kullanıcı onaylamadı.\n");
  EXPECT_FALSE(std::filesystem::exists(app / "once.txt"));
}

}  // namespace
}  // namespace ostrel::test

#ifndef _WIN32  // a PulseAudio server the test starts
namespace ostrel::test {
namespace {

// `ostrel --list-devices` names the sound server's devices (what a user chooses by) before
// PortAudio's, and only PortAudio's when no server answers.
TEST(ListDevices, PrintsTheSoundServersDevicesWithTheirKindsAndThenPortAudios) {
  if (!PrivateSoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
  const std::filesystem::path dir = make_temp_dir();
  PrivateSoundServer sound(dir / "pulse");
  ProcessOptions options;
  options.extra_env = {{"PULSE_SERVER", sound.address()},
                       {"ALSA_CONFIG_PATH", std::string(OSTREL_TEST_SOURCE_DIR) + "/tests/audio/asound-pulse.conf"}};
  options.timeout = 30s;
  // The server has an address but has not been started, so this run shows the listing when none
  // answers.
  const ProcessResult without_server = run_process({OSTREL_BINARY, "--list-devices"}, options);
  EXPECT_EQ(without_server.out.find("Sound server:"), std::string::npos) << without_server.out;
  // ALSA's only device is the server's: nothing to list, which is said rather than left blank.
  EXPECT_NE(without_server.out.find("No audio device found."), std::string::npos) << without_server.out;

  // A null sink brings its own monitor source, which is where the expected speakers.monitor line
  // comes from.
  sound.start({"load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers",
               "load-module module-null-source source_name=builtin_mic description=Built-in_Mic",
               "set-default-source builtin_mic", "set-default-sink speakers"});
  const ProcessResult listed = run_process({OSTREL_BINARY, "--list-devices"}, options);
  ASSERT_TRUE(listed.ok()) << listed.err;
  // Each pattern begins and ends with a line break and so matches a full line. The star marks the
  // default device set by the two last commands.
  for (const std::regex& line : {std::regex(R"(\n  input\* +Built-in_Mic +builtin_mic\n)"),
                                 std::regex(R"(\n  monitor +Monitor of Speakers +speakers\.monitor\n)"),
                                 std::regex(R"(\n  output\* +Speakers +speakers\n)"), std::regex(R"(\nPortAudio:\n)")})
    EXPECT_TRUE(std::regex_search(listed.out, line)) << listed.out;
  EXPECT_LT(listed.out.find("builtin_mic"), listed.out.find("speakers.monitor"));
  // The server is stopped before its folder is removed; a failure to remove the folder is ignored
  // and does not fail the test.
  sound.stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace ostrel::test
#endif
