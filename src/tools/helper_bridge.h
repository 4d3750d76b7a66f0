#pragma once
// The bridge to a helper program that answers one request per run through files: the bridge
// writes the request (an optional JSON payload file), starts the helper with the mode, the
// payload path and an output path, and hands back the helper's raw reply text.
//
// What is the same for every helper lives in HelperBridge: the temporary files (unique names,
// created 0600, removed on every outcome), the argument shape, the choice of the reply (the
// output file first; standard output only after a zero exit), trying the next launch when no
// reply came, and the run messages. What differs per platform is a HelperRoad: how the helper
// is made ready (built, found) and which command lines start it. What differs per helper is a
// HelperIdentity: file names, the temporary-file prefixes, the compile time-out and the texts.
//
// Plugging in another helper: describe it with a HelperIdentity (see organizer_helper.cpp for
// the calendar helper), pick its road (make_app_bundle_road for a macOS application bundle
// built with swiftc, or a road of your own implementing HelperRoad), and construct a
// HelperBridge from the two. Plugging in another platform: implement HelperRoad (prepare() and
// launch_commands()) and choose it where the helper's bridge is made.
//
// Threads: a HelperBridge keeps no state between calls and may be used from any thread; the
// unique temporary names keep overlapping calls apart. Each call blocks its thread for the
// build and the run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

// (success flag, text): on success the text is the helper's reply or empty; on failure a
// message for the user, which callers put after their own prefix.
struct HelperOutcome {
  bool ok = false;
  std::string text;
};

// Everything that tells one helper from another. The texts are the user-visible messages.
struct HelperIdentity {
  std::string source_file;      // in the helpers folder, e.g. "ostrel_calendar_helper.swift"
  std::string plist_file;       // in the helpers folder, e.g. "ostrel_calendar_helper.plist"
  std::string bundle_name;      // in the helpers folder, e.g. "OSTREL Calendar Helper.app"
  std::string executable_name;  // in <bundle>/Contents/MacOS
  std::string output_prefix;    // temporary reply file: prefix + unique part + ".json"
  std::string payload_prefix;   // temporary payload file, likewise
  std::chrono::milliseconds compile_timeout{std::chrono::seconds(30)};

  std::string source_missing;        // the helper's source file is missing
  std::string plist_missing;         // the shipped property list is missing
  std::string compiler_missing;      // the compiler is not on PATH
  std::string compile_timed_out;     // the compiler ran past compile_timeout
  std::string compile_error_prefix;  // + the error, when copying or starting the compiler failed
  std::string compile_failed;        // the compiler failed and printed nothing
  std::string run_timed_out;         // a launch ran past the caller's time-out
  std::string run_error_prefix;      // + the error, when a temporary file or a launch failed
  std::string run_failed;            // the last launch failed and printed nothing
  std::string reply_too_big;         // the reply exceeds MAX_HELPER_REPLY_BYTES
};

// The platform's way to make a helper ready and to start it.
class HelperRoad {
 public:
  virtual ~HelperRoad() = default;
  // Makes the helper ready to run (for example compiles it when its sources changed).
  // Success with an empty text, or failure with the message.
  virtual HelperOutcome prepare() = 0;
  // The command lines that start the helper with these helper arguments, tried in order until
  // one leaves a reply. The last one's failure is reported.
  virtual std::vector<std::vector<std::string>> launch_commands(const std::vector<std::string>& helper_args) const = 0;
};

// The replies a bridge accepts from a helper; a bigger output file is refused.
inline constexpr std::uintmax_t MAX_HELPER_REPLY_BYTES = std::uintmax_t{32} * 1024 * 1024;

class HelperBridge {
 public:
  // The temporary files go to `temp_folder`, or to the system's temporary folder when empty.
  HelperBridge(HelperIdentity identity, std::shared_ptr<HelperRoad> road, std::filesystem::path temp_folder = {});

  // The road's readiness check.
  HelperOutcome ensure_helper_binary() const;

  // The ready check, then the helper started with mode, [payload path,] output path.
  // Success carries the reply text, trimmed, possibly empty.
  HelperOutcome run_helper(std::string_view mode, const std::optional<ordered_json>& payload = std::nullopt,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  const HelperIdentity& identity() const { return identity_; }

 private:
  HelperIdentity identity_;
  std::shared_ptr<HelperRoad> road_;
  std::filesystem::path temp_folder_;
};

// The macOS road: the helper is an application bundle in `helpers_folder`, built with swiftc
// (module caches in `cache_folder`) when its source or property list is newer than the built
// executable or the bundle's Info.plist, and started through `open -W -n BUNDLE --args ...`,
// then directly when that leaves no reply.
std::shared_ptr<HelperRoad> make_app_bundle_road(const HelperIdentity& identity, std::filesystem::path helpers_folder,
                                                 std::filesystem::path cache_folder);

// The Linux road: the helper is a program of its own at `executable`, built with the assistant,
// started directly; a missing or non-executable file fails with `missing_message`.
std::shared_ptr<HelperRoad> make_direct_road(std::filesystem::path executable, std::string missing_message);

// A run failure that means the operating system refused the helper access (calendar, reminders):
// the lower-cased text holds "permission_denied", "not authorized" or "mach error 4099".
bool is_permission_failure(std::string_view failure_text);

// A helper's own failure detail that means access is not granted: the lower-cased detail holds
// "permission" or "mach error 4099".
bool is_permission_detail(std::string_view detail);

}  // namespace ostrel
