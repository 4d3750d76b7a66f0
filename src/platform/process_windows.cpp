// The process runner on Windows: CreateProcessW, pipes polled with PeekNamedPipe, job objects.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_shared.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ostrel::process_shared::OUTPUT_GRACE_AFTER_EXIT;
using ostrel::process_shared::OutputBound;
using ostrel::process_shared::resolve_program;

namespace ostrel {

namespace {

constexpr DWORD WAIT_SLICE_MS = 10;

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// This process's environment block with the extra variables set on top (names compared without
// case, as Windows does), in the form CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra,
                               const std::vector<std::string>& dropped) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_extra;
  for (const auto& [name, value] : extra) wide_extra.emplace_back(widen(name), widen(value));
  for (const std::string& name : dropped) wide_extra.emplace_back(widen(name), std::wstring());
  std::wstring block;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const std::wstring name = text.substr(0, text.find(L'=', 1));
      const bool replaced = std::any_of(wide_extra.begin(), wide_extra.end(), [&](const auto& pair) {
        return _wcsicmp(pair.first.c_str(), name.c_str()) == 0;
      });
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : wide_extra) {
    if (!value.empty()) block += name + L'=' + value + L'\0';
  }
  block += L'\0';
  return block;
}

// Quotes one argument the way the C runtime's command line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

std::wstring command_line_of(const std::vector<std::string>& argv) {
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += quote_argument(widen(arg));
  }
  return command_line;
}

bool is_batch_file(const fs::path& program) {
  std::wstring extension = program.extension().wstring();
  for (wchar_t& c : extension) c = static_cast<wchar_t>(towlower(c));
  return extension == L".bat" || extension == L".cmd";
}

std::wstring system_cmd() {
  wchar_t system_dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  return std::wstring(system_dir, length) + L"\\cmd.exe";
}

// What CreateProcess is given to run argv with `program`: the program and its command line, or
// nothing with the reason in `error`.
//
// A .bat or .cmd file runs in cmd, which reads the command line again by its own rules and not
// the C runtime's: a backslash does not escape a quote, so an argument quoted for the C runtime
// can end cmd's quoting and add a command ("x\" & del ..."); % and ! expand variables even
// between quotes; a line break ends the command. And the script itself re-reads what %1 expands
// to, where & | < > ^ start or redirect commands. So cmd is started here, without AutoRun and
// delayed expansion, with every argument between quotes as it is, and an argument holding one of
// those characters is refused rather than escaped.
std::optional<std::pair<std::wstring, std::wstring>> launch_line(const fs::path& program,
                                                                 const std::vector<std::string>& argv,
                                                                 std::string& error) {
  if (!is_batch_file(program)) return std::pair{program.wstring(), command_line_of(argv)};
  static constexpr wchar_t REREAD[] = L"\"%!^&|<>\r\n";
  std::wstring line = L"cmd.exe /d /v:off /s /c \"";
  const std::wstring script = program.wstring();
  if (script.find_first_of(REREAD) != std::wstring::npos) {
    error = "a batch file whose path cmd would re-read: " + program.string();
    return std::nullopt;
  }
  line += L'"' + script + L'"';
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::wstring argument = widen(argv[i]);
    if (argument.find_first_of(REREAD) != std::wstring::npos || argument.find(L'\0') != std::wstring::npos) {
      error = "an argument a batch file cannot take whole (cmd would re-read one of \"%!^&|<> or a line break)";
      return std::nullopt;
    }
    line += L" \"" + argument + L'"';
  }
  line += L'"';
  return std::pair{system_cmd(), line};
}

std::string last_error_text() {
  DWORD code = GetLastError();
  char* buffer = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = buffer != nullptr ? buffer : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void close_handle(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

// Reads what the pipe holds without ever blocking; false once the pipe is closed on the far side
// (the handle is then closed here).
bool drain(HANDLE& handle, std::string& sink, const OutputBound& bound) {
  if (handle == nullptr) return false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
      close_handle(handle);  // ERROR_BROKEN_PIPE: every writer has closed its end
      return false;
    }
    if (available == 0) return true;
    char buffer[65536];
    DWORD got = 0;
    DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(handle, buffer, want, &got, nullptr) || got == 0) {
      close_handle(handle);
      return false;
    }
    bound.keep(sink, buffer, got);
  }
}

// Standard input goes through a thread of its own: WriteFile on an anonymous pipe blocks while
// the child does not read. The thread owns the write end and a copy of the text; when the
// child has ended and a grandchild still holds the read end without reading, the thread is
// left to finish on its own rather than holding up the caller.
struct InputWriter {
  struct State {
    HANDLE pipe = nullptr;
    std::string text;
    std::atomic<bool> finished{false};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::thread thread;

