// The stores through the command-line driver: each run is a separate process, and the
// next run reads what the last one wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs the command-line driver as a child process, with requests as JSON lines on standard input
// and answers as JSON lines on standard output. State passes from one run to the next only through
// files under root_. start_serve launches a run and finish_serve collects it; serve does both in
// turn, while a test that needs two processes at once calls the halves itself. The machine id
// given to a run decides whether it can decrypt the secrets stored by an earlier one.
class StoresCli : public ::testing::Test {
 protected:
  StoresCli() {
    char tmpl[] = "/tmp/tarvolen-stores-cli-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
  }
  ~StoresCli() override { fs::remove_all(root_); }

  struct Run {
    // Holds the whole answer line, id included. A repeated id would overwrite the earlier answer
    // and make the count in finish_serve too small.
    std::map<int, json> answers;  // id -> {"ok": ...} or {"err": ...}
    std::string log;              // standard error
  };

  // One run of `tarvolen-cli serve` with these requests, as its own process. `name` keeps
  // the files of runs that go on at the same time apart; `wrap` goes in front of the driver.
  FILE* start_serve(const std::vector<json>& requests, const char* machine, const std::string& name = "run",
                    const std::string& wrap = "") {
    // Every run through serve uses the name "run", so the requests of the previous one have to be
    // cut off.
    std::ofstream in(root_ / (name + ".jsonl"), std::ios::trunc);
    // dump() without an indent stays on one line and escapes newlines inside strings, so each
    // request takes exactly one line.
    for (const auto& r : requests) in << r.dump() << "\n";
    // Closed before the launch, so that buffered lines are in the file when the shell opens it as
    // input.
    in.close();
    // The wrapper stands behind env, so it runs with the same variables as the driver it starts.
    // XDG_RUNTIME_DIR is removed so that the caller's value does not reach the driver.
    const std::string cmd = "env -u XDG_RUNTIME_DIR HOME='" + (root_ / "home").string() + "' TMPDIR='" +
                            (root_ / "tmp").string() + "' TARVOLEN_MACHINE_ID=" + machine + " " + wrap + " " +
                            TARVOLEN_CLI_PATH + " serve < '" + (root_ / (name + ".jsonl")).string() + "' 2> '" +
                            (root_ / (name + ".err")).string() + "'";
    // Returns while the process is still running. The stream must be handed to finish_serve, which
    // drains and closes it.
    return popen(cmd.c_str(), "r");
  }
  Run serve(const std::vector<json>& requests, const char* machine, const std::string& wrap = "") {
    // Expects one answer per request, so the ids within a run must differ.
    return finish_serve(start_serve(requests, machine, "run", wrap), requests.size(), "run");
  }
  // Reads to the end of the output before closing. The order matters: pclose waits for the
  // process, and a process blocked on a full pipe would not end.
  Run finish_serve(FILE* p, size_t expected, const std::string& name) {
    Run run;
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // The status must be 0, so a driver that fails or is killed by its wrapper fails the test
    // here.
    EXPECT_EQ(pclose(p), 0) << name;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      json j = json::parse(l);
      // Output lines without an id are passed over, but they still have to be valid JSON.
      if (j.contains("id")) run.answers[j["id"].get<int>()] = j;
    }
    // Read after pclose, when the process has ended and its log is complete.
    std::ifstream err(root_ / (name + ".err"));
    std::ostringstream s;
    s << err.rdbuf();
    run.log = s.str();
    EXPECT_EQ(run.answers.size(), expected) << out;
    return run;
  }

  static json req(int id, const char* cmd, json args) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }

  fs::path root_;
};

// Runs that share this id can read each other's secrets.
constexpr const char* kMachine = "00112233445566778899aabbccddeeff";

