/*
 * Keeps an audit log and an inbox in one SQLite connection and answers queries as JSON. Each
 * public operation enters the lock, takes its prepared statement from a cache keyed by SQL text,
 * binds values, steps through the rows and copies them out before the lock is let go. A
 * NoticeStatement is a short-lived borrower: the database object owns the prepared statements and
 * finalizes them before it closes the connection. SQLite failures after opening become
 * CommandError, while opening itself reports std::runtime_error.
 */
#include "stores/notice_db.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>

#include "app/args.h"
#include "stores/encoding.h"
#include "stores/file_io.h"

namespace tarvolen {

namespace {

// Runs on each open, so every CREATE is conditional and existing tables are left as they are. In
// WAL mode, synchronous = NORMAL can lose the latest commits on a power cut but does not corrupt
// the file. The UNIQUE notice_id in the inbox is what the insert there relies on to skip
// duplicates.
constexpr const char* kSchema = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS notice_audit (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  notice_id TEXT NOT NULL,
  type TEXT NOT NULL,
  tier TEXT NOT NULL,
  source TEXT NOT NULL,
  decision TEXT NOT NULL,
  reason TEXT,
  delivered_to TEXT NOT NULL DEFAULT '[]',
  timestamp INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_timestamp ON notice_audit (timestamp);
CREATE INDEX IF NOT EXISTS idx_audit_type ON notice_audit (type, timestamp);
CREATE TABLE IF NOT EXISTS notice_inbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  notice_id TEXT UNIQUE NOT NULL,
  notice_json TEXT NOT NULL,
  tier TEXT NOT NULL,
  queued_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_inbox_expires ON notice_inbox (expires_at);
)SQL";

// The order matters: audit_query reads these columns by index, 0 for id up to 8 for timestamp.
constexpr const char* kAuditColumns =
    "SELECT id, notice_id, type, tier, source, decision, reason, delivered_to, timestamp "
    "FROM notice_audit ";

// Reads the stored recipient list leniently: text that is not JSON, is not an array or holds a
// non-string gives an empty list, so one bad row does not fail the whole query. The false argument
// makes parse return a discarded value instead of throwing.
json delivered_list(const std::string& text) {
  json v = json::parse(text, nullptr, false);
  if (!v.is_array()) return json::array();
  for (const auto& item : v)
    if (!item.is_string()) return json::array();
  return v;
}

}  // namespace

// One run of a cached prepared statement; values only ever reach it as numbered
// parameters. Leaves the statement reset and unbound for the next run.
class NoticeStatement {
 public:
  // `prefix` starts every error text of this statement ("audit insert failed: ", or empty).
  NoticeStatement(sqlite3* db, sqlite3_stmt* s, std::string prefix)
      : db_(db), s_(s), prefix_(std::move(prefix)) {}
  // The cached statement outlives this object. Reset ends its run and allows new binds; as it
  // keeps the old values, they are cleared separately.
  ~NoticeStatement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  NoticeStatement(const NoticeStatement&) = delete;
  NoticeStatement& operator=(const NoticeStatement&) = delete;

  void bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
    // call. Parameters count from 1, result columns from 0.
    check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, int64_t v) { check(sqlite3_bind_int64(s_, i, v)); }
  void bind(int i, const std::optional<std::string>& v) {
    if (v)
      bind(i, *v);
    else
      check(sqlite3_bind_null(s_, i));
  }

