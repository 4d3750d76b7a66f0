#pragma once
// The conversation history: memory/history.sqlite3 beside memory.json, one row per finished
// exchange (time, user text, assistant text, connection id) in the order recorded, with a
// full-text index over both texts folded as lookups fold Turkish ("Işık" finds "isik").
// WAL journal; a commit is on the disk when it returns, so a kill at any moment leaves either
// the state before a transaction or the state after it.
// Rows are named by their key in the memory document (the record's timestamp); a key is unique.
// One connection per process, opened on first use for the current data folder and reopened
// when that folder changes. Any thread: calls are serialised by a process-wide lock (SQLite's
// own locking serialises processes). The visitors below run while that lock is held and may
// not call back into the history from another thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path history_file();  // data_dir() / "memory" / "history.sqlite3"

struct HistoryRecord {
  std::int64_t id = 0;  // order of recording
  std::string key;
  std::string time;
  std::string user;
  std::string assistant;
  std::string connection;
  // The record as the memory document holds it: {"value": {"user", "assistant", "time"}}, or
  // the entry as it was stored when it had another shape.
  ordered_json entry() const;
  std::optional<std::string> other_shape;  // that entry as compact JSON
};

// How a key already present is treated by put.
enum class OnExisting {
  keep,     // the stored row stays (a copy of what the history already holds)
  replace,  // the new entry replaces it, in the same place
};

// A batch of writes in one transaction; nothing of it is visible to others or survives a crash
// before commit(). Destroying it without commit() rolls it back. Holds the history lock.
class HistoryTransaction {
 public:
  HistoryTransaction();
  ~HistoryTransaction();
  HistoryTransaction(const HistoryTransaction&) = delete;
  HistoryTransaction& operator=(const HistoryTransaction&) = delete;

  // Stores a memory-document entry under `key`; returns the row's id.
  std::int64_t put(const std::string& key, const ordered_json& entry, OnExisting on_existing,
                   const std::string& connection = "");
  void commit();  // throws std::runtime_error when the commit fails (the batch is then lost)

 private:
  bool done_ = false;
};

// Appends one exchange in a transaction of its own (the turn-end record); returns its id.
std::int64_t history_append(const std::string& key, const std::string& time, const std::string& user,
                            const std::string& assistant, const std::string& connection);

// Newest first; the visitor returns false to stop.
void history_newest_first(const std::function<bool(const HistoryRecord&)>& visit);
std::optional<HistoryRecord> history_find(const std::string& key);
bool history_erase(const std::string& key);  // whether a row was removed
std::int64_t history_count();
// The characters of both texts of the rows recorded after row `id` (0: of all rows).
std::int64_t history_chars_after(std::int64_t id);

// The best matches for the words of `query` (folded; each word also matches as a prefix, so
// "toplanti" finds "toplantıda", and with a final k, p or t softened, so "ışık" finds "ışığı"),
// best first, at most `limit`; `from_time`/`to_time` (ISO text,
// empty for none) bound the record time, both ends included.
std::vector<HistoryRecord> history_search(const std::string& query, const std::string& from_time,
                                          const std::string& to_time, std::size_t limit);

// Closes the connection (tests that remove the data folder; a later call opens it again).
void history_close();

}  // namespace ostrel
