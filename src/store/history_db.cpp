/*
 * Stores exchanges as rows of an SQLite file in the data folder and finds them again by key, by
 * order of insertion or by words. Records are written inside a HistoryTransaction, which holds the
 * one mutex and an SQLite write transaction, so a row and its full-text entry change together or
 * not at all. The reading functions take the same mutex and reach the file through db(), which
 * opens it on first use and again when the data folder changes. SQL runs through Statement, a
 * short-lived handle on a prepared statement that the connection caches by its text.
 */
#include "store/history_db.h"

#include <map>
#include <mutex>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sqlite3.h>

#include "platform/app_paths.h"
#include "platform/console.h"
#include "platform/json_file.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace ostrel {

namespace {

// Runs at every open, hence IF NOT EXISTS. AUTOINCREMENT never hands out an old id again, so id
// order is insertion order even after deletions. The index is contentless (content=''): it keeps
// no copy of the texts, so its rowid must equal exchanges.id for the join in history_search, and
// removing an entry needs the old texts again.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS exchanges(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  record_key TEXT NOT NULL UNIQUE,
  time TEXT NOT NULL,
  user TEXT NOT NULL,
  assistant TEXT NOT NULL,
  connection TEXT NOT NULL DEFAULT '',
  other_shape TEXT
);
CREATE INDEX IF NOT EXISTS exchanges_by_time ON exchanges(time);
CREATE VIRTUAL TABLE IF NOT EXISTS exchanges_text
  USING fts5(user, assistant, content='', tokenize='unicode61 remove_diacritics 0');
)sql";

// The order is fixed by Statement::record(), which reads the columns by position 0 to 6;
// history_search spells out the same list and must change with it.
constexpr const char* COLUMNS = "id, record_key, time, user, assistant, connection, other_shape";

// Guards the connection and its statement cache; SQLite does no locking of its own here because of
// SQLITE_OPEN_NOMUTEX. Recursive, so that a thread inside a HistoryTransaction can still call a
// reader such as history_find.
std::recursive_mutex history_mutex;

// sqlite3_errmsg describes the latest failed call on the connection, so this has to run before
// anything else uses the handle.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("history.sqlite3: " + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

sqlite3_stmt* prepared(sqlite3* db, const char* sql);

