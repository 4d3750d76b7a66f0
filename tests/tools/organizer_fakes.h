#pragma once
// The organizer helper's world for tests, all real files and processes: an application folder
// whose helper "source" is a shell script, a fake `swiftc` that "compiles" by copying the source
// to the output path (recording its arguments, its cache variables and the bundle's Info.plist
// at compile time), and a fake `open` that starts the bundle's executable with the arguments
// after `--args`, or fails, or sleeps. What the fakes do is chosen per test with environment
// variables (FAKE_*), which the children inherit.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tool_test_support.h"
#include "tools/helper_bridge.h"
#include "tools/organizer_time.h"
#include "tools/organizer_helper.h"

namespace ostrel::testing {

// The helper: records "$#" and its arguments (one per line) and whether `open` started it,
// the permission bits of its payload and output files (modes.log),
// keeps a copy of its payload, writes FAKE_REPLY (or the file FAKE_REPLY_FILE) to its output
// path, prints FAKE_STDOUT (or the file FAKE_STDOUT_FILE) and FAKE_STDERR, sleeps FAKE_HELPER_SLEEP seconds, exits
// FAKE_HELPER_EXIT.
inline constexpr const char* FAKE_HELPER_SCRIPT = R"SH(#!/bin/sh
{ echo "via=${FAKE_VIA:-direct} argc=$#"; printf '%s\n' "$@"; } >> "$FAKE_LOG_DIR/helper.log"
[ "$#" = 3 ] && cp "$2" "$FAKE_LOG_DIR/payload.json"
eval "out=\${$#}"
stat -c %a "$@" 2>/dev/null >> "$FAKE_LOG_DIR/modes.log"
[ -n "$FAKE_REPLY" ] && printf '%s' "$FAKE_REPLY" > "$out"
[ -n "$FAKE_REPLY_FILE" ] && cat "$FAKE_REPLY_FILE" > "$out"
[ -n "$FAKE_STDOUT" ] && printf '%s' "$FAKE_STDOUT"
[ -n "$FAKE_STDOUT_FILE" ] && cat "$FAKE_STDOUT_FILE"
[ -n "$FAKE_STDERR" ] && printf '%s' "$FAKE_STDERR" >&2
[ -n "$FAKE_HELPER_SLEEP" ] && exec sleep "$FAKE_HELPER_SLEEP"
exit "${FAKE_HELPER_EXIT:-0}"
)SH";

// FAKE_SWIFTC: "ok" (default), "stderr", "stdout", "silent" (fail with that output), "sleep".
inline constexpr const char* FAKE_SWIFTC_SCRIPT = R"SH(
{ echo "args=$*"; echo "clang=$CLANG_MODULE_CACHE_PATH swift=$SWIFT_MODULE_CACHE_PATH";
  echo "plist=$(cat "$(dirname "$3")/../Info.plist")"; } >> "$FAKE_LOG_DIR/swiftc.log"
case "${FAKE_SWIFTC:-ok}" in
  stderr) echo "error: expected expression" >&2; echo "ignored" ; exit 1 ;;
  stdout) echo "  compiler said this  "; exit 1 ;;
  silent) exit 1 ;;
  sleep) exec sleep 30 ;;
esac
cp "$1" "$3"
)SH";

// The browser launchers of the other systems record the address (its last argument).
inline constexpr const char* FAKE_BROWSER_SCRIPT = R"SH(
eval "url=\${$#}"
echo "$url" >> "$FAKE_LOG_DIR/browser.log"
exit "${FAKE_BROWSER_EXIT:-0}"
)SH";

// A web address given to `open` alone is recorded like the other launchers do.
// FAKE_OPEN: "run" (default), "fail" (prints on both channels, exit 1), "chatter" (runs the
// helper, then prints a line of its own, exit 0), "sleep".
inline constexpr const char* FAKE_OPEN_SCRIPT = R"SH(
case "$1" in http*) echo "$1" >> "$FAKE_LOG_DIR/browser.log"; exit "${FAKE_BROWSER_EXIT:-0}" ;; esac
printf '%s\n' "$@" >> "$FAKE_LOG_DIR/open.log"
[ "$1" = "-W" ] && [ "$2" = "-n" ] && [ "$4" = "--args" ] || { echo "bad open call" >&2; exit 64; }
bundle="$3"; shift 4
case "${FAKE_OPEN:-run}" in
  fail) echo "LSOpenURLsWithRole() failed"; echo "open failed" >&2; exit 1 ;;
  sleep) exec sleep 30 ;;