  // True while a row is ready.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Does not return, so no value is needed after it. The message is read from the connection
    // before unwinding resets the statement.
    fail();
  }
  // For statements whose rows do not matter: steps until done, so that the change is complete, or
  // throws.
  void run() {
    while (step()) {
    }
  }

  int64_t integer(int col) {
    expect(col, SQLITE_INTEGER);
    return sqlite3_column_int64(s_, col);
  }
  std::string text(int col) {
    expect(col, SQLITE_TEXT);
    // The type was checked first because sqlite3_column_text would convert a number silently. The
    // byte count is asked for after the text, so it fits that form and keeps embedded zero bytes.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, col));
    std::string out(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s_, col)));
    // SQLite does not verify the encoding of stored text, and serializing JSON that holds
    // malformed UTF-8 would throw later, far from the column at fault.
    if (!is_valid_utf8(out))
      throw CommandError(prefix_ + "invalid UTF-8 in column " + std::to_string(col) + " (" +
                         sqlite3_column_name(s_, col) + ")");
    return out;
  }
  // Used for the nullable reason column; a value that is neither NULL nor TEXT still throws
  // through text().
  json text_or_null(int col) {
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return nullptr;
    return text(col);
  }

 private:
  static const char* type_name(int t) {
    switch (t) {
      case SQLITE_INTEGER:
        return "INTEGER";
      case SQLITE_FLOAT:
        return "REAL";
      case SQLITE_TEXT:
        return "TEXT";
      case SQLITE_BLOB:
        return "BLOB";
      default:
        return "NULL";
    }
  }
  // A declared column type is only an affinity in SQLite, so a TEXT column can still hold a BLOB;
  // the stored value's own type is what is compared.
  void expect(int col, int type) {
    int t = sqlite3_column_type(s_, col);
    if (t != type)
      throw CommandError(prefix_ + "invalid column type " + type_name(t) + " at index " +
                         std::to_string(col) + " (" + sqlite3_column_name(s_, col) + "), expected " +
                         type_name(type));
  }
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw CommandError(prefix_ + sqlite3_errmsg(db_)); }

  sqlite3* db_;
  sqlite3_stmt* s_;
  std::string prefix_;
};

std::shared_ptr<NoticeDb> NoticeDb::open(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (int err = make_private_dirs(parent))
    throw std::runtime_error("Failed to create notice DB dir: " + errno_text(err));
  sqlite3* db = nullptr;
  // NOMUTEX leaves the connection without a mutex of its own, so the calls on it depend on lock_
  // to keep threads apart.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Waits up to 5000 ms for another connection's lock before reporting busy. Set before the schema
  // runs, so that step waits too.
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it carries the message and must
    // still be closed. Closing a null one does nothing.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    throw std::runtime_error("Failed to open notice DB: " + msg);
  }
  char* err = nullptr;
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before the free and the close, which end the life of both possible sources.
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    sqlite3_close(db);
    throw std::runtime_error("Failed to init notice DB schema: " + msg);
  }
  return std::shared_ptr<NoticeDb>(new NoticeDb(db));
}

NoticeDb::~NoticeDb() {
  // Finalized before the close, since the prepared statements belong to this connection.
  for (auto& [_, s] : statements_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

// Call with the lock held: it changes the cache, and two live results for the same SQL would share
// one sqlite3_stmt and its bindings. The prefix is not part of the key, so it applies to this use
// only.
NoticeStatement NoticeDb::statement(const std::string& sql, const std::string& prefix) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                           nullptr) != SQLITE_OK)
      throw CommandError(prefix + sqlite3_errmsg(db_));
    // Reached only after a successful prepare, so a failed one is tried afresh next time.
    it = statements_.emplace(sql, s).first;
  }
  return NoticeStatement(db_, it->second, prefix);
}

// The one way into the connection after opening. The callable's result passes through, and its
// statement is a local, so it is reset before the lock is released. The second callback supplies
// the error for a poisoned lock.
template <class Fn>
decltype(auto) NoticeDb::locked(Fn&& fn) {
  return lock_.run<CommandError>(std::forward<Fn>(fn), [] { throw CommandError(kPoisonedLockText); });
}

