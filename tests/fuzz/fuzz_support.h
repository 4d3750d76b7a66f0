#pragma once
// Shared by the fuzz targets: a private application folder and data folder on a memory file
// system, set up once per process, with every outside service out of reach.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ostrel::fuzz {

// Points OSTREL_APP_DIR and APPDATA into a fresh folder (under /dev/shm when there is one),
// the credential store at a D-Bus address that does not exist, the web services at a closed
// loopback port, PATH and the XDG data folders at empty folders (no launcher, browser, player
// or desktop entry starts). The
// folder is removed when the process ends. Returns the application folder.
const std::filesystem::path& sandbox();

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes the bytes as the whole file, creating its folder.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ostrel::fuzz
