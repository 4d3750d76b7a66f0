#pragma once
// The long-term memory: facts, WhatsApp contacts and the newest conversation records in
// memory/memory.json of the data folder, and every finished exchange in the history beside it
// (memory/history.sqlite3, see history_db.h). The file keeps as many of the newest records as
// the system instruction can show, plus a margin; older ones live in the history alone, and
// readers that list records (the prompt block, delete_memory) see both as one history, newest
// first. A record is appended to the history at once; the file is rewritten when a fact or
// contact changes, or when the records kept in it lag too far behind the history.
// A file holding more records than that (an older release kept every exchange in it, up to
// any size) is read as a stream and its records move into the history in order; the file is
// rewritten only after the history has committed them. No write makes the file larger than
// its reader accepts: a save that would is refused with an error, the file left as it was.
// Reads never fail outward; write failures throw. Updates are serialised (a process-wide lock
// and an advisory file lock), so concurrent updates from the session thread, tool workers and
// other processes never lose one another. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "store/history_db.h"

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path memory_file();         // data_dir() / "memory" / "memory.json"
std::filesystem::path legacy_memory_file();  // app_dir() / "memory" / "memory.json"

// The document as the file holds it when written now: facts, contacts, and under
// `conversations` the newest records (oldest first), or an empty object.
ordered_json load_memory();
// Deep merge, then write. Members of `conversations` go to the history (merged into a record
// of the same key), the rest to the file.
void update_memory(const ordered_json& partial);
// The same serialised cycle for an update that depends on what is stored: `make_partial` gets
// the current document (while the locks are held; it must not call back into this store) and
// returns the partial to merge; an empty object writes nothing.
void update_memory_with(const std::function<ordered_json(const ordered_json& document)>& make_partial);
// `removed` (when given) tells whether an entry was removed, whatever the text says.
std::string delete_memory(const std::string& category = "", const std::string& key = "",
                          const std::string& match_text = "", bool* removed = nullptr);
std::string format_memory_for_prompt(const ordered_json& document);
// format_memory_for_prompt of the stored memory: the file's facts and contacts, and the newest
// records of the history (the block of every connection's setup).
std::string memory_block_for_prompt();

// One finished exchange, recorded at the turn's end under its time (the key in `conversations`).
struct ConversationRecord {
  std::string time;  // iso_timestamp of the turn's end
  std::string user;
  std::string assistant;
  std::string connection_id;  // which connection it was said on; may be empty
};
// Appends the record to the history (one small transaction); the file is not rewritten unless
// the records it keeps lag too far behind. Throws on failure.
void record_conversation(const ConversationRecord& record);

// The recorded exchanges that best match the words of `query` (see history_search), best
// first, at most `limit`, within the record times `from_time`..`to_time` (ISO text, either
// empty for no bound). Reads only; a file of an older release is moved into the history first.
std::vector<HistoryRecord> search_conversations(const std::string& query, const std::string& from_time,
                                                const std::string& to_time, std::size_t limit);

// Where the store reports a long move of old records (at the first start after an upgrade), one
// line at a time, besides the console; empty for none. Called on whichever thread reads the
// memory, while the store's locks are held: it must not call back into this store.
void set_memory_progress_listener(std::function<void(const std::string& line)> listener);

}  // namespace ostrel
