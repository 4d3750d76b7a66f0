// A child for the Windows process tests; what it does is its first argument:
//   print <text> | stderr <text> | exit <code> | bytes <count> | cat | env <name> | cwd
//   args <arguments...>     each argument on a line of its own, between [ and ]
//   holder <pid file>       starts `sleeper <pid file>` and sleeps; sleeper writes its pid, sleeps
//   starter <pid file>      starts `sleeper <pid file>`, waits for the pid, exits at once
//   handle <value>          prints "inherited" when the handle of that value is open here, else "absent"
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

void start_sleeper(const char* pid_file) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleeper \"";
  for (const char* c = pid_file; *c != '\0'; ++c) line.push_back(static_cast<wchar_t>(*c));
  line += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    std::exit(90);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  for (int i = 0; i < 1000; ++i) {  // until the sleeper has written its pid, 10 s at most
    std::ifstream in(pid_file);
    long pid = 0;
    if (in >> pid && pid > 0) return;
    Sleep(10);
  }
  std::exit(91);
}

}  // namespace

// The arguments as the system's wide command line holds them, in UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** wide) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    out.push_back(std::move(text));
  }
  return out;
}

int wmain(int argc, wchar_t** wide_argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> arguments = utf8_arguments(argc, wide_argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const char* const* argv = pointers.data();
  const std::string what = argv[1];
  if (what == "print" && argc > 2) std::fputs(argv[2], stdout);
  if (what == "stderr" && argc > 2) std::fputs(argv[2], stderr);
  if (what == "exit" && argc > 2) return std::atoi(argv[2]);
  if (what == "bytes" && argc > 2) {
    const std::string block(4096, 'x');
    for (long left = std::atol(argv[2]); left > 0; left -= static_cast<long>(block.size())) {
      std::fwrite(block.data(), 1, left < 4096 ? static_cast<size_t>(left) : block.size(), stdout);
    }
  }
  if (what == "cat") std::cout << std::cin.rdbuf();
  if (what == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::fputs(value != nullptr ? value : "<unset>", stdout);
  }
  if (what == "handle" && argc > 2) {
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10));
    std::fputs(GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "inherited" : "absent", stdout);
  }
  if (what == "cwd") {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, dir);
    std::fputs(dir, stdout);
  }
  if (what == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  }
  if (what == "sleeper" && argc > 2) {
    std::ofstream(argv[2]) << GetCurrentProcessId() << "\n";
    Sleep(60000);
  }
  if (what == "holder" && argc > 2) {
    start_sleeper(argv[2]);
    std::puts("ready");
    std::fflush(stdout);
    Sleep(60000);
  }
  if (what == "starter" && argc > 2) start_sleeper(argv[2]);
  return 0;
}
