#pragma once
// Where the stores keep their files, for the tools that give the model access to files: the
// per-user data folders (settings, secrets, memory) and every file of a store wherever it lies
// (api_keys.json, .secrets.json, memory.json, history.sqlite3, providers.json, phone_book.json,
// with the lock, journal, temporary and ".unreadable-*" files beside them). The model never reads, changes or lists
// them: the stores' own rules (the memory lock, the secrets kept out of sight) would be
// bypassed. Names and folders compare without regard to case, so a case-insensitive file
// system cannot be used to slip past; a hard link to a store file is recognised as well.
// The locations are taken when the guard is made; any thread.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrel {

class StoreFileGuard {
 public:
  StoreFileGuard();

  // Whether `path` (absolute, symbolic links resolved) is a store's file or lies inside a
  // per-user data folder (the folder itself included).
  bool covers(const std::filesystem::path& path) const;

  // Whether the file with this device and inode number is one of the stores' files or a file the
  // stores keep beside them (lock, journal, temporary, kept copy), looked up now, at the call:
  // a hard link made to one at any time is recognised. Always false on Windows.
  bool is_store_inode(std::uint64_t device, std::uint64_t inode) const;

  // Whether a file of this name belongs to a store, in whatever folder.
  static bool is_store_file_name(std::string_view file_name);

  // What a sandboxed command must not see: the per-user data folders and every folder that
  // holds a store's file (so the locks, temporaries and kept copies beside it go too), absolute.
  std::vector<std::filesystem::path> places_to_hide() const;

 private:
  std::vector<std::filesystem::path> folders_;       // lower-cased, absolute
  std::vector<std::filesystem::path> store_files_;   // as the stores name them
  std::vector<std::filesystem::path> data_folders_;  // absolute, as named
};

}  // namespace ostrel
