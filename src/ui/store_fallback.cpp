// Stand-in until the configuration store is part of the build: weak, so the store's own
// definition replaces it at link time. Remove this file once the store has landed.
#include "store/app_config.h"

namespace ostrel {

__attribute__((weak)) bool has_gemini_api_key() { return false; }

}  // namespace ostrel
