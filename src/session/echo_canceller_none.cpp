// Builds without WebRTC's audio processing: no canceller, chunks pass as they are.
#include "session/echo_canceller.h"

namespace ostrel {

bool in_process_echo_canceller_available() { return false; }

struct CaptureCleaner::Buffers {};

CaptureCleaner::CaptureCleaner() = default;
CaptureCleaner::~CaptureCleaner() = default;

std::optional<std::string> CaptureCleaner::clean(const std::int16_t*, std::size_t, const std::string& chunk, int) {
  return chunk;
}

}  // namespace ostrel
