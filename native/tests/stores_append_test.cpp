// Appending lines to a message file through the real dispatcher and the command-line
// driver, and an appender killed at random moments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

#include "stores/line_append.h"
#include "stores_harness.h"

using namespace stores_test;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

class LineAppends : public StoreHarness {
 protected:
  LineAppends() { start(); }
  json append(const fs::path& p, const std::string& content) {
    return ok("append_lines", {{"path", p.string()}, {"content", content}});
  }
};

// Appends to one file asked for one after another without waiting for the answers, with a
// rewrite of the whole file among them (as the page may send them), land and are answered
// in the order asked: none goes to the file the rewrite replaced, none lands out of turn.
TEST_F(LineAppends, AppendsAndRewritesOfOneFileLandInTheOrderAsked) {
  constexpr int kRounds = 30, kCalls = 12, kRewriteAt = 5;
  const fs::path target = root_ / "ordered" / "messages.jsonl";
  for (int round = 0; round < kRounds; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> answered;
    std::string expected;
    for (int i = 0; i < kCalls; ++i) {
      // Lines of different lengths, so that the writes take different times.
      const std::string line = std::to_string(i) + std::string(size_t(1) << ((i * 5) % 11), 'x');
      const bool rewrite = i == kRewriteAt;
      expected = rewrite ? line + "\n" : expected + line + "\n";
      calls_dispatcher().dispatch(rewrite ? "atomic_write_text" : "append_lines",
                                  tarvolen::Payload::from_json({{"path", target.string()}, {"content", line + "\n"}}),
                                  "main", [&, i](tarvolen::Answer a) {
                                    EXPECT_TRUE(a.ok) << a.error;
                                    std::lock_guard lock(mu);
                                    answered.push_back(i);
                                    cv.notify_all();
                                  });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered.size() == size_t(kCalls); });
    std::vector<int> in_order(kCalls);
    std::iota(in_order.begin(), in_order.end(), 0);
    ASSERT_EQ(read_file(target), expected) << "round " << round;
    ASSERT_EQ(answered, in_order) << "round " << round;
  }
}

TEST_F(LineAppends, AddsWholeLinesAndClosesATornLastLine) {
  struct Case {
    const char* why;
    const char* before;  // nullptr: no file yet
    const char* content;
    const char* after;
  } cases[] = {
      {"a new file, line break added", nullptr, "{\"id\":\"a\"}", "{\"id\":\"a\"}\n"},
      {"lines after lines", "{\"id\":\"a\"}\n", "{\"id\":\"b\"}\n{\"id\":\"c\"}\n",
       "{\"id\":\"a\"}\n{\"id\":\"b\"}\n{\"id\":\"c\"}\n"},
      {"a torn last line is closed first", "{\"id\":\"a\"}\n{\"id\":\"b\",\"con", "{\"id\":\"c\"}\n",
       "{\"id\":\"a\"}\n{\"id\":\"b\",\"con\n{\"id\":\"c\"}\n"},
      {"an empty file", "", "x\n", "x\n"},
      {"nothing to add", "kept", "", "kept"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = root_ / ("case" + std::to_string(n++)) / "deeper" / "messages.jsonl";
    if (c.before) {
      fs::create_directories(p.parent_path());
      write_file(p, c.before);
    }
    EXPECT_EQ(append(p, c.content), nullptr) << c.why;
    EXPECT_EQ(read_file(p), c.after) << c.why;
  }
  EXPECT_EQ(mode_of(root_ / "case0" / "deeper" / "messages.jsonl"), 0600u) << "a new file is owner-only";
}

TEST_F(LineAppends, RefusesWhatIsNotARegularFileAndChangesNothing) {
  const fs::path real = root_ / "real.jsonl";
  write_file(real, "old\n");
  const fs::path link = root_ / "link.jsonl";
  fs::create_symlink(real, link);
  const fs::path fifo = root_ / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root_ / "folder.jsonl");

  struct Case {
    fs::path path;
    std::string error;  // the beginning of the text
  } cases[] = {
      {link, "append open failed: "},
      {fifo, "append open failed: not a regular file"},
      {root_ / "folder.jsonl", "append open failed: "},
      {"/", "path has no parent: /"},
      {root_ / "real.jsonl" / "below", "create_dir_all("},
  };
  for (const auto& c : cases) {
    const std::string e = err("append_lines", {{"path", c.path.string()}, {"content", "new\n"}});
    EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.path << ": " << e;
  }
  EXPECT_EQ(read_file(real), "old\n") << "nothing reached the file behind the link";
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LineAppends, TheDriverAppendsToWhatAnAtomicWriteLeft) {
  const fs::path p = root_ / "conv" / "messages.jsonl";
  ok("atomic_write_text", {{"path", p.string()}, {"content", "{\"id\":\"a\"}\n{\"id\":\"b\""}});
  const std::string cmd = "env HOME='" + home_.string() + "' TMPDIR='" + tmp_.string() + "' " + TARVOLEN_CLI_PATH +
                          " invoke append_lines '" +
                          json{{"path", p.string()}, {"content", "{\"id\":\"c\"}"}}.dump() + "' 2>/dev/null";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buf[256] = {};
  const size_t got = std::fread(buf, 1, sizeof buf - 1, out);
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(std::string(buf, got), "ok null\n");
  EXPECT_EQ(read_file(p), "{\"id\":\"a\"}\n{\"id\":\"b\"\n{\"id\":\"c\"}\n");
}

// An appender killed at any moment leaves whole lines, at most one of them cut short at
// the end; the next append always starts a line of its own.
TEST(LineAppendCrash, AKilledAppenderNeverGluesLines) {
  const ScratchDir dir("tarvolen-append-crash");
  const std::string target = (dir.path / "messages.jsonl").string();
  // Long lines, so that a kill can land inside one write.
  const std::string body(256 << 10, 'x');
  std::mt19937 rng(4242);
  for (int round = 0; round < 30; ++round) {
    fs::remove(target);
    int i = 0;
    ASSERT_TRUE(run_and_kill(rng, 30000, [&] {
      tarvolen::append_lines(target, "w" + std::to_string(round) + "-" + std::to_string(i++) + ":" + body);
    })) << "the appender failed on its own";
    const std::string marker = "marker-" + std::to_string(round);
    tarvolen::append_lines(target, marker);

    const auto lines = lines_of(read_file(target));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), marker) << "round " << round;
    for (const auto& line : lines) {
      const bool whole = line.rfind("marker-", 0) == 0 ||
                         (line.size() > body.size() && line.compare(line.size() - body.size(), body.size(), body) == 0);
      // A torn line is only ever a beginning of one, never two lines run together.
      const bool torn_alone = line[0] == 'w' && line.find('w', 1) == std::string::npos &&
                              line.find("marker") == std::string::npos;
      EXPECT_TRUE(whole || torn_alone) << "round " << round << ": a line of " << line.size() << " bytes";
    }
  }
}

}  // namespace