// A secrets file that is no regular file counts as a broken store: the fallback takes over,
// and start-up neither waits on a FIFO nor reads a device without end.
TEST_F(StoresCli, ASecretsFileThatIsNoFileFallsBackAtOnce) {
  const fs::path data = root_ / "home" / "Library" / "Application Support" / "ai.tarvolen.desktop";
  const fs::path secrets = data / "secrets.bin";
  // The folder name carries the user id, so the path has to be put together at run time.
  const fs::path fallback = root_ / "tmp" / ("tarvolen-" + std::to_string(::getuid())) / "tarvolen-secrets-fallback.bin";
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* error;
  };
  // Each entry puts something unusable at the path of the secrets file and names the reason the
  // log must give. The last one is a regular file whose size alone is wrong: 17 MiB is 17825792
  // bytes, and the limit of 16 MiB is 16777216.
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(secrets.c_str(), 0600), 0); }, "io error: not a regular file"},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
         fs::create_symlink(root_ / "fifo", secrets);
       },
       "io error: not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", secrets); }, "io error: not a regular file"},
      {"a folder", [&] { fs::create_directory(secrets); }, "io error: not a regular file"},
      {"a file of 17 MiB", [&] { std::ofstream(secrets) << "x", fs::resize_file(secrets, 17u << 20); },
       "io error: larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from nothing. remove_all deletes a link and not what it points to, so
    // /dev/zero is left alone.
    fs::remove_all(data);
    fs::remove_all(root_ / "fifo");
    // Removed so that finding the fallback afterwards proves that this run wrote it.
    fs::remove_all(fallback);
    fs::create_directories(data);
    c.make();
    // Bounded: a run that hangs or grows without end is stopped and fails the case.
    Run run = serve({req(1, "secret_set", {{"key", "k"}, {"value", "v"}}), req(2, "secret_get", {{"key", "k"}})},
                    kMachine, "timeout -s KILL 20 prlimit --as=4000000000");
    // Compares the entire log, so a second message or a repeated one fails too.
    EXPECT_EQ(run.log, std::string("[secrets] Failed to load secret store: ") + c.error + ". Starting with empty store.\n");
    // The store still works within the run: the value set by request 1 comes back for request 2.
    EXPECT_EQ(run.answers[2]["ok"], "v");
    EXPECT_TRUE(fs::exists(fallback));
  }
}

