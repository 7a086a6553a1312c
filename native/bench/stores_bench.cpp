// Costs of the local stores through the real dispatcher, each next to the bare cost of the
// same durable work done inline; and the path check every file command makes, next to the
// system's own walk of the same path.
#include <fcntl.h>
#include <sqlite3.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "app/core.h"
#include "config/app_config.h"
#include "config/permissions.h"

using namespace tarvolen;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Timing {
  double ours_us, bare_us;
};

// Alternates one run of each for about `budget` (at least `min_runs` each), so that both
// see the same state of the disk; answers microseconds per run of each.
Timing compare(const std::function<void()>& ours, const std::function<void()>& bare,
               std::chrono::milliseconds budget, int min_runs = 5) {
  ours();  // warm up
  bare();
  Clock::duration t_ours{}, t_bare{};
  int runs = 0;
  const auto start = Clock::now();
  while (runs < min_runs || Clock::now() - start < budget) {
    auto a = Clock::now();
    ours();
    auto b = Clock::now();
    bare();
    auto c = Clock::now();
    t_ours += b - a;
    t_bare += c - b;
    ++runs;
  }
  auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / runs; };
  return {us(t_ours), us(t_bare)};
}

json call(Core& core, const std::string& name, json args) {
  std::promise<Answer> p;
  auto f = p.get_future();
  core.dispatcher().dispatch(name, Payload::from_json(std::move(args)), "main",
                             [&p](Answer a) { p.set_value(std::move(a)); });
  Answer a = f.get();
  if (!a.ok) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), a.error.c_str());
    std::exit(1);
  }
  return a.value;
}

// The durable replace done by hand: write, fsync, rename, fsync the directory.
void bare_replace(const fs::path& target, const std::string& bytes) {
  const std::string tmp = target.string() + ".bare-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
  int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
}

void report(const std::string& what, Timing t, const std::string& bare_what) {
  std::printf("%-34s %9.1f us/op %8.0f/s | bare %-30s %9.1f us/op | ratio %.2f\n", what.c_str(), t.ours_us,
              1e6 / t.ours_us, bare_what.c_str(), t.bare_us, t.ours_us / t.bare_us);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tarvolen-bench-stores-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TARVOLEN_MACHINE_ID", "00112233445566778899aabbccddeeff", 1);
  Core core(build_app_context({}), nullptr);
  core.setup();
  const fs::path data = fs::path(core.data_dir());
  const auto budget = std::chrono::milliseconds(1500);

  // Secret store: 50 entries; every change re-seals all of them and flushes the file.
  for (int i = 0; i < 50; ++i)
    call(core, "secret_set", {{"key", "provider-" + std::to_string(i)}, {"value", std::string(64, 'k')}});
  int n = 0;
  const std::string secrets_bytes(fs::file_size(data / "secrets.bin"), 'x');
  report("secret_set, 50 entries",
         compare(
             [&] {
               call(core, "secret_set", {{"key", "provider-7"}, {"value", "sk-" + std::to_string(n++)}});
             },
             [&] { bare_replace(root / "bare-secrets.bin", secrets_bytes); }, budget),
         "replace of " + std::to_string(secrets_bytes.size()) + " B");

  // Audit inserts: one statement each in a WAL file with synchronous NORMAL; the bare side
  // is the same insert into the same table and indexes, without dispatcher or JSON.
  sqlite3* db = nullptr;
  sqlite3_open((root / "bare.sqlite").c_str(), &db);
  sqlite3_exec(
      db,
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
      "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, notice_id TEXT NOT NULL, type TEXT NOT NULL,"
      " tier TEXT NOT NULL, source TEXT NOT NULL, decision TEXT NOT NULL, reason TEXT,"
      " delivered_to TEXT NOT NULL DEFAULT '[]', timestamp INTEGER NOT NULL);"
      "CREATE INDEX t_ts ON t (timestamp); CREATE INDEX t_type ON t (type, timestamp);",
      nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO t (notice_id, type, tier, source, decision, reason, delivered_to, timestamp) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      -1, &st, nullptr);
  int64_t ts = 0;
  const json entry = {{"notice_id", "n"},  {"type", "task_done"}, {"tier", "L2"},
                      {"source", "agent"}, {"decision", "allow"}, {"delivered_to", {"toast", "system"}}};
  report("notice_audit_insert",
         compare(
             [&] {
               json e = entry;
               e["timestamp"] = ts++;
               call(core, "notice_audit_insert", {{"entry", std::move(e)}});
             },
             [&] {
               sqlite3_bind_text(st, 1, "n", -1, SQLITE_STATIC);
               sqlite3_bind_text(st, 2, "task_done", -1, SQLITE_STATIC);
               sqlite3_bind_text(st, 3, "L2", -1, SQLITE_STATIC);
               sqlite3_bind_text(st, 4, "agent", -1, SQLITE_STATIC);
               sqlite3_bind_text(st, 5, "allow", -1, SQLITE_STATIC);
               sqlite3_bind_null(st, 6);
               sqlite3_bind_text(st, 7, "[\"toast\",\"system\"]", -1, SQLITE_STATIC);
               sqlite3_bind_int64(st, 8, ts);
               sqlite3_step(st);
               sqlite3_reset(st);
             },
             budget, 200),
         "same insert, same schema");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Atomic writes of a 1 MB file.
  const std::string mb(1 << 20, 'm');
  const std::string target = (root / "files" / "conversation.json").string();
  fs::create_directories(root / "bare");
  const auto bare_mb = [&] { bare_replace(root / "bare" / "conversation.json", mb); };
  report("atomic_write_text, 1 MB",
         compare(
             [&] {
               call(core, "atomic_write_text", {{"path", target}, {"content", mb}});
             },
             bare_mb, budget),
         "replace of 1 MB");
  report("atomic_write_with_backup, 1 MB",
         compare(
             [&] {
               json r = call(core, "atomic_write_with_backup", {{"path", target}, {"content", mb}});
               ::unlink(r["backup_path"].get<std::string>().c_str());
             },
             bare_mb, budget),
         "replace of 1 MB");

  // The path check of a file command on a file below the home folder: the scope of the
  // window and command, the path as written and as walked. The bare side is realpath().
  fs::create_directories(root / "home" / "Documents" / "notes");
  const std::string home_file = (root / "home" / "Documents" / "notes" / "today.md").string();
  char walked[PATH_MAX];
  report("path check, plugin:fs|exists",
         compare(
             [&] {
               if (!permissions().scope_for("main", "plugin:fs|exists").allows_path(home_file)) std::abort();
             },
             [&] { (void)::realpath(home_file.c_str(), walked); }, budget, 1000),
         "realpath() of the same path");

  core.on_exit();
  fs::remove_all(root);
  return 0;
}
