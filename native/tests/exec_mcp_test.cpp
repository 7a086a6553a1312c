// MCP server children: spawn, line framing, events, kill, the exit sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "exec_harness.h"

using namespace exec_test;
using Clock = std::chrono::steady_clock;

namespace {

// Drives real child processes through mcp_spawn, mcp_write and mcp_kill and checks what comes
// back. Success or an error arrives as the answer to the call, while the child's output and its
// end arrive later as events whose names carry the id, so the tests wait for those before
// comparing. Most tests use the dispatcher inside this process, which lets them look for zombies
// among its own children; the last one needs a program that really exits and runs the driver
// instead.
json spawn_args(const std::string& id, const std::string& command, std::vector<std::string> args,
                json env = json::object()) {
  return {{"id", id}, {"command", command}, {"args", args}, {"env", env}};
}

TEST(ExecMcpTest, LinesTravelBothWaysUntilKilled) {
  Harness h;
  // Prints a blank line, a padded line and two error lines, then echoes its input.
  auto a = h.call("mcp_spawn",
                  spawn_args("mcp-1", "sh", {"-c", "printf '\\n  hello  \\n'; printf ' e1 \\n\\n' >&2; exec cat"}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);

  // The blank message sits between two real ones, so an event for it would take the third place in
  // the list below. The tab and carriage return are trimmed from the last one.
  for (const char* msg : {R"({"jsonrpc":"2.0","id":1})", "   ", "\t{\"id\":2}\r"}) {
    a = h.call("mcp_write", {{"id", "mcp-1"}, {"message", msg}});
    ASSERT_TRUE(a.ok) << a.error;
  }
  EXPECT_EQ(h.wait_events("mcp-msg-mcp-1", 3),
            (std::vector<json>{"hello", R"({"jsonrpc":"2.0","id":1})", R"({"id":2})"}));
  // Error lines are passed on untrimmed and even when empty, unlike the message lines.
  EXPECT_EQ(h.wait_events("mcp-err-mcp-1", 2), (std::vector<json>{" e1 ", ""}));
  // The server is still running, so this waits out the full 100 ms to see that no close event
  // comes early.
  EXPECT_TRUE(h.wait_events("mcp-close-mcp-1", 1, std::chrono::milliseconds(100)).empty());

  a = h.call("mcp_kill", {{"id", "mcp-1"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(h.wait_events("mcp-close-mcp-1", 1), (std::vector<json>{""}));
  EXPECT_TRUE(zombie_children().empty());

  a = h.call("mcp_write", {{"id", "mcp-1"}, {"message", "x"}});
  EXPECT_EQ(a.error, "MCP process 'mcp-1' not found");
  // Killing an unknown id succeeds with null, whereas writing to one is an error.
  a = h.call("mcp_kill", {{"id", "never-started"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
}

TEST(ExecMcpTest, ALineWithoutEndIsDroppedAndItsServerDisconnected) {
  Harness h;
  // A 50 MB result still passes; then 200 MB without a line break, and the server stays.
  const std::string script =
      "head -c 50000000 /dev/zero | tr '\\0' a; echo; head -c 200000000 /dev/zero | tr '\\0' b; exec sleep 100";
  // The limit of 64 MiB is 67,108,864 bytes, so the first line of 50,000,000 fits and the second
  // of 200,000,000 does not. The final sleep keeps the process alive, so the close event has to
  // come from the limit and not from the child's exit.
  auto a = h.call("mcp_spawn", spawn_args("endless", "sh", {"-c", script}));
  ASSERT_TRUE(a.ok) << a.error;
  auto msgs = h.wait_events("mcp-msg-endless", 1, std::chrono::seconds(60));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].get<std::string>(), std::string(50000000, 'a'));
  EXPECT_EQ(h.wait_events("mcp-err-endless", 1, std::chrono::seconds(60)),
            (std::vector<json>{"[MCP] Output line of 'endless' over 64 MiB dropped; server disconnected"}));
  EXPECT_EQ(h.wait_events("mcp-close-endless", 1, std::chrono::seconds(60)), (std::vector<json>{""}));
  EXPECT_EQ(h.wait_events("mcp-msg-endless", 2, std::chrono::milliseconds(200)).size(), 1u);  // nothing cut passed on
  EXPECT_TRUE(h.call("mcp_kill", {{"id", "endless"}}).ok);
  EXPECT_TRUE(zombie_children().empty());
}

// "VmRSS" or "VmHWM" (the peak) of this process, in bytes.
size_t memory_of_this_process(const std::string& field) {
  std::ifstream in("/proc/self/status");
  // The kernel gives the value in kB, so "VmRSS: 2048 kB" becomes 2,097,152; stoull skips the
  // leading blanks and stops before the unit. A missing field gives 0, which the caller checks
  // for.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// A server writing without end and without a line break costs this side about the line
// limit (never a second copy of the line), for as long as it takes to notice, and nothing
// once it is disconnected.
TEST(ExecMcpTest, MemoryStaysFlatUnderAnEndlessLineAndIsGivenBack) {
  constexpr size_t kMiB = 1024 * 1024, kLineLimit = 64 * kMiB;
  Harness h;
  // Taken after the harness is built, so that its own memory belongs to the baseline.
  const size_t before = memory_of_this_process("VmRSS");
  ASSERT_GT(before, 0u);
  // The peak is measured from here on (written "5", the kernel starts it again).
  {
    // Without the reset, the peak could still hold the large strings of an earlier test in the
    // same process.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5" << std::flush;
    ASSERT_TRUE(reset.good()) << "cannot reset the peak resident size";
  }
  auto a = h.call("mcp_spawn", spawn_args("endless", "cat", {"/dev/zero"}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h.wait_events("mcp-err-endless", 1, std::chrono::seconds(60)).size(), 1u);
  EXPECT_EQ(h.wait_events("mcp-close-endless", 1, std::chrono::seconds(60)).size(), 1u);
  const size_t peak = memory_of_this_process("VmHWM");
  // The allowance is 64 + 32 = 96 MiB above the baseline; a second full copy of the line would
  // need about 128 MiB and fail.
  EXPECT_LE(peak, before + kLineLimit + 32 * kMiB) << "peak " << peak / kMiB << " MiB, before " << before / kMiB;
  EXPECT_TRUE(h.call("mcp_kill", {{"id", "endless"}}).ok);
  const size_t after = memory_of_this_process("VmRSS");
  // The margin is well below the 64 MiB line, so a buffer kept after the disconnect would show
  // here.
  EXPECT_LE(after, before + 16 * kMiB) << "after " << after / kMiB << " MiB, before " << before / kMiB;
  EXPECT_TRUE(zombie_children().empty());
}

TEST(ExecMcpTest, DuplicateIdKeepsTheFirstAndReapsTheSecond) {
  Harness h;
  const std::string first = "first" + unique_token(), second = "second" + unique_token();
  // The command after cat keeps the shell itself running, with the token in its command line. The
  // cat process does not carry the token, hence the count of exactly one below.
  ASSERT_TRUE(h.call("mcp_spawn", spawn_args("dup", "sh", {"-c", "cat; true " + first})).ok);
  auto a = h.call("mcp_spawn", spawn_args("dup", "sh", {"-c", "sleep 100; true " + second}));
  EXPECT_EQ(a.error, "MCP process 'dup' already running");
  EXPECT_EQ(live_with(first).size(), 1u);
  // Nothing waits here: the refused shell must be gone and reaped by the time the error is
  // answered.
  EXPECT_TRUE(live_with(second).empty());
  EXPECT_TRUE(zombie_children().empty());

  ASSERT_TRUE(h.call("mcp_write", {{"id", "dup"}, {"message", "still here"}}).ok);
  EXPECT_EQ(h.wait_events("mcp-msg-dup", 1), (std::vector<json>{"still here"}));
}

TEST(ExecMcpTest, SpawnFailureAndTheServersOwnPath) {
  Harness h;
  auto a = h.call("mcp_spawn", spawn_args("bad", "no-such-mcp-server", {}));
  EXPECT_EQ(a.error,
            "Failed to spawn 'no-such-mcp-server': No such file or directory (os error 2). Check "
            "that the command is installed and in your PATH.");

  // A PATH in the configuration decides both the lookup and what the server sees.
  TempDir bin;
  // The folder is private to this test, so the program can be found only through the configured
  // PATH. That PATH also lists the system folders because the script runs cat.
  write_file(bin / "my-server", "#!/bin/sh\necho \"$PATH\"\nexec cat\n", true);
  a = h.call("mcp_spawn", spawn_args("own", "my-server", {}, {{"PATH", bin.path() + ":/bin:/usr/bin"}, {"X", "1"}}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(h.wait_events("mcp-msg-own", 1), (std::vector<json>{bin.path() + ":/bin:/usr/bin"}));
}

TEST(ExecMcpTest, AWriteStuckOnAChildThatDoesNotReadNeverBlocksKill) {
  Harness h;
  ASSERT_TRUE(h.call("mcp_spawn", spawn_args("deaf", "sleep", {"100"})).ok);
  // Far more than a pipe holds: this write blocks until the child is gone.
  auto stuck = std::async(std::launch::async, [&] {
    // The 4 MiB message goes out on its own thread because the call does not return while the pipe
    // is full.
    return h.call("mcp_write", {{"id", "deaf"}, {"message", std::string(4 << 20, 'x')}});
  });
  EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  auto start = Clock::now();
  auto a = h.call("mcp_kill", {{"id", "deaf"}}, std::chrono::seconds(5));
  EXPECT_TRUE(a.ok) << a.error;
  // The kill has to answer while the write is still blocked, so it cannot wait for that write to
  // finish.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The harness ignores SIGPIPE, so the broken pipe comes back as an error instead of ending the
  // test process.
  EXPECT_EQ(stuck.get().error, "stdin write error: Broken pipe (os error 32)");
}

TEST(ExecMcpTest, ExitKillsEveryChildAndWhatItStarted) {
  TempDir home;
  const std::string token = unique_token();
  std::string input;
  // The servers are started as b, then a, but the exit messages below are expected with a first,
  // so start order does not decide it. In each, the shell turns into cat and leaves the sleep in
  // the background, which would survive if only the direct child were killed.
  for (const char* id : {"b", "a"})
    input += json{{"id", id}, {"cmd", "mcp_spawn"},
                  {"args", spawn_args(id, "sh", {"-c", "sleep 1000." + token + " & exec cat"})}}
                 .dump() +
             "\n";
  CliRun r = run_cli({"serve"}, {{"HOME", home.path()}}, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(R"({"id":"a","ok":null})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"id":"b","ok":null})"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[MCP] Killed process on exit: a\n[MCP] Killed process on exit: b\n"),
            std::string::npos)
      << r.err;
  // The sleeps are not children of this process and cannot be waited for, so they get a moment to
  // disappear.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(live_with(token).empty());
}

}  // namespace
