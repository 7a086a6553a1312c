// The notice database through the real dispatcher, on a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "stores_harness.h"

using namespace stores_test;

namespace {

// Sends the notice commands through a Core's dispatcher and checks both the answers and the SQLite
// file behind them. Unlike a fixture that starts on construction, this one leaves start() to the
// tests: they can prepare a damaged data directory first, or call it again to act as a second run
// on the same file. Rows normally go in through audit and queue, which require success, while
// side_sql puts in values of other shapes directly. Row order is part of what is checked, and ids
// keeps it.
class NoticeCommands : public StoreHarness {
 protected:
  fs::path db_file() const { return data_dir() / "notice.sqlite"; }

  // Inserts one audit row with fixed defaults for tier, source and delivered_to. It expects
  // success, so tests of refused entries call the command directly.
  void audit(const std::string& id, const std::string& type, const std::string& decision, int64_t ts,
             json extra = json::object()) {
    json entry = {{"notice_id", id},  {"type", type},         {"tier", "L2"},
                  {"source", "core"}, {"decision", decision}, {"delivered_to", json::array()},
                  {"timestamp", ts}};
    // Keys in extra replace the defaults and new ones are added: a given delivered_to takes the
    // place of the empty list, and reason exists only when passed.
    entry.update(extra);
    EXPECT_EQ(ok("notice_audit_insert", {{"entry", entry}}), nullptr);
  }
  // Expects null even for a notice id that is already queued, since the command does not report a
  // duplicate as an error.
  void queue(const std::string& id, int64_t queued, int64_t expires, const std::string& text = "{}") {
    EXPECT_EQ(ok("notice_inbox_insert", {{"entry",
                                          {{"notice_id", id},
                                           {"notice_json", text},
                                           {"tier", "L1"},
                                           {"queued_at", queued},
                                           {"expires_at", expires}}}}),
              nullptr);
  }
  static std::vector<std::string> ids(const json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["notice_id"]);
    return out;
  }
  // Runs SQL on the file from a second connection, as another process would.
  void side_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    // Opening would create a missing file, but the tables come from the Core, so start() has to
    // run first.
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &db), SQLITE_OK);
    // Waits up to 5 seconds for a lock held by the Core's connection; without it a busy database
    // would fail at once.
    sqlite3_busy_timeout(db, 5000);
    char* e = nullptr;
    // The message stays null on success, and a null char pointer must not be streamed, hence the
    // empty text.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e ? e : "");
    // SQLite allocated the message, so its own function has to free it. Passing null does nothing.
    sqlite3_free(e);
    sqlite3_close(db);
  }
};