// A statement of the connection's cache, reset for its next use when this goes.
class Statement {
 public:
  // Two Statements with the same SQL text share one sqlite3_stmt, so they must not be alive at the
  // same time: the inner one would rebind and reset the outer one's rows.
  Statement(sqlite3* db, const char* sql) : db_(db), statement_(prepared(db, sql)) {}
  ~Statement() {
    // Without the reset, a query left before its last row would keep its read open in the cache;
    // clearing the bindings drops the texts SQLite copied for it.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int at, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string need not outlive
    // this call.
    sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int at, std::int64_t number) {
    sqlite3_bind_int64(statement_, at, number);
    return *this;
  }
  Statement& bind_null(int at) {
    sqlite3_bind_null(statement_, at);
    return *this;
  }
  // true: a row is ready; false: done.
  bool step() {
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step failed");
  }
  void run() {
    while (step()) {
    }
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) const {
    // The text is fetched before its byte count, because the fetch may convert the value and the
    // count must belong to the converted form. Using the count also keeps texts with a zero byte
    // whole.
    const unsigned char* text = sqlite3_column_text(statement_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

  HistoryRecord record() const {
    HistoryRecord record;
    record.id = integer(0);
    record.key = text(1);
    record.time = text(2);
    record.user = text(3);
    record.assistant = text(4);
    record.connection = text(5);
    // NULL and text differ in meaning here: no value tells entry() to rebuild the usual shape from
    // the three texts.
    if (!is_null(6)) record.other_shape = text(6);
    return record;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error(std::string("history.sqlite3: ") + message);
  }
}

// The single open connection with its cached statements; std::less<> lets the cache be searched by
// string_view without building a string.
struct Connection {
  sqlite3* db = nullptr;
  fs::path path;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;
  ~Connection() { close(); }
  void close() {
    // Statements are finalized first, since sqlite3_close_v2 keeps a connection alive for as long
    // as one of them remains.
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    statements.clear();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    path.clear();
  }
};
Connection connection;

// The cache belongs to the global connection, so `db` must be connection.db. The map copies the
// SQL text, which is why callers may pass the c_str() of a temporary string.
sqlite3_stmt* prepared(sqlite3* db, const char* sql) {
  auto found = connection.statements.find(std::string_view(sql));
  if (found != connection.statements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    fail(db, "cannot prepare");
  }
  connection.statements.emplace(sql, statement);
  return statement;
}

bool open_at(const fs::path& path, std::string& error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    error = db ? sqlite3_errmsg(db) : "cannot open";
    // sqlite3_open_v2 can return a handle even when it fails, and that handle must be closed too;
    // closing null does nothing.
    sqlite3_close_v2(db);
    return false;
  }
  // In milliseconds: a statement waits up to 15 s for a lock held by another connection before it
  // fails as busy.
  sqlite3_busy_timeout(db, 15000);
  try {
    // SQLite reads the file lazily, so a file that is no database usually shows itself here and
    // not in the open call.
    execute(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    execute(db, SCHEMA);
  } catch (const std::exception& e) {
    error = e.what();
    sqlite3_close_v2(db);
    return false;
  }
  connection.db = db;
  connection.path = path;
  return true;
}

// The connection for the current data folder. A file that is no database (a crash of the disk,
// a stray copy) is kept aside as "<name>.unreadable-<time>" and a new history begins.
sqlite3* db() {
  // The path is worked out on each call, so a changed data folder closes the old connection and
  // opens the new one. Callers hold history_mutex.
  const fs::path path = history_file();
  if (connection.db && connection.path == path) return connection.db;
  connection.close();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
  std::string error;
  if (open_at(path, error)) return connection.db;
  // Only damage moves the file aside. Other failures, such as a lock or missing rights, leave it
  // in place and end in the throw below.
  if (fs::exists(path, ec) &&
      (error.find("not a database") != std::string::npos || error.find("malformed") != std::string::npos)) {
    std::string stamp = iso_timestamp_now();
    // Windows allows no colon in a file name: 12:30:05 becomes 12-30-05.
    for (char& c : stamp) {
      if (c == ':') c = '-';
    }
    fs::path aside = path;
    aside.replace_filename(path.filename().string() + ".unreadable-" + stamp);
    fs::rename(path, aside, ec);
    // The write-ahead log and shared-memory files go by the database's name, so the new database
    // would otherwise meet those of the old one.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(path.string() + suffix), ec);
    console_line("[Memory] ⚠️ history.sqlite3 okunamadi; eski hali saklandi: " + aside.string());
    if (open_at(path, error)) return connection.db;
  }
  throw std::runtime_error("history.sqlite3: cannot open " + path.string() + ": " + error);
}

struct Columns {
  std::string time, user, assistant;
  std::optional<std::string> other_shape;
};

bool is_text_member(const ordered_json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string();
}

std::string text_member(const ordered_json& object, const char* name) {
  if (!object.is_object() || !is_text_member(object, name)) return {};
  return object.find(name)->get<std::string>();
}

// A record of the usual shape is kept as its three texts; any other entry as it was written too.
Columns columns_of(const std::string& key, const ordered_json& entry) {
  Columns columns;
  const ordered_json* value = nullptr;
  if (entry.is_object()) {
    if (auto found = entry.find("value"); found != entry.end()) value = &*found;
  }
  // Member count and order both matter, because usual_entry() can rebuild only user, assistant,
  // time in that order. With user, time, assistant the second step fails and the entry is kept as
  // JSON. The size check also keeps the iterator below within the object.
  bool usual = value && entry.size() == 1 && value->is_object() && value->size() == 3;
  if (usual) {
    auto it = value->begin();
    for (const char* name : {"user", "assistant", "time"}) {
      usual = usual && it.key() == name && it->is_string();
      ++it;
    }
  }
  if (value) {
    columns.user = text_member(*value, "user");
    columns.assistant = text_member(*value, "assistant");
    columns.time = text_member(*value, "time");
  }
  // Without a time of its own the record takes its key, so the time filter of history_search has
  // something to compare.
  if (columns.time.empty()) columns.time = key;
  // The three texts stay filled as far as they were found, so an entry of another shape can still
  // be searched.
  if (!usual) columns.other_shape = dump_json(entry, -1);
  return columns;
}

// A record of the usual shape: {"value": {"user", "assistant", "time"}}, in that order.
ordered_json usual_entry(const std::string& user, const std::string& assistant, const std::string& time) {
  ordered_json value = ordered_json::object();
  value["user"] = user;
  value["assistant"] = assistant;
  value["time"] = time;
  ordered_json entry = ordered_json::object();
  entry["value"] = std::move(value);
  return entry;
}

// Adds or removes one index entry. The 'delete' command of a contentless FTS5 table must receive
// exactly the texts that were indexed, so callers pass the stored ones, and both directions use
// the same folding. A change to fold_for_lookup would no longer match entries indexed before it.
void index_text(sqlite3* handle, std::int64_t id, const std::string& user, const std::string& assistant, bool remove) {
  Statement index(handle, remove ? "INSERT INTO exchanges_text(exchanges_text, rowid, user, assistant) "
                                   "VALUES('delete', ?1, ?2, ?3)"
                                 : "INSERT INTO exchanges_text(rowid, user, assistant) VALUES(?1, ?2, ?3)");
  index.bind(1, id).bind(2, fold_for_lookup(user)).bind(3, fold_for_lookup(assistant)).run();
}

std::int64_t insert_row(sqlite3* handle, const std::string& key, const Columns& columns,
                        const std::string& connection_id) {
  Statement insert(handle,
                   "INSERT INTO exchanges(record_key, time, user, assistant, connection, other_shape) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  insert.bind(1, key).bind(2, columns.time).bind(3, columns.user).bind(4, columns.assistant).bind(5, connection_id);
  if (columns.other_shape) {
    insert.bind(6, *columns.other_shape);
  } else {
    insert.bind_null(6);
  }
  insert.run();
  // Read before index_text, whose own insert can change the last rowid of the connection.
  const std::int64_t id = sqlite3_last_insert_rowid(handle);
  index_text(handle, id, columns.user, columns.assistant, false);
  return id;
}

std::optional<HistoryRecord> find_locked(sqlite3* handle, const std::string& key) {
  Statement find(handle, (std::string("SELECT ") + COLUMNS + " FROM exchanges WHERE record_key = ?1").c_str());
  find.bind(1, key);
  if (!find.step()) return std::nullopt;
  return find.record();
}

// The words of a query as an FTS5 expression: each folded word quoted, matched as a prefix,
// any of them; rows holding more of them rank higher.
std::string match_expression(const std::string& query) {
  const std::string folded = fold_for_lookup(query);
  std::string expression;
  std::string word;
  size_t words = 0;
  auto flush = [&] {
    // Sizes are in bytes, so a single non-ASCII letter passes while a single ASCII letter is
    // dropped; words after the sixteenth are ignored. The folded text "kitap ve su" gives
    // ("kitap"* OR "kitab"*) OR "ve"* OR "su"*.
    if (word.size() >= 2 && words < 16) {
      if (!expression.empty()) expression += " OR ";
      // A final k, p or t softens before a vowel ("ışık" -> "ışığı", "kitap" -> "kitabı",
      // "kilit" -> "kilidi"): the softened stem matches too.
      const char last = word.back();
      const char softened = last == 'k' ? 'g' : last == 'p' ? 'b' : last == 't' ? 'd' : 0;
      if (softened && word.size() >= 3) {
        expression += "(\"" + word + "\"* OR \"" + word.substr(0, word.size() - 1) + softened + "\"*)";
      } else {
        expression += "\"" + word + "\"*";
      }
      ++words;
    }
    word.clear();
  };
  for (char c : folded) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Everything but a-z, digits and non-ASCII bytes ends a word, so quotes and FTS5 operators
    // signs never reach the expression. Folding comes first because a capital ASCII letter would
    // split a word as well.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || byte >= 0x80) {
      word.push_back(c);
    } else {
      flush();
    }
  }
  // The last word has no separator after it.
  flush();
  return expression;
}

}  // namespace

