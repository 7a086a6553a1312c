/*
 * Connects command names to the secret store, the notice database and the file-writing helpers,
 * and opens the first two at start-up. setup_stores puts what it could open into the core's state;
 * handlers look it up there on each call, so setup has to come before the first secret or notice
 * command. Those commands run as synchronous handlers, while commands that rewrite, restore or
 * append to a file wait in a queue per target and answer from there. Small wrappers turn failures
 * of the secret store and of queued work into command errors.
 */
#include "stores/store_commands.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/tasks.h"
#include "stores/atomic_write.h"
#include "stores/line_append.h"
#include "stores/notice_db.h"
#include "stores/secret_store.h"

// An explicit specialization must be declared before its first use, so it stands above the handler
// that asks for required<AuditInsert>. Only "reason" may be missing; the other seven fields are
// required.
template <>
struct tarvolen::ArgReader<tarvolen::AuditInsert> {
  static AuditInsert read(const ValueRef& r) {
    RecordFields f(r, "struct AuditInsert");
    AuditInsert e;
    e.notice_id = f.required<std::string>("notice_id");
    e.type = f.required<std::string>("type");
    e.tier = f.required<std::string>("tier");
    e.source = f.required<std::string>("source");
    e.decision = f.required<std::string>("decision");
    e.reason = f.optional<std::string>("reason");
    e.delivered_to = f.required<std::vector<std::string>>("delivered_to");
    e.timestamp = f.required<int64_t>("timestamp");
    return e;
  }
};

// All five fields are required. notice_json stays text and is not parsed here, and queued_at is
// not compared with expires_at.
template <>
struct tarvolen::ArgReader<tarvolen::InboxInsert> {
  static InboxInsert read(const ValueRef& r) {
    RecordFields f(r, "struct InboxInsert");
    InboxInsert e;
    e.notice_id = f.required<std::string>("notice_id");
    e.notice_json = f.required<std::string>("notice_json");
    e.tier = f.required<std::string>("tier");
    e.queued_at = f.required<int64_t>("queued_at");
    e.expires_at = f.required<int64_t>("expires_at");
    return e;
  }
};

namespace tarvolen {

namespace {

constexpr const char* kJoinPrefix = "spawn_blocking failed: ";

// Runs a store operation, answering a store failure with its display form.
template <class Fn>
json secret_call(Fn&& fn) {
  try {
    return fn();
  } catch (const SecretStoreError& e) {
    // Only the store's own error type is translated. An unplanned failure inside the store passes
    // through unchanged and poisons its lock; the next call then gets a SecretStoreError, answered
    // as "backend error: poisoned lock: another task failed inside".
    throw CommandError(e.what());
  }
}

std::shared_ptr<NoticeDb> notice_db(Invocation& inv) {
  auto db = inv.try_state<NoticeDb>();
  // Reached when setup_stores could not open the database. The notice handlers read their
  // arguments first, so a bad argument is reported before a missing database.
  if (!db) throw CommandError("Notice DB not initialized");
  return db;
}

void register_secret_commands(CommandTable& t) {
  t.add({"secret_get", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           auto key = inv.args.required<std::string>("key");
           return secret_call([&] {
             auto v = store->get(key);
             // Null means no readable entry, which includes a name whose value did not decrypt; a
             // stored empty string comes back as "".
             return v ? json(std::move(*v)) : json(nullptr);
           });
         }});
  t.add({"secret_set", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           auto key = inv.args.required<std::string>("key");
           auto value = inv.args.required<std::string>("value");
           return secret_call([&] {
             store->set(key, value);
             return json(nullptr);
           });
         }});
  t.add({"secret_delete", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           auto key = inv.args.required<std::string>("key");
           return secret_call([&] {
             // Removing an unknown name is not an error, and the file is still rewritten.
             store->remove(key);
             return json(nullptr);
           });
         }});
  t.add({"secret_has", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           auto key = inv.args.required<std::string>("key");
           // True for an empty value as well, false for a name that is in the file but did not
           // decrypt.
           return secret_call([&] { return json(store->get(key).has_value()); });
         }});
  t.add({"secret_list", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           return secret_call([&] { return json(store->names()); });
         }});
  t.add({"secret_failed_keys", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           // The list is made when the store loads and only shrinks afterwards: setting or
           // deleting a name takes it off, and clearing the store empties it.
           return secret_call([&] { return json(store->failed_keys()); });
         }});
  t.add({"secret_clear_all", Mode::Sync, [](Invocation& inv) {
           auto store = inv.state<SecretStore>();
           // Required, but it does not narrow what is removed: the whole store goes.
           inv.args.required<std::vector<std::string>>("knownKeys");
           return secret_call([&] {
             store->clear_all();
             return json(nullptr);
           });
         }});
}