  void start(HANDLE pipe, std::string text) {
    state->pipe = pipe;
    state->text = std::move(text);
    thread = std::thread([state = state] {
      size_t written = 0;
      while (written < state->text.size()) {
        DWORD put = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(state->text.size() - written, 1 << 20));
        if (!WriteFile(state->pipe, state->text.data() + written, want, &put, nullptr) || put == 0) break;
        written += put;
      }
      CloseHandle(state->pipe);
      state->finished = true;
    });
  }
  void finish(Clock::time_point grace_end) {
    if (!thread.joinable()) return;
    while (!state->finished && Clock::now() < grace_end) Sleep(5);
    if (state->finished) {
      thread.join();
    } else {
      thread.detach();
    }
  }
};

// A copy of this process's token with every privilege but change-notify removed, the
// administrators group made deny-only (a LUA token) and the low integrity level: the child can
// read what the user can, but write only where low-integrity programs may. Null on failure.
HANDLE restricted_low_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(
          GetCurrentProcess(),
          TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID, &own))
    return nullptr;
  HANDLE restricted = nullptr;
  const BOOL made =
      CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE | LUA_TOKEN, 0, nullptr, 0, nullptr, 0, nullptr, &restricted);
  CloseHandle(own);
  if (!made) return nullptr;
  SID_IDENTIFIER_AUTHORITY label_authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID low = nullptr;
  if (!AllocateAndInitializeSid(&label_authority, 1, SECURITY_MANDATORY_LOW_RID, 0, 0, 0, 0, 0, 0, 0, &low)) {
    CloseHandle(restricted);
    return nullptr;
  }
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  label.Label.Sid = low;
  const BOOL labelled = SetTokenInformation(restricted, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(low));
  FreeSid(low);
  if (!labelled) {
    CloseHandle(restricted);
    return nullptr;
  }
  return restricted;
}

// Puts the options' limits on the job that holds the child; false when the system refuses.
bool limit_job(HANDLE job, const ProcessOptions& options) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (options.cpu_limit.count() > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
    limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        static_cast<LONGLONG>(options.cpu_limit.count()) * 10'000'000;  // 100 ns units
  }
  if (options.memory_limit > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = options.memory_limit;
  }
  if (limits.BasicLimitInformation.LimitFlags != 0 &&
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return false;
  if (options.restricted_token) {
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_WRITECLIPBOARD | JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS |
                             JOB_OBJECT_UILIMIT_DISPLAYSETTINGS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_EXITWINDOWS;
    if (!SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui)) return false;
  }
  return true;
}

