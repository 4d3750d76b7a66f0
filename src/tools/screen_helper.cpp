/*
 * Supplies the names, time-out and messages that tell the general helper bridge how to build and
 * run the screen helper, and joins them with the application folder into a bridge that is ready to
 * use.
 */
#include "tools/screen_helper.h"

#include "platform/app_paths.h"

namespace ostrel {

const HelperIdentity& screen_helper_identity() {
  // Filled in once, on the first call, under the language's thread-safe initialisation of local
  // statics; later calls return a reference to the same object.
  static const HelperIdentity identity = [] {
    HelperIdentity id;
    id.source_file = "ostrel_screen_helper.swift";
    id.plist_file = "ostrel_screen_helper.plist";
    id.bundle_name = "OSTREL Screen Helper.app";
    id.executable_name = "ostrel-screen-helper";
    id.output_prefix = "ostrel-screen-helper-";
    id.payload_prefix = "ostrel-screen-helper-payload-";  // never used: the helper takes no payload
    id.compile_timeout = std::chrono::seconds(40);
    id.source_missing = "Screen helper kaynak dosyasi bulunamadi.";
    id.plist_missing = "Screen helper plist dosyasi bulunamadi.";
    id.compiler_missing = "swiftc bulunamadi.";
    id.compile_timed_out = "Screen helper derlenirken zaman asimina ugradi.";
    id.compile_error_prefix = "Screen helper derlenemedi: ";
    id.compile_failed = "Screen helper derlenemedi.";
    id.run_timed_out = "Screen helper istegi zaman asimina ugradi.";
    id.run_error_prefix = "Screen helper calistirilamadi: ";
    id.run_failed = "Screen helper calismadi.";
    id.reply_too_big = "Screen helper yaniti cok buyuk.";
    return id;
  }();
  return identity;
}

HelperBridge screen_helper_bridge() {
  const HelperIdentity& identity = screen_helper_identity();
  // Asked for on each call and not kept with the identity, so a bridge follows what app_dir()
  // reports at that moment.
  const auto app = app_dir();
  return HelperBridge(identity, make_app_bundle_road(identity, app / "helpers", app / ".swift-cache"));
}

}  // namespace ostrel
