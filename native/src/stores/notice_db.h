// The notice database: the notice pipeline's audit log and its inbox of put-off notices,
// one SQLite file behind one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/payload.h"
#include "stores/poison_lock.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarvolen {

class NoticeStatement;

struct AuditInsert {
  std::string notice_id;
  std::string type;
  std::string tier;
  std::string source;
  std::string decision;
  std::optional<std::string> reason;
  std::vector<std::string> delivered_to;
  int64_t timestamp = 0;
};

struct InboxInsert {
  std::string notice_id;
  std::string notice_json;
  std::string tier;
  int64_t queued_at = 0;
  int64_t expires_at = 0;
};

class NoticeDb {
 public:
  // Creates the file's directory, opens or creates the file and prepares its schema.
  // Throws std::runtime_error with the text of the step that failed.
  static std::shared_ptr<NoticeDb> open(const std::string& path);
  ~NoticeDb();
  NoticeDb(const NoticeDb&) = delete;
  NoticeDb& operator=(const NoticeDb&) = delete;

  // Each is one statement under the lock; failures throw CommandError with the answer text.
  void audit_insert(const AuditInsert& entry);
  json audit_query(int64_t since, int64_t until, const std::optional<std::string>& type, int64_t limit);
  json audit_aggregate(int64_t since, int64_t until);
  void inbox_insert(const InboxInsert& entry);
  json inbox_pending(int64_t now);
  void inbox_mark_delivered(const std::string& notice_id);
  int64_t inbox_cleanup(int64_t now);

 private:
  explicit NoticeDb(sqlite3* db) : db_(db) {}
  template <class Fn>
  decltype(auto) locked(Fn&& fn);
  // The prepared form of `sql`, made once and kept for the connection's life.
  NoticeStatement statement(const std::string& sql, const std::string& error_prefix);

  PoisonLock lock_;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

}  // namespace tarvolen
