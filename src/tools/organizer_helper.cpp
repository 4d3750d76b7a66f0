#include "tools/organizer_helper.h"

#include "platform/app_paths.h"

namespace ostrel {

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

HelperBridge organizer_helper_bridge() {
  const HelperIdentity& identity = organizer_helper_identity();
  const auto app = app_dir();
  return HelperBridge(identity, make_app_bundle_road(identity, app / "helpers", app / ".swift-cache"));
}

}  // namespace ostrel