TEST_F(NoticeCommands, AuditRowsAreQueriedByRangeTypeAndLimit) {
  EXPECT_EQ(start(), "");
  // The four rows cover a reason that is given, left out and null, and delivered_to both filled
  // and empty.
  audit("n1", "task_done", "allow", 100, {{"delivered_to", {"toast", "system"}}, {"reason", "focused"}});
  audit("n2", "update_available", "drop", 200);
  audit("n3", "task_done", "queue_inbox", 300, {{"reason", nullptr}});
  audit("n4", "task_done", "allow", 400);

  const json rows = ok("notice_audit_query", {{"since", 100}, {"until", 300}});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"n3", "n2", "n1"}));  // bounds inclusive, newest first
  // The whole row is compared, so an added or renamed field fails as well. Its id is 1 because it
  // was inserted first.
  EXPECT_EQ(rows[2], (json{{"id", 1},
                           {"notice_id", "n1"},
                           {"type", "task_done"},
                           {"tier", "L2"},
                           {"source", "core"},
                           {"decision", "allow"},
                           {"reason", "focused"},
                           {"delivered_to", {"toast", "system"}},
                           {"timestamp", 100}}));
  EXPECT_EQ(rows[0]["reason"], nullptr);
  EXPECT_EQ(rows[1]["reason"], nullptr);  // left out of the entry
  EXPECT_EQ(rows[1]["delivered_to"], json::array());

  // Null for noticeType or limit means the same as leaving it out. A limit of 0 gives no rows and
  // -1 does not cut these four. The text with quotes is matched as a plain type name and finds
  // nothing; as part of the SQL it would have let every row through.
  struct Case {
    json args;
    std::vector<std::string> want;
  } cases[] = {
      {{{"since", 0}, {"until", 1000}, {"noticeType", "task_done"}}, {"n4", "n3", "n1"}},
      {{{"since", 0}, {"until", 1000}, {"noticeType", "task_done"}, {"limit", 2}}, {"n4", "n3"}},
      {{{"since", 0}, {"until", 1000}, {"noticeType", "x' OR '1'='1"}}, {}},
      {{{"since", 0}, {"until", 1000}, {"noticeType", nullptr}, {"limit", nullptr}},
       {"n4", "n3", "n2", "n1"}},
      {{{"since", 0}, {"until", 1000}, {"limit", 0}}, {}},
      {{{"since", 0}, {"until", 1000}, {"limit", -1}}, {"n4", "n3", "n2", "n1"}},
      {{{"since", 300}, {"until", 200}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(ok("notice_audit_query", c.args)), c.want) << c.args.dump();

  // The answer is a list of pairs of decision and count. Collecting them in a map leaves their
  // order open.
  std::map<std::string, int64_t> counts;
  for (const auto& pair : ok("notice_audit_aggregate", {{"since", 100}, {"until", 400}}))
    counts[pair.at(0).get<std::string>()] = pair.at(1).get<int64_t>();
  // Both bounds count here too: "allow" reaches 2 only with n1 at 100 and n4 at 400.
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"allow", 2}, {"drop", 1}, {"queue_inbox", 1}}));
  // A range without rows gives an empty list, not null.
  EXPECT_EQ(ok("notice_audit_aggregate", {{"since", 500}, {"until", 600}}), json::array());
}

TEST_F(NoticeCommands, WithoutLimitAtMostTheNewestHundred) {
  start();
  // The timestamps are 0 to 104. The newest hundred are 104 down to 5, so the five oldest rows
  // drop out.
  for (int i = 0; i < 105; ++i) audit("n" + std::to_string(i), "t", "allow", i);
  const json rows = ok("notice_audit_query", {{"since", 0}, {"until", 1000}});
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front()["timestamp"], 104);
  EXPECT_EQ(rows.back()["timestamp"], 5);
}

TEST_F(NoticeCommands, InboxRowsWaitExpireAndGetCleanedUp) {
  start();
  // Cleaning an empty inbox is no error and removes 0 rows.
  EXPECT_EQ(ok("notice_inbox_cleanup", {{"now", 1000}}), 0);
  // Inserted first but queued later than "early", so that insertion order and queue order differ.
  // The accented text checks that the stored JSON comes back unchanged.
  queue("late", 20, 5000, R"({"title":"späť"})");
  queue("early", 10, 5000);
  queue("expiring", 30, 1000);
  queue("early", 99, 9999, "second text");  // ignored: the first row stays as it was

  // At 999 the row that expires at 1000 is still pending; at 1000 it no longer is. Rows come in
  // order of queued_at: 10, 20, 30.
  json pending = ok("notice_inbox_pending", {{"now", 999}});
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"early", "late", "expiring"}));
  // The id is 2 because "early" went in second, and the text and times are those of its first
  // insert, not of the ignored duplicate.
  EXPECT_EQ(pending[0], (json{{"id", 2},
                              {"notice_id", "early"},
                              {"notice_json", "{}"},
                              {"tier", "L1"},
                              {"queued_at", 10},
                              {"expires_at", 5000},
                              {"delivered", false}}));
  EXPECT_EQ(pending[1]["notice_json"], R"({"title":"späť"})");
  EXPECT_EQ(ids(ok("notice_inbox_pending", {{"now", 1000}})), (std::vector<std::string>{"early", "late"}));

  // Marking an unknown notice is accepted without an error.
  EXPECT_EQ(ok("notice_inbox_mark_delivered", {{"noticeId", "nobody"}}), nullptr);
  EXPECT_EQ(ok("notice_inbox_mark_delivered", {{"noticeId", "late"}}), nullptr);
  // With now at 0 nothing has expired, so only the delivered mark can keep a row out.
  EXPECT_EQ(ids(ok("notice_inbox_pending", {{"now", 0}})), (std::vector<std::string>{"early", "expiring"}));

  EXPECT_EQ(ok("notice_inbox_cleanup", {{"now", 1000}}), 2);  // delivered, and expiring at exactly now
  EXPECT_EQ(ids(ok("notice_inbox_pending", {{"now", 0}})), (std::vector<std::string>{"early"}));
  queue("expiring", 40, 8000);  // its old row is gone, so it can be queued anew
  EXPECT_EQ(ids(ok("notice_inbox_pending", {{"now", 0}})), (std::vector<std::string>{"early", "expiring"}));
}