// Two processes on one data directory (the driver beside the application, a second session):
// every acknowledged write of either is in the file afterwards.
TEST_F(StoresCli, TwoProcessesWritingAtOnceLoseNothing) {
  const int n = 120;
  std::vector<json> a, b;
  // Both processes may use the same ids, since each answers on its own pipe. The keys differ by
  // prefix, so neither overwrites an entry of the other and every one must survive.
  for (int i = 0; i < n; ++i) {
    a.push_back(req(i, "secret_set", {{"key", "a-" + std::to_string(i)}, {"value", "va" + std::to_string(i)}}));
    b.push_back(req(i, "secret_set", {{"key", "b-" + std::to_string(i)}, {"value", "vb" + std::to_string(i)}}));
  }
  // Both are started before either is collected, so that their writes overlap.
  FILE* pa = start_serve(a, kMachine, "a");
  FILE* pb = start_serve(b, kMachine, "b");
  Run ra = finish_serve(pa, n, "a");
  Run rb = finish_serve(pb, n, "b");
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(ra.answers[i]["ok"], nullptr) << ra.answers[i];
    EXPECT_EQ(rb.answers[i]["ok"], nullptr) << rb.answers[i];
  }
  // A third process starts after both have ended, so its answers come from the file and not from a
  // writer's memory.
  Run check = serve({req(1, "secret_list", json::object()), req(2, "secret_get", {{"key", "a-7"}}),
                     req(3, "secret_get", {{"key", "b-" + std::to_string(n - 1)}})},
                    kMachine);
  // 120 keys from each writer make 240; a write based on an outdated copy of the file would lose
  // some.
  EXPECT_EQ(check.answers[1]["ok"].size(), static_cast<size_t>(2 * n));
  EXPECT_EQ(check.answers[2]["ok"], "va7");
  EXPECT_EQ(check.answers[3]["ok"], "vb" + std::to_string(n - 1));
  // Every write used a temporary name of its own and left none behind.
  for (const auto& e : fs::directory_iterator(root_ / "home" / "Library" / "Application Support" / "ai.tarvolen.desktop"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(StoresCli, ASecondRunReadsWhatTheFirstWrote) {
  // The docs folder does not exist yet; the first write creates it.
  const std::string doc = (root_ / "docs" / "note.md").string();
  Run first = serve(
      {
          req(1, "secret_set", {{"key", "openai"}, {"value", "sk-live"}}),
          req(2, "secret_set", {{"key", "im-channel:1"}, {"value", "app-secret"}}),
          req(3, "notice_audit_insert",
              {{"entry",
                {{"notice_id", "n1"},
                 {"type", "task_done"},
                 {"tier", "L2"},
                 {"source", "agent"},
                 {"decision", "queue_inbox"},
                 {"delivered_to", json::array()},
                 {"timestamp", 1000}}}}),
          req(4, "notice_inbox_insert",
              {{"entry",
                {{"notice_id", "n1"},
                 {"notice_json", "{\"id\":\"n1\"}"},
                 {"tier", "L2"},
                 {"queued_at", 1000},
                 {"expires_at", 9000}}}}),
          req(5, "atomic_write_text", {{"path", doc}, {"content", "first"}}),
      },
      "00112233445566778899aabbccddeeff");
  EXPECT_EQ(first.log, "");
  // Compares the whole answer, so an error in place of "ok" would show.
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(first.answers[id], (json{{"id", id}, {"ok", nullptr}}));

  // The query times fit the stored rows: timestamp 1000 lies within 0 to 2000, and at 5000 the
  // inbox row has not reached its expiry at 9000.
  Run second = serve(
      {
          req(1, "secret_get", {{"key", "openai"}}),
          req(2, "secret_list", json::object()),
          req(3, "notice_audit_query", {{"since", 0}, {"until", 2000}}),
          req(4, "notice_inbox_pending", {{"now", 5000}}),
          req(5, "atomic_write_with_backup", {{"path", doc}, {"content", "second"}}),
      },
      "00112233445566778899aabbccddeeff");
  EXPECT_EQ(second.log, "");
  EXPECT_EQ(second.answers[1]["ok"], "sk-live");
  // The keys come back sorted, not in the order they were stored.
  EXPECT_EQ(second.answers[2]["ok"], (json{"im-channel:1", "openai"}));
  ASSERT_EQ(second.answers[3]["ok"].size(), 1u);
  EXPECT_EQ(second.answers[3]["ok"][0]["decision"], "queue_inbox");
  ASSERT_EQ(second.answers[4]["ok"].size(), 1u);
  EXPECT_EQ(second.answers[4]["ok"][0]["notice_json"], "{\"id\":\"n1\"}");
  // This backup holds "first", the text the previous process wrote; the third run restores it.
  const std::string backup = second.answers[5]["ok"]["backup_path"];

  // A third run on another machine: the secrets fail, the rest reads as before.
  Run third = serve(
      {
          req(1, "secret_failed_keys", json::object()),
          req(2, "restore_from_backup", {{"target", doc}, {"backup", backup}}),
          req(3, "notice_inbox_cleanup", {{"now", 9000}}),
      },
      "ffeeddccbbaa99887766554433221100");
  EXPECT_EQ(
      third.log,
      "[secrets] 2 entries failed to decrypt (likely hardware change): [\"im-channel:1\", \"openai\"]\n");
  EXPECT_EQ(third.answers[1]["ok"], (json{"im-channel:1", "openai"}));
  EXPECT_EQ(third.answers[2]["ok"], nullptr);
  // The row expires at 9000 and now is 9000, so a row is removed at the exact moment of its
  // expiry.
  EXPECT_EQ(third.answers[3]["ok"], 1);
  std::ifstream restored(doc);
  std::string text((std::istreambuf_iterator<char>(restored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first");
}

}  // namespace