esac
FAKE_VIA=open "$bundle/Contents/MacOS/ostrel-calendar-helper" "$@"
status=$?
[ "${FAKE_OPEN:-run}" = chatter ] && echo "open chatter"
exit $status
)SH";

// A zone at a fixed offset from UTC, for display tests that must not depend on the machine.
class FixedOffsetZone final : public LocalZone {
 public:
  explicit FixedOffsetZone(int offset_minutes) : offset_seconds_(offset_minutes * 60) {}
  CivilDateTime local_time(std::int64_t unix_seconds) const override {
    const std::int64_t local = unix_seconds + offset_seconds_;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    if (rest < 0) {
      rest += 86400;
      days -= 1;
    }
    CivilDateTime out = civil_from_days(days);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    return out;
  }

 private:
  std::int64_t offset_seconds_;
};

class OrganizerWorld {
 public:
  OrganizerWorld()
      : path_("PATH", (dir_.path() / "bin").string()),
        log_dir_("FAKE_LOG_DIR", (dir_.path() / "log").string()),
        app_dir_("OSTREL_APP_DIR", (dir_.path() / "app").string()),
        tmp_dir_("TMPDIR", (dir_.path() / "tmp").string()) {
    std::filesystem::create_directories(dir_.path() / "log");
    std::filesystem::create_directories(dir_.path() / "tmp");
    write_source(FAKE_HELPER_SCRIPT);
    write_plist("<plist>first</plist>");
    // Only the fakes and the few tools the scripts use: a real `open` must never be found.
    std::filesystem::create_directories(dir_.path() / "bin");
    for (const char* tool : {"cat", "cp", "dirname", "sleep", "stat"}) {
      for (const char* folder : {"/usr/bin", "/bin"}) {
        const std::filesystem::path found = std::filesystem::path(folder) / tool;
        if (!std::filesystem::exists(found)) continue;
        std::filesystem::create_symlink(found, dir_.path() / "bin" / tool);
        break;
      }
    }
    dir_.command("bin/swiftc", FAKE_SWIFTC_SCRIPT);
    dir_.command("bin/open", FAKE_OPEN_SCRIPT);
    dir_.command("bin/xdg-open", FAKE_BROWSER_SCRIPT);
    dir_.command("bin/cmd", FAKE_BROWSER_SCRIPT);
  }

  // Sets a variable for the rest of the test.
  void set(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  std::filesystem::path helpers() const { return dir_.path() / "app" / "helpers"; }
  std::filesystem::path bundle() const { return helpers() / "OSTREL Calendar Helper.app"; }
  std::filesystem::path executable() const { return bundle() / "Contents" / "MacOS" / "ostrel-calendar-helper"; }
  std::filesystem::path bundle_plist() const { return bundle() / "Contents" / "Info.plist"; }
  std::filesystem::path source() const { return helpers() / "ostrel_calendar_helper.swift"; }
  std::filesystem::path plist() const { return helpers() / "ostrel_calendar_helper.plist"; }
  std::filesystem::path cache() const { return dir_.path() / "app" / ".swift-cache"; }
  std::filesystem::path temp() const { return dir_.path() / "tmp"; }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  const TempDir& dir() const { return dir_; }

  void write_source(const std::string& text) const {
    const auto path = dir_.write("app/helpers/ostrel_calendar_helper.swift", text);
    ::chmod(path.c_str(), 0644);  // the bridge, not the copy, must make the executable runnable
  }
  void write_plist(const std::string& text) const { dir_.write("app/helpers/ostrel_calendar_helper.plist", text); }

  std::string log(const std::string& name) const { return read_text(dir_.path() / "log" / name); }
  std::vector<std::string> log_lines(const std::string& name) const { return split_lines(log(name)); }
  int compile_count() const {
    int count = 0;
    for (const auto& line : log_lines("swiftc.log")) count += line.rfind("args=", 0) == 0 ? 1 : 0;
    return count;
  }

  // Sets a file's modification time this many seconds away from now.
  static void age(const std::filesystem::path& path, int seconds_from_now) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
  }

  std::vector<std::filesystem::path> temp_files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(temp())) files.push_back(entry.path());
    return files;
  }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv log_dir_;
  ScopedEnv app_dir_;
  ScopedEnv tmp_dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace ostrel::testing