void register_notice_commands(CommandTable& t) {
  t.add({"notice_audit_insert", Mode::Sync, [](Invocation& inv) {
           auto entry = inv.args.required<AuditInsert>("entry");
           notice_db(inv)->audit_insert(entry);
           return json(nullptr);
         }});
  t.add({"notice_audit_query", Mode::Sync, [](Invocation& inv) {
           auto since = inv.args.required<int64_t>("since");
           auto until = inv.args.required<int64_t>("until");
           auto type = inv.args.optional<std::string>("noticeType");
           // Without a limit the query gets 100. Neither the limit nor the order of since and
           // until is checked here.
           auto limit = inv.args.optional_or<int64_t>("limit", 100);
           return notice_db(inv)->audit_query(since, until, type, limit);
         }});
  t.add({"notice_audit_aggregate", Mode::Sync, [](Invocation& inv) {
           auto since = inv.args.required<int64_t>("since");
           auto until = inv.args.required<int64_t>("until");
           return notice_db(inv)->audit_aggregate(since, until);
         }});
  t.add({"notice_inbox_insert", Mode::Sync, [](Invocation& inv) {
           auto entry = inv.args.required<InboxInsert>("entry");
           notice_db(inv)->inbox_insert(entry);
           return json(nullptr);
         }});
  t.add({"notice_inbox_pending", Mode::Sync, [](Invocation& inv) {
           auto now = inv.args.required<int64_t>("now");
           return notice_db(inv)->inbox_pending(now);
         }});
  t.add({"notice_inbox_mark_delivered", Mode::Sync, [](Invocation& inv) {
           auto id = inv.args.required<std::string>("noticeId");
           notice_db(inv)->inbox_mark_delivered(id);
           return json(nullptr);
         }});
  t.add({"notice_inbox_cleanup", Mode::Sync, [](Invocation& inv) {
           auto now = inv.args.required<int64_t>("now");
           return json(notice_db(inv)->inbox_cleanup(now));
         }});
}

// Answers what `fn` gives, a command failure as its text and anything else that escapes as a
// failed blocking task.
template <class Fn>
Answer answer_of(Fn&& fn) {
  // Whatever fn throws comes back as an Answer, so in_order_for still reaches its call to done and
  // the caller is not left waiting. CommandError is caught first to keep its text without the
  // prefix.
  try {
    return Answer::value_of(fn());
  } catch (const CommandError& e) {
    return Answer::error_of(e.what());
  } catch (...) {
    return Answer::error_of(join_failure_text(kJoinPrefix, std::current_exception()));
  }
}

// The commands that replace a file are queued per target on the calling thread, where the
// calls arrive in the page's order: two writes to one file asked for in a row land, and are
// answered, in that order.
template <class Fn>
void in_order_for(const std::string& target, Responder done, Fn fn) {
  in_target_order(target, [done = std::move(done), fn = std::move(fn)]() mutable { done(answer_of(fn)); });
}

// A command writing `content` to the file at `path`, queued behind the other writes of that
// file.
template <class Fn>
CommandSpec write_in_file_order(std::string name, Fn work) {
  // The nullptr stands where other commands give a handler that returns its answer; this one takes
  // a Responder and answers later. Arguments are read before queueing, so a missing one fails the
  // call with nothing queued.
  return {std::move(name), Mode::Async, nullptr, false, [work](Invocation& inv, Responder done) {
            auto path = inv.args.required<std::string>("path");
            auto content = inv.args.required<std::string>("content");
            // path is copied into the job, not moved, because in_order_for still reads the same
            // string as its target; content has no other reader and can be moved.
            in_order_for(path, std::move(done), [work, path, content = std::move(content)] { return work(path, content); });
          }};
}