void NoticeDb::audit_insert(const AuditInsert& e) {
  // Encoded before the lock is taken, which is then held for the statement alone. No recipients
  // gives "[]".
  const std::string delivered = json(e.delivered_to).dump();
  locked([&] {
    NoticeStatement s = statement(
        "INSERT INTO notice_audit (notice_id, type, tier, source, decision, reason, delivered_to, "
        "timestamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        "audit insert failed: ");
    s.bind(1, e.notice_id);
    s.bind(2, e.type);
    s.bind(3, e.tier);
    s.bind(4, e.source);
    s.bind(5, e.decision);
    s.bind(6, e.reason);
    s.bind(7, delivered);
    s.bind(8, e.timestamp);
    s.run();
  });
}

// Both ends of the time range are inclusive, newest rows first; no match gives an empty array.
json NoticeDb::audit_query(int64_t since, int64_t until, const std::optional<std::string>& type,
                           int64_t limit) {
  return locked([&] {
    // Two fixed statements; the limit is the last parameter of each. SQLite reads a
    // negative limit as no limit.
    std::string sql =
        std::string(kAuditColumns) + "WHERE timestamp >= ?1 AND timestamp <= ?2 " +
        (type ? "AND type = ?3 ORDER BY timestamp DESC LIMIT ?4" : "ORDER BY timestamp DESC LIMIT ?3");
    NoticeStatement s = statement(sql, "");
    s.bind(1, since);
    s.bind(2, until);
    if (type) {
      s.bind(3, *type);
      s.bind(4, limit);
    } else {
      s.bind(3, limit);
    }
    json rows = json::array();
    while (s.step()) {
      rows.push_back({{"id", s.integer(0)},
                      {"notice_id", s.text(1)},
                      {"type", s.text(2)},
                      {"tier", s.text(3)},
                      {"source", s.text(4)},
                      {"decision", s.text(5)},
                      {"reason", s.text_or_null(6)},
                      {"delivered_to", delivered_list(s.text(7))},
                      {"timestamp", s.integer(8)}});
    }
    return rows;
  });
}

// Answers [decision, count] pairs rather than an object, in no promised order; a decision without
// rows in the range is absent.
json NoticeDb::audit_aggregate(int64_t since, int64_t until) {
  return locked([&] {
    NoticeStatement s = statement(
        "SELECT decision, COUNT(*) FROM notice_audit WHERE timestamp >= ?1 AND timestamp <= ?2 "
        "GROUP BY decision",
        "");
    s.bind(1, since);
    s.bind(2, until);
    json pairs = json::array();
    while (s.step()) pairs.push_back(json::array({s.text(0), s.integer(1)}));
    return pairs;
  });
}

// A notice_id already in the inbox is ignored without an error: the first row stays, with its
// text, times and delivered flag.
void NoticeDb::inbox_insert(const InboxInsert& e) {
  locked([&] {
    NoticeStatement s = statement(
        "INSERT OR IGNORE INTO notice_inbox (notice_id, notice_json, tier, queued_at, expires_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        "inbox insert failed: ");
    s.bind(1, e.notice_id);
    s.bind(2, e.notice_json);
    s.bind(3, e.tier);
    s.bind(4, e.queued_at);
    s.bind(5, e.expires_at);
    s.run();
  });
}

// Oldest first, and the exact opposite of the cleanup condition: with now = 100, a row expiring at
// 100 is left out here and deletable there, while an undelivered one expiring at 101 is listed and
// kept.
json NoticeDb::inbox_pending(int64_t now) {
  return locked([&] {
    NoticeStatement s = statement(
        "SELECT id, notice_id, notice_json, tier, queued_at, expires_at, delivered FROM notice_inbox "
        "WHERE delivered = 0 AND expires_at > ?1 ORDER BY queued_at ASC",
        "");
    s.bind(1, now);
    json rows = json::array();
    while (s.step()) {
      rows.push_back({{"id", s.integer(0)},
                      {"notice_id", s.text(1)},
                      {"notice_json", s.text(2)},
                      {"tier", s.text(3)},
                      {"queued_at", s.integer(4)},
                      {"expires_at", s.integer(5)},
                      {"delivered", s.integer(6) != 0}});
    }
    return rows;
  });
}

// An unknown notice_id matches no row and is not an error; repeating the call changes nothing
// further.
void NoticeDb::inbox_mark_delivered(const std::string& notice_id) {
  locked([&] {
    NoticeStatement s = statement("UPDATE notice_inbox SET delivered = 1 WHERE notice_id = ?1",
                                  "inbox mark delivered failed: ");
    s.bind(1, notice_id);
    s.run();
  });
}

int64_t NoticeDb::inbox_cleanup(int64_t now) {
  return locked([&] {
    NoticeStatement s = statement("DELETE FROM notice_inbox WHERE expires_at <= ?1 OR delivered = 1",
                                  "inbox cleanup failed: ");
    s.bind(1, now);
    s.run();
    // Read under the same lock, before another statement on this connection can replace the count.
    return static_cast<int64_t>(sqlite3_changes64(db_));
  });
}

}  // namespace tarvolen
