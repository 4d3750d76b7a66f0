/*
 * Collects, when a guard is made, the folders and files that belong to the stores, and answers
 * from them whether a path, name or inode is one of theirs. The constructor keeps folders twice,
 * lower-cased for comparing and as named for hiding. A query on a path tries the name first, then
 * the folders, and asks the file system about hard links only when both miss. The inode query
 * reads the folders at the call, so it also finds files created after the guard was made.
 */
#include "store/store_files.h"

#include <set>
#include <string>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/text.h"
#include "store/app_config.h"
#include "store/history_db.h"
#include "store/memory_manager.h"
#include "store/providers.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// Entries must be lower case, because is_store_file_name lowers the incoming name but not these.
constexpr std::string_view STORE_FILE_NAMES[] = {".secrets.json",  "api_keys.json",   "memory.json",
                                                 "providers.json", "phone_book.json", "history.sqlite3"};

fs::path lowered(const fs::path& path) {
  fs::path result;
  for (const fs::path& part : path) result /= lower_neutral(part.string());
  return result;
}

}  // namespace

StoreFileGuard::StoreFileGuard() {
  // Both places a data folder can have: one left inside the application folder by a run
  // without APPDATA still holds keys and memory.
  for (const fs::path& folder : {data_dir(), app_dir() / "OstrelAssistant"}) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    // A folder that cannot be made absolute is skipped, and the other one still counts.
    if (ec) continue;
    data_folders_.push_back(absolute.lexically_normal());
    folders_.push_back(lowered(absolute.lexically_normal()));
    // Resolves links in the part that exists, so a folder not yet created works too. Both
    // spellings are kept, since covers() receives resolved paths.
    const fs::path physical = fs::weakly_canonical(absolute, ec);
    if (!ec) folders_.push_back(lowered(physical));
  }
  store_files_ = {config_path(),
                  legacy_config_path(),
                  memory_file(),
                  legacy_memory_file(),
                  history_file(),
                  providers_path(),
                  data_dir() / "config" / ".secrets.json",
                  app_dir() / "memory" / "phone_book.json"};
}

bool StoreFileGuard::is_store_file_name(std::string_view file_name) {
  const std::string name = lower_neutral(file_name);
  for (const std::string_view base : STORE_FILE_NAMES) {
    // The file itself, and what the stores keep beside it: "memory.json.lock",
    // "api_keys.json.unreadable-<time>", and the temporaries ".memory.json.tmp.<pid>.<n>".
    // The history's journal files: "history.sqlite3-wal", "history.sqlite3-shm".
    if (name == base) return true;
    // The size test keeps the index in range. "memory.json.lock" matches, "memory.jsonx" does not.
    if (name.size() > base.size() && name.starts_with(base) && (name[base.size()] == '.' || name[base.size()] == '-'))
      return true;
    const std::string temporary = "." + std::string(base) + ".";
    if (name.starts_with(temporary)) return true;
  }
  return false;
}

bool StoreFileGuard::is_store_inode(std::uint64_t device, std::uint64_t inode) const {
#if defined(_WIN32)
  (void)device;
  (void)inode;
  return false;
#else
  auto same = [&](const fs::path& file) {
    struct stat info {};
    // lstat does not follow a symbolic link, and a missing file simply does not match.
    return ::lstat(file.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device &&
           static_cast<std::uint64_t>(info.st_ino) == inode;
  };
  std::set<fs::path> folders;
  for (const fs::path& file : store_files_) {
    if (same(file)) return true;
    folders.insert(file.parent_path());
  }
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      // The name is tested first, so only likely files cost an lstat.
      if (is_store_file_name(it->path().filename().string()) && same(it->path())) return true;
    }
  }
  return false;
#endif
}

bool StoreFileGuard::covers(const fs::path& path) const {
  if (is_store_file_name(path.filename().string())) return true;
  const fs::path lower = lowered(path);
  for (const fs::path& folder : folders_) {
    if (is_within(lower, folder)) return true;
  }
  // Another name for a store file (a hard link) shares its identity.
  std::error_code ec;
  // On failure hard_link_count returns the largest value, which would pass the comparison, so ec
  // is tested after it.
  if (fs::is_regular_file(path, ec) && fs::hard_link_count(path, ec) > 1 && !ec) {
    for (const fs::path& file : store_files_) {
      std::error_code same_ec;
      if (fs::equivalent(path, file, same_ec) && !same_ec) return true;
    }
  }
  return false;
}

std::vector<fs::path> StoreFileGuard::places_to_hide() const {
  // Starts from the folders as named, because a lower-cased path may not exist on a case-sensitive
  // system.
  std::vector<fs::path> places = data_folders_;
  for (const fs::path& file : store_files_) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(file, ec);
    if (!ec) places.push_back(absolute.parent_path().lexically_normal());
  }
  return places;
}

}  // namespace ostrel
