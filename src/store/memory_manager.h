#pragma once
// The long-term memory document in memory/memory.json of the data folder: facts, a record of
// every finished exchange, WhatsApp contacts. Reads never fail outward; write failures throw.
// Updates are serialised (a process-wide lock and an advisory file lock), so concurrent updates
// from the session thread and tool workers never lose one another. Any thread.
#include <filesystem>
#include <functional>
#include <string>
#include <nlohmann/json.hpp>

namespace ostrel {

using ordered_json = nlohmann::ordered_json;

std::filesystem::path memory_file();         // data_dir() / "memory" / "memory.json"
std::filesystem::path legacy_memory_file();  // app_dir() / "memory" / "memory.json"

ordered_json load_memory();                       // the document, or an empty object
void update_memory(const ordered_json& partial);  // deep merge, then write
// The same serialised cycle for an update that depends on what is stored: `make_partial` gets
// the current document (while the locks are held; it must not call back into this store) and
// returns the partial to merge; an empty object writes nothing.
void update_memory_with(const std::function<ordered_json(const ordered_json& document)>& make_partial);
// `removed` (when given) tells whether an entry was removed, whatever the text says.
std::string delete_memory(const std::string& category = "", const std::string& key = "",
                          const std::string& match_text = "", bool* removed = nullptr);
std::string format_memory_for_prompt(const ordered_json& document);
// format_memory_for_prompt of the stored document, without copying it when this process
// already holds what the file contains (the block of every connection's setup).
std::string memory_block_for_prompt();

}  // namespace ostrel
