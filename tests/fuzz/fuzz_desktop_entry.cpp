// A desktop entry file as open_app finds it in the data folders: parsed, its keys read in
// every form, its Exec line turned into arguments. Nothing may crash, and an argument vector
// is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz_support.h"
#include "platform/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<ostrel::DesktopEntry> entry = ostrel::parse_desktop_entry(ostrel::fuzz::as_text(data, size));
  if (!entry) return 0;
  for (const auto& [key, value] : entry->raw) (void)entry->value(key);
  for (const char* locale : {"", "tr", "tr_TR.UTF-8@euro", "az_AZ"}) {
    (void)entry->localized("Name", locale);
    (void)entry->list("Keywords", locale);
    std::optional<std::vector<std::string>> argv = ostrel::exec_arguments(*entry, locale);
    if (argv && argv->empty()) std::abort();  // nothing to start would still be "started"
  }
  (void)entry->flag("NoDisplay");
  return 0;
}
