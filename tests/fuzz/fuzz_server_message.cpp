// A frame of the Live API server, as the receiver reads it: malformed frames are refused with
// LiveError, nothing else may escape or crash.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "session/live_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    ostrel::ServerMessage message = ostrel::parse_server_message(ostrel::fuzz::as_text(data, size));
    for (const auto& call : message.function_calls) (void)call.args.dump();
  } catch (const ostrel::LiveError&) {
  }
  return 0;
}
