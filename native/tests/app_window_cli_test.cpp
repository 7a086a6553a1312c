// The window and tray commands through the command-line driver, which has no window: a
// well-formed call answers that there is none, a malformed one is refused as usual.
#include <gtest/gtest.h>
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

// Each test gets a fresh directory that serves as the child's TMPDIR and holds its HOME, so runs
// share no state with one another or with the user's own files.
class WindowCommandsCli : public ::testing::Test {
 protected:
  WindowCommandsCli() {
    char tmpl[] = "/tmp/tarvolen-window-cli-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a writable
    // array and not a pointer to a literal.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
  }
  ~WindowCommandsCli() override { fs::remove_all(root_); }

  // One `tarvolen-cli serve` run; answers by request id.
  std::map<int, json> serve(const std::vector<json>& requests) {
    {
      // The inner scope closes the stream, which flushes it, before the child opens the same file
      // as its standard input.
      std::ofstream in(root_ / "in.jsonl");
      for (const auto& r : requests) in << r.dump() << "\n";
    }
    const std::string cmd = "env HOME='" + (root_ / "home").string() + "' TMPDIR='" + root_.string() + "' " +
                            TARVOLEN_CLI_PATH + " serve < '" + (root_ / "in.jsonl").string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    // pclose gives the wait status, so zero means that the shell ended normally and the driver
    // exited with 0, even after requests that were refused.
    EXPECT_EQ(pclose(p), 0);
    std::map<int, json> answers;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      json j = json::parse(l);
      // Answers are filed by id, so their order does not matter. Lines without an id, such as
      // events, are dropped, and a second answer to one id would replace the first.
      if (j.contains("id")) answers[j["id"].get<int>()] = j;
    }
    return answers;
  }

  fs::path root_;
};

TEST_F(WindowCommandsCli, WellFormedCallsAnswerThatThereIsNoWindow) {
  // The arguments must all be valid here, up to the largest u32 in request 4, because a malformed
  // one would be refused before the missing window is noticed.
  const std::vector<json> requests = {
      {{"id", 1}, {"cmd", "window_show"}},
      {{"id", 2}, {"cmd", "window_hide"}, {"args", {{"label", "main"}}}},
      {{"id", 3}, {"cmd", "app_exit"}},
      {{"id", 4}, {"cmd", "update_tray_notice_count"}, {"args", {{"count", 4294967295u}}}},
      {{"id", 5},
       {"cmd", "update_tray_menu"},
       {"args", {{"imChannels", {{{"platform", "feishu"}, {"label", "● Feishu"}, {"sessions", 2}}}}, {"triggerCount", 3}}}},
  };
  auto answers = serve(requests);
  // Comparing the sizes first shows that no request went unanswered, since the loop below visits
  // just the ids that came back.
  ASSERT_EQ(answers.size(), requests.size());
  for (const auto& [id, a] : answers)
    EXPECT_EQ(a, (json{{"id", id}, {"err", "no window: this command needs the application window"}}));
}

TEST_F(WindowCommandsCli, MalformedArgumentsAreRefusedFirst) {
  const std::string menu = "invalid args `imChannels` for command `update_tray_menu`: ";
  const std::string count = "invalid args `count` for command `update_tray_notice_count`: ";
  struct Case {
    json request;
    std::string error;
  };
  // The counts sit on both sides of the u32 range: -1 is below it, and 4294967296 is one more than
  // the largest value, which the test above sends successfully through argument checking.
  const std::vector<Case> cases = {
      {{{"cmd", "update_tray_menu"}, {"args", {{"imChannels", {{{"platform", "slack"}, {"sessions", 1}}}}, {"triggerCount", 0}}}},
       menu + "missing field `label`"},
      {{{"cmd", "update_tray_menu"},
        {"args", {{"imChannels", {{{"platform", "slack"}, {"label", "x"}, {"sessions", -1}}}}, {"triggerCount", 0}}}},
       menu + "invalid value: integer `-1`, expected u32"},
      {{{"cmd", "update_tray_menu"}, {"args", {{"imChannels", "slack"}, {"triggerCount", 0}}}},
       menu + "invalid type: string \"slack\", expected a sequence"},
      {{{"cmd", "update_tray_menu"}, {"args", {{"triggerCount", 0}}}},
       menu + "command update_tray_menu missing required key imChannels"},
      {{{"cmd", "update_tray_menu"}, {"args", {{"imChannels", json::array()}, {"triggerCount", 2.5}}}},
       "invalid args `triggerCount` for command `update_tray_menu`: invalid type: floating point `2.5`, expected u32"},
      {{{"cmd", "update_tray_notice_count"}, {"args", {{"count", -1}}}}, count + "invalid value: integer `-1`, expected u32"},
      {{{"cmd", "update_tray_notice_count"}, {"args", {{"count", 0.5}}}},
       count + "invalid type: floating point `0.5`, expected u32"},
      {{{"cmd", "update_tray_notice_count"}, {"args", {{"count", 4294967296u}}}},
       count + "invalid value: integer `4294967296`, expected u32"},
      {{{"cmd", "update_tray_notice_count"}, {"args", json::object()}},
       count + "command update_tray_notice_count missing required key count"},
  };
  std::vector<json> requests;
  for (size_t i = 0; i < cases.size(); ++i) {
    json r = cases[i].request;
    // The id is the case's index, so the loop below can find each case's answer without relying on
    // output order.
    r["id"] = i;
    requests.push_back(r);
  }
  auto answers = serve(requests);
  // An answer without an err member yields the placeholder text, so a wrongly accepted request
  // shows up as a readable mismatch.
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(answers[static_cast<int>(i)].value("err", "(answered ok)"), cases[i].error) << cases[i].request.dump();
}

}  // namespace
