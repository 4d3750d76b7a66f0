#include "tools/organizer_helper.h"

#include <cstdlib>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/platform_name.h"
#include "tools/organizer_reply.h"

namespace ostrel {

// Built on first use and never changed afterwards; C++ guarantees that simultaneous first calls
// initialise it once. The reference stays valid until the program exits.
const HelperIdentity& organizer_helper_identity() {
  static const HelperIdentity identity = [] {
    HelperIdentity id;
    id.source_file = "ostrel_calendar_helper.swift";
    id.plist_file = "ostrel_calendar_helper.plist";
    id.bundle_name = "OSTREL Calendar Helper.app";
    id.executable_name = "ostrel-calendar-helper";
    id.output_prefix = "ostrel-calendar-";
    id.payload_prefix = "ostrel-helper-payload-";
    id.compile_timeout = std::chrono::seconds(30);
    id.source_missing = "Takvim helper kaynak dosyasi bulunamadi.";
    id.plist_missing = "Takvim helper plist dosyasi bulunamadi.";
    id.compiler_missing = "swiftc bulunamadi.";
    id.compile_timed_out = "Takvim helper binary derlenirken zaman asimina ugradi.";
    id.compile_error_prefix = "Takvim helper binary derlenemedi: ";
    id.compile_failed = "Swift helper binary derlenemedi.";
    id.run_timed_out = "Organizer helper istegi zaman asimina ugradi.";
    id.run_error_prefix = "Organizer helper calistirilamadi: ";
    id.run_failed = "Organizer helper calismadi.";
    id.reply_too_big = "Organizer helper yaniti cok buyuk.";
    return id;
  }();
  return identity;
}

bool uses_linux_organizer_helper() { return platform_name() == "Linux"; }

std::filesystem::path linux_organizer_helper_path() {
  // A non-empty override wins outright, without a check that the file exists.
  if (const char* path = std::getenv("OSTREL_ORGANIZER_HELPER"); path && *path) return path;
  std::error_code ec;
  // Resolves the running program itself, so the result does not depend on the working directory.
  // If the link cannot be read, an empty path is returned.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {};
  // Beside the program in a build folder; PREFIX/libexec/ostrel when installed.
  const std::filesystem::path beside = program.parent_path() / "ostrel-organizer-helper";
#if defined(OSTREL_INSTALLED_HELPER_DIR)
  // The configured folder is taken relative to the program's: /usr/bin with ../libexec/ostrel
  // gives /usr/libexec/ostrel/ostrel-organizer-helper. The dots are folded as text, without
  // touching the disk.
  const std::filesystem::path installed =
      (program.parent_path() / OSTREL_INSTALLED_HELPER_DIR / "ostrel-organizer-helper").lexically_normal();
#else
  const std::filesystem::path installed = program.parent_path() / "ostrel-organizer-helper";
#endif
  // The copy beside the program is preferred when both exist, and is also the path returned when
  // neither does.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) return installed;
  return beside;
}

// True only for a readable reply that does not claim success and whose "error" is exactly the
// store-unavailable code; a reply with "ok" true is refused even if it carries that code.
bool is_store_unavailable_reply(std::string_view raw) {
  const std::optional<ordered_json> reply = parse_helper_reply(raw);
  if (!reply) return false;
  const auto ok = reply->find("ok");
  if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return false;
  const auto error = reply->find("error");
  return error != reply->end() && error->is_string() && error->get<std::string>() == ORGANIZER_STORE_UNAVAILABLE;
}

HelperBridge organizer_helper_bridge() {
  const HelperIdentity& identity = organizer_helper_identity();
  if (uses_linux_organizer_helper())
    return HelperBridge(identity, make_direct_road(linux_organizer_helper_path(), "Organizer helper bulunamadi."));
  const auto app = app_dir();
  return HelperBridge(identity, make_app_bundle_road(identity, app / "helpers", app / ".swift-cache"));
}

ToolResult helper_failure(const std::string& text, bool run_failed, const std::string& prefix,
                          const std::string& permission_message) {
  if (run_failed ? is_permission_failure(text) : is_permission_detail(text))
    return ToolResult::failed(permission_message);
  return ToolResult::failed(prefix + text);
}

}  // namespace ostrel
