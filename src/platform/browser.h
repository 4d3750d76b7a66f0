#pragma once
// The default web browser: hands an address to the system's own handler (`open` on macOS,
// ShellExecute on Windows, `xdg-open` on Linux) as one argument, never through a shell line.
// Any thread; blocks for at most about two seconds while the handler starts.
#include <string>
#include <string_view>

namespace ostrel {

// Whether the text is an absolute web address: scheme http or https (any case), "://", and a
// non-empty rest without control characters (line breaks, tabs, NUL).
bool is_web_url(std::string_view url);

// Opens the address with the default handler. Returns false when the handler cannot be started
// or reports failure; true when it accepted the address or is still busy opening it after the
// wait (a browser started in the foreground keeps its launcher alive; it is left running and
// reaped in the background). Callers decide which addresses may be opened (is_web_url).
bool open_in_browser(const std::string& url);

// The same handler for any target it understands (a file, a program name on Windows): the
// system's "open by association". Same return value as open_in_browser.
bool open_with_default_handler(const std::string& target);

}  // namespace ostrel
