// The reader of every stored JSON file: any text either is refused or reads into a document
// that is written back and read again to the same text (raw numbers included), and renders
// as a memory prompt block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz_support.h"
#include "platform/json_file.h"
#include "store/memory_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ostrel::ordered_json> document = ostrel::parse_json_text(ostrel::fuzz::as_text(data, size));
  if (!document) return 0;
  for (int indent : {-1, 2, 4}) {
    const std::string written = ostrel::dump_json(*document, indent);
    std::optional<ostrel::ordered_json> again = ostrel::parse_json_text(written);
    if (!again || ostrel::dump_json(*again, indent) != written) std::abort();  // lost in a round trip
  }
  (void)ostrel::format_memory_for_prompt(*document);
  return 0;
}
