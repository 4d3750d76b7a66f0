// Stand-in until the configuration store is part of the build: weak, so the store's own
// definition replaces it at link time. Remove this file once the store has landed.
#include "store/app_config.h"

namespace ostrel {

__attribute__((weak)) ordered_json get_app_config_value(const std::string& key, const ordered_json& fallback) {
  (void)key;
  return fallback;
}

}  // namespace ostrel