TEST_F(NoticeCommands, ASecondRunKeepsEveryRowInAWalFile) {
  start();
  audit("n1", "t", "allow", 1);
  queue("q1", 1, 100);
  // start() destroys the first Core before it builds the next, so this is a real reopening of the
  // file. The empty log shows that an existing schema is accepted without complaint.
  EXPECT_EQ(start(), "");
  audit("n2", "t", "allow", 2);
  EXPECT_EQ(ids(ok("notice_audit_query", {{"since", 0}, {"until", 10}})),
            (std::vector<std::string>{"n2", "n1"}));
  EXPECT_EQ(ids(ok("notice_inbox_pending", {{"now", 0}})), (std::vector<std::string>{"q1"}));

  sqlite3* db = nullptr;
  // Opened read-only, so the check cannot create the file or change its journal mode.
  ASSERT_EQ(sqlite3_open_v2(db_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Joins the first column of every row, each followed by ";", so that one string shows values,
  // count and order together.
  auto scalar = [&](const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    std::string out;
    while (sqlite3_step(s) == SQLITE_ROW)
      out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + ";";
    sqlite3_finalize(s);
    return out;
  };
  // WAL mode is recorded in the database file, so a new connection sees it too.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal;");
  // The name pattern leaves out the indexes that SQLite makes itself for unique columns, whose
  // names begin with sqlite_.
  EXPECT_EQ(scalar("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            "idx_audit_timestamp;idx_audit_type;idx_inbox_expires;");
  sqlite3_close(db);
}

TEST_F(NoticeCommands, StoredValuesOfTheWrongShape) {
  start();
  // Three forms that are no list of strings: text that is not JSON, a list with a number in it,
  // and an object. Each reads as an empty list; from [1, "x"] not even the valid "x" is kept.
  side_sql(
      "INSERT INTO notice_audit (notice_id, type, tier, source, decision, delivered_to, timestamp) VALUES "
      "('a', 't', 'L1', 's', 'allow', 'not json', 1), ('b', 't', 'L1', 's', 'allow', '[1, \"x\"]', 2), "
      "('c', 't', 'L1', 's', 'allow', '{\"x\":1}', 3)");
  for (const auto& row : ok("notice_audit_query", {{"since", 0}, {"until", 10}}))
    EXPECT_EQ(row["delivered_to"], json::array()) << row.dump();

  // A value that cannot be read as its column's type fails the whole call.
  side_sql(
      "INSERT INTO notice_inbox (notice_id, notice_json, tier, queued_at, expires_at) VALUES "
      "('ok', '{}', 'L1', 1, 100), ('bad', X'00ff', 'L1', 2, 100)");
  // The first row is fine, but it is not returned on its own: one unreadable row turns the entire
  // answer into an error. SQLite keeps X'00ff' as a BLOB even in a text column.
  const std::string e = err("notice_inbox_pending", {{"now", 0}});
  EXPECT_NE(e.find("BLOB"), std::string::npos) << e;
}

TEST_F(NoticeCommands, ArgumentsAreCheckedBeforeTheDatabase) {
  start();
  const json good = {{"notice_id", "n"}, {"type", "t"},         {"tier", "L1"},
                     {"source", "s"},    {"decision", "allow"}, {"delivered_to", json::array()},
                     {"timestamp", 1}};
  // Each bad entry is a copy of the good one with a single change, so the error can only come from
  // that change.
  json missing = good;
  missing.erase("timestamp");
  json wrong = good;
  wrong["delivered_to"] = "toast";
  EXPECT_EQ(err("notice_audit_insert", {{"entry", missing}}),
            "invalid args `entry` for command `notice_audit_insert`: missing field `timestamp`");
  EXPECT_EQ(err("notice_audit_insert", {{"entry", wrong}}),
            "invalid args `entry` for command `notice_audit_insert`: invalid type: string \"toast\", "
            "expected a sequence");
  EXPECT_EQ(err("notice_inbox_pending", {{"now", 1.5}}),
            "invalid args `now` for command `notice_inbox_pending`: invalid type: floating point `1.5`, "
            "expected i64");
  // An argument missing from the call is worded differently from a field missing inside an entry,
  // as in the first check.
  EXPECT_EQ(err("notice_inbox_mark_delivered", json::object()),
            "invalid args `noticeId` for command `notice_inbox_mark_delivered`: command "
            "notice_inbox_mark_delivered "
            "missing required key noticeId");
  // None of the refused inserts left a row.
  EXPECT_EQ(ok("notice_audit_query", {{"since", 0}, {"until", 10}}), json::array());
}

TEST_F(NoticeCommands, WhenOpeningFailsEveryCommandSaysSo) {
  struct Case {
    const char* what;
    // Runs after the old data has been removed and before the Core starts, so the obstacle is in
    // place when the setup step looks for the database.
    std::function<void()> prepare;
    const char* cause;  // beginning of the text inside the line
  } cases[] = {
      {"directory cannot be made", [this] { write_file(home_ / "Library", "a file"); },
       "Failed to create notice DB dir: "},
      {"file cannot be opened", [this] { fs::create_directories(db_file() / "x"); },
       "Failed to open notice DB: "},
      {"file is not a database",
       [this] {
         // SQLite does not read the header when it opens a file. Opening this one therefore
         // succeeds, and the failure appears at the first statement, in the schema step.
         fs::create_directories(data_dir());
         write_file(db_file(), std::string(4096, 'x'));
       },
       "Failed to init notice DB schema: file is not a database"},
  };
  // Both entries are valid. Arguments are checked before the database, so a faulty one would bring
  // its own error and hide the one tested here.
  const json entry_a = {{"notice_id", "n"}, {"type", "t"},         {"tier", "L1"},
                        {"source", "s"},    {"decision", "allow"}, {"delivered_to", json::array()},
                        {"timestamp", 1}};
  const json entry_i = {
      {"notice_id", "n"}, {"notice_json", "{}"}, {"tier", "L1"}, {"queued_at", 1}, {"expires_at", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the case before left at this path, be it a file or a folder. That also empties
    // the secret store.
    fs::remove_all(home_ / "Library", ec);
    c.prepare();
    // A failed database does not stop the start: the setup step returns and the failure is only
    // logged.
    const std::string log = start();
    // The fixed beginning and end are checked separately, because the text between them can come
    // from the system or from SQLite.
    const std::string head = std::string("[notice_db] Failed to init: ") + c.cause;
    const std::string tail = ". Audit/inbox will be unavailable.\n";
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    // The sizes are unsigned, so with a log shorter than the tail the subtraction below would wrap
    // around. This assertion stops the test first.
    ASSERT_GT(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    // One failure gives exactly one line, with no follow-up messages.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    const std::pair<const char*, json> calls[] = {
        {"notice_audit_insert", {{"entry", entry_a}}},
        {"notice_audit_query", {{"since", 0}, {"until", 1}}},
        {"notice_audit_aggregate", {{"since", 0}, {"until", 1}}},
        {"notice_inbox_insert", {{"entry", entry_i}}},
        {"notice_inbox_pending", {{"now", 0}}},
        {"notice_inbox_mark_delivered", {{"noticeId", "n"}}},
        {"notice_inbox_cleanup", {{"now", 0}}},
    };
    // The same text for all seven commands, whatever the cause was; the cause itself appears only
    // in the log.
    for (const auto& [cmd, args] : calls) EXPECT_EQ(err(cmd, args), "Notice DB not initialized") << cmd;
    // The secret store was set up all the same.
    EXPECT_EQ(ok("secret_list"), json::array());
  }
}

}  // namespace
