// The stores through the command-line driver: each run is a separate process, and the
// next run reads what the last one wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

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
    std::map<int, json> answers;  // id -> {"ok": ...} or {"err": ...}
    std::string log;              // standard error
  };

  // One run of `tarvolen-cli serve` with these requests, as its own process.
  Run serve(const std::vector<json>& requests, const char* machine) {
    std::ofstream in(root_ / "in.jsonl", std::ios::trunc);
    for (const auto& r : requests) in << r.dump() << "\n";
    in.close();
    const std::string cmd = "env -u XDG_RUNTIME_DIR HOME='" + (root_ / "home").string() + "' TMPDIR='" +
                            (root_ / "tmp").string() + "' TARVOLEN_MACHINE_ID=" + machine + " " +
                            TARVOLEN_CLI_PATH + " serve < '" + (root_ / "in.jsonl").string() + "' 2> '" +
                            (root_ / "err.txt").string() + "'";
    Run run;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    EXPECT_EQ(pclose(p), 0);
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      json j = json::parse(l);
      if (j.contains("id")) run.answers[j["id"].get<int>()] = j;
    }
    std::ifstream err(root_ / "err.txt");
    std::ostringstream s;
    s << err.rdbuf();
    run.log = s.str();
    EXPECT_EQ(run.answers.size(), requests.size()) << out;
    return run;
  }

  static json req(int id, const char* cmd, json args) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  }

  fs::path root_;
};

TEST_F(StoresCli, ASecondRunReadsWhatTheFirstWrote) {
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
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(first.answers[id], (json{{"id", id}, {"ok", nullptr}}));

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
  EXPECT_EQ(second.answers[2]["ok"], (json{"im-channel:1", "openai"}));
  ASSERT_EQ(second.answers[3]["ok"].size(), 1u);
  EXPECT_EQ(second.answers[3]["ok"][0]["decision"], "queue_inbox");
  ASSERT_EQ(second.answers[4]["ok"].size(), 1u);
  EXPECT_EQ(second.answers[4]["ok"][0]["notice_json"], "{\"id\":\"n1\"}");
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
  EXPECT_EQ(third.answers[3]["ok"], 1);
  std::ifstream restored(doc);
  std::string text((std::istreambuf_iterator<char>(restored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first");
}

}  // namespace
