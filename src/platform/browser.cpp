#include "platform/browser.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform_name.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace ostrel {

namespace {

// How long the launcher may take to hand the address over before it is left to finish alone.
constexpr std::chrono::milliseconds HANDOVER_WAIT{2000};

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded to lower case, so the prefix must be passed in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// cmd.exe reads these characters even inside `start`'s argument; a caret makes each literal.
std::string escape_for_cmd(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("^&|<>()%!\"").find(c) != std::string_view::npos) out.push_back('^');
    out.push_back(c);
  }
  return out;
}

#ifdef _WIN32
// ShellExecute puts a web address into the browser's command line between double quotes ("%1"):
// a quote inside the address would end that argument there and make the rest new arguments
// of the browser's own (an option, another address). The characters an address may not hold
// unencoded (RFC 3986) are percent-encoded, which changes nothing a server reads.
std::string encoded_for_handler(std::string_view url) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : url) {
    if (std::string_view(" \"<>^`{|}").find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(HEX[static_cast<unsigned char>(c) >> 4]);
      out.push_back(HEX[static_cast<unsigned char>(c) & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool shell_execute(const std::string& target) {
  const std::string url = is_web_url(target) ? encoded_for_handler(target) : target;
  const int size = MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), wide.data(), size);
  const auto code =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return code > 32;
}
#endif

}  // namespace

bool is_web_url(std::string_view url) {
  std::size_t rest = 0;
  if (starts_with_nocase(url, "https://")) {
    rest = 8;
  } else if (starts_with_nocase(url, "http://")) {
    rest = 7;
  } else {
    return false;
  }
  if (url.size() == rest) return false;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned byte matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool open_in_browser(const std::string& url) { return open_with_default_handler(url); }

bool open_with_default_handler(const std::string& url) {
#ifdef _WIN32
  if (is_windows()) return shell_execute(url);
#endif
  std::vector<std::string> argv;
  if (is_windows()) {
    // `start` takes a quoted first argument as the window title; the empty one fills that place.
    argv = {"cmd", "/c", "start", "", escape_for_cmd(url)};
  } else if (is_macos()) {
    argv = {"open", url};
  } else {
    argv = {"xdg-open", url};
  }
  // Own process group: a browser started by the launcher must not die with our terminal.
  std::optional<ChildProcess> child = ChildProcess::spawn(argv, true);
  if (!child) return false;
  if (const std::optional<int> code = child->wait_for(HANDOVER_WAIT)) return *code == 0;
  // The thread takes ownership of the child, so it outlives this call, and waits in ten-minute
  // rounds until an exit code arrives.
  std::thread([launcher = std::move(*child)]() mutable {
    while (!launcher.wait_for(std::chrono::minutes(10))) {
    }
  }).detach();
  return true;
}

}  // namespace ostrel