fs::path history_file() { return data_dir() / "memory" / "history.sqlite3"; }

ordered_json HistoryRecord::entry() const {
  // Stored JSON that does not parse falls through to an entry built from the text columns.
  if (other_shape) {
    if (std::optional<ordered_json> parsed = parse_json_text(*other_shape)) return std::move(*parsed);
  }
  return usual_entry(user, assistant, time);
}

HistoryTransaction::HistoryTransaction() {
  history_mutex.lock();
  try {
    // IMMEDIATE takes the write lock at the start, so no other connection can write between put's
    // lookup and its update. A second transaction on the same thread passes the recursive mutex
    // but fails here, as SQLite does not nest BEGIN; history_append and history_erase therefore
    // cannot run inside an open HistoryTransaction.
    execute(db(), "BEGIN IMMEDIATE");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the mutex has to be released here.
    history_mutex.unlock();
    throw;
  }
}

HistoryTransaction::~HistoryTransaction() {
  // Leaving without commit(), by return or exception, undoes row and index together. The result is
  // ignored, since a destructor must not throw.
  if (!done_) sqlite3_exec(connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
  history_mutex.unlock();
}

// Inserts or replaces the record of `key` and returns its id. A replaced record keeps its id and
// so its place in the order: record 7 stays 7, however late the change.
std::int64_t HistoryTransaction::put(const std::string& key, const ordered_json& entry, OnExisting on_existing,
                                     const std::string& connection_id) {
  sqlite3* handle = db();
  std::optional<HistoryRecord> stored = find_locked(handle, key);
  if (stored && on_existing == OnExisting::keep) return stored->id;
  const Columns columns = columns_of(key, entry);
  if (!stored) return insert_row(handle, key, columns, connection_id);
  // The old index entry goes while its texts are still at hand in `stored`; the new one follows
  // the update.
  index_text(handle, stored->id, stored->user, stored->assistant, true);
  // An empty connection id leaves the stored one as it is.
  Statement update(handle,
                   "UPDATE exchanges SET time = ?2, user = ?3, assistant = ?4, other_shape = ?5, "
                   "connection = CASE WHEN ?6 = '' THEN connection ELSE ?6 END WHERE id = ?1");
  update.bind(1, stored->id)
      .bind(2, columns.time)
      .bind(3, columns.user)
      .bind(4, columns.assistant)
      .bind(6, connection_id);
  if (columns.other_shape) {
    update.bind(5, *columns.other_shape);
  } else {
    update.bind_null(5);
  }
  update.run();
  index_text(handle, stored->id, columns.user, columns.assistant, false);
  return stored->id;
}

void HistoryTransaction::commit() {
  if (done_) return;
  // On failure done_ stays false, so the destructor rolls back.
  if (sqlite3_exec(connection.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(connection.db, "commit failed");
  done_ = true;
}

std::int64_t history_append(const std::string& key, const std::string& time, const std::string& user,
                            const std::string& assistant, const std::string& connection_id) {
  HistoryTransaction transaction;
  // Appending under a key that exists rewrites that record and returns its old id.
  const std::int64_t id = transaction.put(key, usual_entry(user, assistant, time), OnExisting::replace, connection_id);
  transaction.commit();
  return id;
}

// `visit` runs with the mutex held and the query open. It may call other readers, but not this
// function again, which would reset the shared statement, nor history_close, which would finalize
// it.
void history_newest_first(const std::function<bool(const HistoryRecord&)>& visit) {
  std::lock_guard lock(history_mutex);
  Statement rows(db(), (std::string("SELECT ") + COLUMNS + " FROM exchanges ORDER BY id DESC").c_str());
  while (rows.step()) {
    if (!visit(rows.record())) break;
  }
}

std::optional<HistoryRecord> history_find(const std::string& key) {
  std::lock_guard lock(history_mutex);
  return find_locked(db(), key);
}

bool history_erase(const std::string& key) {
  HistoryTransaction transaction;
  sqlite3* handle = db();
  std::optional<HistoryRecord> stored = find_locked(handle, key);
  // Nothing was changed yet, so the rollback by the destructor is harmless.
  if (!stored) return false;
  index_text(handle, stored->id, stored->user, stored->assistant, true);
  Statement erase(handle, "DELETE FROM exchanges WHERE id = ?1");
  erase.bind(1, stored->id).run();
  transaction.commit();
  return true;
}

std::int64_t history_count() {
  std::lock_guard lock(history_mutex);
  Statement count(db(), "SELECT COUNT(*) FROM exchanges");
  return count.step() ? count.integer(0) : 0;
}

std::int64_t history_chars_after(std::int64_t id) {
  std::lock_guard lock(history_mutex);
  // length() counts characters, not bytes: "abc" and "de" add 5. COALESCE turns the NULL sum of no
  // rows into 0.
  Statement sum(db(), "SELECT COALESCE(SUM(length(user) + length(assistant)), 0) FROM exchanges WHERE id > ?1");
  sum.bind(1, id);
  return sum.step() ? sum.integer(0) : 0;
}

std::vector<HistoryRecord> history_search(const std::string& query, const std::string& from_time,
                                          const std::string& to_time, std::size_t limit) {
  std::vector<HistoryRecord> found;
  const std::string expression = match_expression(query);
  // A query without a usable word finds nothing, and the database is not opened for it.
  if (expression.empty() || limit == 0) return found;
  std::lock_guard lock(history_mutex);
  // Times compare as text, so the bounds must be written like the stored times; a `to_time` that
  // is only the beginning of a stored time sorts before it and excludes that row. Both filters
  // apply before LIMIT, and the best match has the lowest rank, so it comes first.
  Statement search(db(),
                   (std::string("SELECT e.id, e.record_key, e.time, e.user, e.assistant, e.connection, "
                                "e.other_shape FROM exchanges_text JOIN exchanges e ON e.id = exchanges_text.rowid "
                                "WHERE exchanges_text MATCH ?1 AND (?2 = '' OR e.time >= ?2) "
                                "AND (?3 = '' OR e.time <= ?3) ORDER BY exchanges_text.rank LIMIT ?4"))
                       .c_str());
  search.bind(1, expression).bind(2, from_time).bind(3, to_time).bind(4, static_cast<std::int64_t>(limit));
  while (search.step()) found.push_back(search.record());
  return found;
}

void history_close() {
  std::lock_guard lock(history_mutex);
  // Not final: the next call that needs the database opens it again through db().
  connection.close();
}

}  // namespace ostrel
