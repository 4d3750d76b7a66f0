// The text helpers every tool leans on: folding for lookups, neutral lower-casing,
// percent-encoding and UTF-8 repair and cutting. Each result must be valid UTF-8 where the
// helper promises it, and the cut must stay within its count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = ostrel::fuzz::as_text(data, size);
  const std::string repaired = ostrel::repair_utf8(input);
  if (ostrel::repair_utf8(repaired) != repaired) std::abort();  // repair must leave valid UTF-8
  const std::size_t count = size > 0 ? data[0] : 0;
  const std::string_view prefix = ostrel::utf8_prefix(repaired, count);
  if (ostrel::utf8_length(prefix) > count || repaired.compare(0, prefix.size(), prefix) != 0) std::abort();
  const std::string folded = ostrel::fold_for_lookup(repaired);
  if (ostrel::repair_utf8(folded) != folded) std::abort();
  (void)ostrel::lower_neutral(repaired);
  (void)ostrel::trim(input);
  const std::string encoded = ostrel::percent_encode(input);
  for (unsigned char c : encoded) {
    if (c < 0x21 || c > 0x7e) std::abort();  // only printable ASCII leaves the encoder
  }
  return 0;
}