// Design note: the child's output is read by polling both pipes with PeekNamedPipe between
// short waits on the process handle, never by a blocking ReadFile. A blocking reader cannot be
// stopped reliably when a grandchild keeps the pipe open after the child has ended, and
// cancelling it loses what the pipe still holds.
ProcessResult run_command_line(const std::wstring& application, std::wstring command_line,
                               const ProcessOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  HANDLE in_read = nullptr, in_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0) || !CreatePipe(&err_read, &err_write, &inherit, 0) ||
      !CreatePipe(&in_read, &in_write, &inherit, 0)) {
    result.error = "cannot create pipes: " + last_error_text();
    for (HANDLE* handle : {&out_read, &out_write, &err_read, &err_write, &in_read, &in_write}) close_handle(*handle);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

  // Inheritance must be on for the child's three pipe ends, and would then hand it every
  // inheritable handle of this process: those of another command started meanwhile from another
  // thread too, whose output or input would not end while this child lives. The list limits it
  // to these three.
  HANDLE inherited[] = {in_read, out_write, err_write};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    result.error = "cannot list the inherited handles: " + last_error_text();
    for (HANDLE* handle : {&out_read, &out_write, &err_read, &err_write, &in_read, &in_write}) close_handle(*handle);
    return result;
  }
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST attributes;
    ~ListEnd() { DeleteProcThreadAttributeList(attributes); }
  } list_end{attributes};
  STARTUPINFOEXW startup_ex{};
  startup_ex.lpAttributeList = attributes;
  STARTUPINFOW& startup = startup_ex.StartupInfo;
  startup.cb = sizeof startup_ex;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info{};
  std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  std::wstring environment = options.extra_env.empty() && options.drop_env.empty()
                                 ? std::wstring()
                                 : environment_block(options.extra_env, options.drop_env);
  HANDLE token = nullptr;
  if (options.restricted_token) {
    token = restricted_low_token();
    if (token == nullptr) {
      result.error = "cannot make a restricted token: " + last_error_text();
      for (HANDLE* handle : {&out_read, &out_write, &err_read, &err_write, &in_read, &in_write}) close_handle(*handle);
      return result;
    }
  }
  BOOL created =
      token != nullptr
          ? CreateProcessAsUserW(token, application.empty() ? nullptr : application.c_str(), command_line.data(),
                                 nullptr, nullptr, TRUE, flags, environment.empty() ? nullptr : environment.data(),
                                 cwd.empty() ? nullptr : cwd.c_str(), &startup, &info)
          : CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr,
                           TRUE, flags, environment.empty() ? nullptr : environment.data(),
                           cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  if (!created) result.error = last_error_text();
  close_handle(token);
  close_handle(out_write);
  close_handle(err_write);
  close_handle(in_read);
  if (!created) {
    close_handle(out_read);
    close_handle(err_read);
    close_handle(in_write);
    return result;
  }
  // A job object holds the child and everything it starts, so a time-out ends them all.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr && !limit_job(job, options)) close_handle(job);
  if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  if (job == nullptr && (options.restricted_token || options.cpu_limit.count() > 0 || options.memory_limit > 0)) {
    // Limits that cannot be put in place: the child never runs without them.
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    close_handle(out_read);
    close_handle(err_read);
    close_handle(in_write);
    result.error = "cannot limit the child: " + last_error_text();
    return result;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  result.started = true;

  InputWriter writer;
  if (options.stdin_text && !options.stdin_text->empty()) {
    writer.start(in_write, *options.stdin_text);
  } else {
    close_handle(in_write);
  }

  const OutputBound bound{options.output_limit, &result.output_truncated};
  const bool has_deadline = options.timeout.count() > 0;
  const auto deadline = Clock::now() + options.timeout;
  bool exited = false;
  Clock::time_point grace_end{};
  for (;;) {
    drain(out_read, result.out, bound);
    drain(err_read, result.err, bound);
    auto now = Clock::now();
    if (exited && ((out_read == nullptr && err_read == nullptr) || now >= grace_end)) break;
    if (!exited && has_deadline && now >= deadline) {
      if (job != nullptr) {
        TerminateJobObject(job, 1);
      } else {
        TerminateProcess(info.hProcess, 1);
      }
      WaitForSingleObject(info.hProcess, INFINITE);
      result.timed_out = true;
      break;
    }
    if (!exited && WaitForSingleObject(info.hProcess, WAIT_SLICE_MS) == WAIT_OBJECT_0) {
      exited = true;
      grace_end = Clock::now() + OUTPUT_GRACE_AFTER_EXIT;
    } else if (exited) {
      Sleep(WAIT_SLICE_MS);
    }
  }
  // Whatever is already in the pipes belongs to the result; nothing more is waited for.
  drain(out_read, result.out, bound);
  drain(err_read, result.err, bound);
  close_handle(out_read);
  close_handle(err_read);
  if (options.new_process_group && options.end_group_on_exit && !result.timed_out && job != nullptr)
    TerminateJobObject(job, 1);
  writer.finish(Clock::now() + OUTPUT_GRACE_AFTER_EXIT);

  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  close_handle(job);
  CloseHandle(info.hProcess);
  result.exit_code = result.timed_out ? -1 : static_cast<int>(code);
  return result;
}

// Starts the program without a console, in a process group of its own: its handle in `process`
// (the caller closes it), or `process` left null and why it could not start returned.
std::string create_detached(const std::vector<std::string>& argv, HANDLE& process) {
  ProcessResult lookup;
  std::optional<fs::path> program = resolve_program(argv, lookup);
  if (!program) return lookup.error;
  std::optional<std::pair<std::wstring, std::wstring>> launch = launch_line(*program, argv, lookup.error);
  if (!launch) return lookup.error;
  std::wstring& command_line = launch->second;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(launch->first.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &info)) {
    return last_error_text();
  }
  CloseHandle(info.hThread);
  process = info.hProcess;
  return {};
}

}  // namespace