void register_atomic_write_commands(CommandTable& t) {
  using Text = const std::string&;
  t.add(write_in_file_order("atomic_write_text", [](Text path, Text content) {
    atomic_write_file(path, content);
    return json(nullptr);
  }));
  // In the same per-file queue as the rewrites: an append asked for after a rewrite of its
  // file lands in the new file, and appends land in the order asked. The queue's thread is
  // the one hand-over the call makes.
  t.add(write_in_file_order("append_lines", [](Text path, Text content) {
    append_lines(path, content);
    return json(nullptr);
  }));
  t.add(write_in_file_order("atomic_write_with_backup",
                            [](Text path, Text content) { return atomic_write_with_backup(path, content); }));
  // Queued under the file being replaced, so a restore asked for after a write to that file also
  // runs after it.
  t.add({"restore_from_backup", Mode::Async, nullptr, false, [](Invocation& inv, Responder done) {
           auto target = inv.args.required<std::string>("target");
           auto backup = inv.args.required<std::string>("backup");
           in_order_for(target, std::move(done), [target, backup = std::move(backup)] {
             restore_from_backup(target, backup);
             return json(nullptr);
           });
         }});
  // Works on a directory rather than one target, so it stays outside the per-file queues and has
  // no fixed order against writes waiting there.
  t.add({"cleanup_old_backups", Mode::Async, [](Invocation& inv) {
           auto dir = inv.args.required<std::string>("dir");
           auto ttl = inv.args.required<uint64_t>("ttlHours");
           return json(run_blocking([dir = std::move(dir), ttl] { return cleanup_old_backups(dir, ttl); },
                                    kJoinPrefix));
         }});
}

// "/srv/d" and "secrets.bin" give "/srv/d/secrets.bin". name must be relative: joining an absolute
// path would discard data_dir.
std::string in_data_dir(const std::string& data_dir, const char* name) {
  // Without a home directory the stores fall back to bare names in the working directory.
  return data_dir.empty() ? std::string(name) : (std::filesystem::path(data_dir) / name).string();
}

}  // namespace

void register_store_commands(CommandTable& t) {
  register_secret_commands(t);
  register_notice_commands(t);
  register_atomic_write_commands(t);
}

void setup_stores(Core& core) {
  // Tests stand in another machine identifier to play a hardware change.
  std::optional<std::string> host_uid;
  // An empty variable counts as unset. A malformed one, such as "abc" with 3 digits instead of 32,
  // makes both loads below throw, so no secret store is registered.
  if (const char* v = std::getenv("TARVOLEN_MACHINE_ID"); v && *v) host_uid = v;

  try {
    // An absent file or entries that do not decrypt still give a store. An unreadable file, broken
    // JSON or a version other than 1 throws, and manage is then not reached.
    core.state().manage(SecretStore::load(in_data_dir(core.data_dir(), "secrets.bin"), host_uid));
  } catch (const SecretStoreError& e) {
    std::cerr << std::string("[secrets] Failed to load secret store: ") + e.what() +
                     ". Starting with empty store.\n"
              << std::flush;
    // secret_fallback_dir can throw too, so it is called inside this try. A fallback file left by
    // an earlier run is read back with its entries.
    try {
      const auto fallback = std::filesystem::path(secret_fallback_dir()) / "tarvolen-secrets-fallback.bin";
      core.state().manage(SecretStore::load(fallback.string(), host_uid));
    } catch (const SecretStoreError&) {
      // Both failed: the secret commands answer that no store is there.
    }
  }

  // A try of its own lets the database open whatever happened to the secrets. On failure nothing
  // is registered, and start-up goes on.
  try {
    core.state().manage(NoticeDb::open(in_data_dir(core.data_dir(), "notice.sqlite")));
  } catch (const std::runtime_error& e) {
    std::cerr << std::string("[notice_db] Failed to init: ") + e.what() +
                     ". Audit/inbox will be unavailable.\n"
              << std::flush;
  }
}

}  // namespace tarvolen