// Only PATH is searched, and only its absolute folders. SearchPathW without a path, used here
// before, looks in the program's own folder and the working folder first, so a file planted
// there under a common name (a download folder holding "curl.exe") would have been run
// instead of the system's program.
std::optional<fs::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const fs::path wanted(widen(name));
  std::vector<fs::path> candidates;
  if (wanted.has_extension()) {
    candidates.push_back(wanted);
  } else {
    for (const wchar_t* extension : {L".exe", L".com", L".bat", L".cmd"}) {
      candidates.push_back(fs::path(wanted).concat(extension));
    }
  }
  std::error_code ec;
  auto runnable = [&ec](const fs::path& path) { return fs::is_regular_file(path, ec); };
  if (wanted.has_parent_path() || wanted.has_root_path()) {
    for (const fs::path& candidate : candidates) {
      if (runnable(candidate)) return candidate;
    }
    return std::nullopt;
  }
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    const fs::path dir(folder);
    if (folder.empty() || !dir.is_absolute()) continue;  // "." or a relative entry: the working folder
    for (const fs::path& candidate : candidates) {
      if (runnable(dir / candidate)) return dir / candidate;
    }
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  std::optional<fs::path> program = resolve_program(argv, result);
  if (!program) return result;
  std::optional<std::pair<std::wstring, std::wstring>> launch = launch_line(*program, argv, result.error);
  if (!launch) return result;
  return run_command_line(launch->first, launch->second, options);
}

ProcessResult run_shell_command(const std::string& command_line, const ProcessOptions& options) {
  return run_command_line(system_cmd(), L"cmd.exe /d /s /c \"" + widen(command_line) + L"\"", options);
}

WatchedStart start_detached_watched(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
  WatchedStart started;
  HANDLE process = nullptr;
  started.error = create_detached(argv, process);
  if (process == nullptr) return started;
  if (WaitForSingleObject(process, static_cast<DWORD>(watch.count())) == WAIT_TIMEOUT) {
    started.running = true;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    started.exit_code = static_cast<int>(code);
  }
  CloseHandle(process);
  return started;
}

std::string start_detached(const std::vector<std::string>& argv) {
  HANDLE process = nullptr;
  std::string error = create_detached(argv, process);
  if (process != nullptr) CloseHandle(process);
  return error;
}

// On Windows the child is held by its process handle (a pid alone may be reused once the child
// has ended) and, with new_process_group, by a job object that takes everything it starts.
// The job every die-with-parent child joins: never closed, so the system kills its processes
// when this program ends, however it ends.
HANDLE kill_on_exit_job() {
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return created;
  }();
  return job;
}

// No program variable is set on Windows (nothing there routes through a sound server): the
// variable is set for the program and its children alike.
void set_program_variable(const std::string& name, const char* value) { _putenv_s(name.c_str(), value ? value : ""); }

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool new_process_group,
                                                bool die_with_parent, bool /*program_variables*/) {
  ProcessResult ignored;
  std::optional<fs::path> program = resolve_program(argv, ignored);
  if (!program) return std::nullopt;
  std::optional<std::pair<std::wstring, std::wstring>> launch = launch_line(*program, argv, ignored.error);
  if (!launch) return std::nullopt;
  std::wstring& command_line = launch->second;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (new_process_group ? CREATE_NEW_PROCESS_GROUP : 0);
  if (!CreateProcessW(launch->first.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &info)) {
    return std::nullopt;
  }
  HANDLE job = nullptr;
  if (new_process_group) {
    job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr && !AssignProcessToJobObject(job, info.hProcess)) close_handle(job);
  }
  if (die_with_parent && kill_on_exit_job() != nullptr) AssignProcessToJobObject(kill_on_exit_job(), info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  ChildProcess child(static_cast<long>(info.dwProcessId), new_process_group);
  child.handle_ = info.hProcess;
  child.job_ = job;
  return child;
}

// Closing the handles does not end the child (the job has no kill-on-close limit).
void ChildProcess::release() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  if (job_ != nullptr) CloseHandle(static_cast<HANDLE>(job_));
  handle_ = nullptr;
  job_ = nullptr;
}

bool ChildProcess::running() {
  if (reaped_ || handle_ == nullptr) return false;
  if (WaitForSingleObject(static_cast<HANDLE>(handle_), 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  if (GetExitCodeProcess(static_cast<HANDLE>(handle_), &code)) exit_code_ = static_cast<int>(code);
  reaped_ = true;
  return false;
}

// Windows has no gentle signal for a windowless child: terminate is kill.
void ChildProcess::terminate() { kill(); }

void ChildProcess::kill() {
  if (job_ != nullptr) {
    TerminateJobObject(static_cast<HANDLE>(job_), 1);  // the group, even after its first process ended
    return;
  }
  if (running()) TerminateProcess(static_cast<HANDLE>(handle_), 1);
}

}  // namespace ostrel
