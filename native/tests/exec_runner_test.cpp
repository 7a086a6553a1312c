// The shell, argument-vector and streaming runners through the real dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "exec/text_lines.h"
#include "exec_harness.h"

using namespace exec_test;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one command through the dispatcher with the sandbox off and returns the answer object.
// `extra` is merged last, so a test can add `cwd`, `timeout` or `background` and could even
// override the two defaults. A failed call is reported here without ending the test, so the
// caller's own comparison still runs.
json shell(Harness& h, const std::string& command, json extra = json::object()) {
  json args = {{"command", command}, {"sandboxEnabled", false}};
  args.update(extra);
  auto a = h.call("run_shell_command", args);
  EXPECT_TRUE(a.ok) << a.error;
  return a.value;
}

// Builds the complete answer, so comparing with it also fails on an unexpected extra key.
json output(const std::string& out, const std::string& err, int code) {
  return json{{"stdout", out}, {"stderr", err}, {"code", code}};
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The answer joins lines with "\n" and leaves out the final line break, while an empty line in the
// middle survives: "a\r\nb\r\n\nlast" comes back as "a\nb\n\nlast".
TEST(ExecRunnerTest, ShellAnswersOutputLinesAndExitStatus) {
  Harness h;
  TempDir dir;
  struct Case {
    const char* command;
    json expected;
  } cases[] = {
      {"printf 'a\\r\\nb\\r\\n\\nlast'", output("a\nb\n\nlast", "", 0)},
      {"echo out; echo err >&2; exit 3", output("out", "err", 3)},
      {"printf 'x\\ry\\n'", output("x\ry", "", 0)},  // only a "\r" before "\n" goes
      // Invalid UTF-8 costs one character, not the rest of the stream.
      {"printf 'ok\\n\\377bad\\nafter\\n'", output("ok\n\xEF\xBF\xBD" "bad\nafter", "", 0)},
      {"kill -9 $$", output("", "", -1)},  // ended by a signal, no time-out line
      {"cat; echo stdin-is-empty", output("stdin-is-empty", "", 0)},
      {"true", output("", "", 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(shell(h, c.command), c.expected) << c.command;

  EXPECT_EQ(shell(h, "pwd", {{"cwd", dir.path()}})["stdout"], dir.path());
}

TEST(ExecRunnerTest, TimeOutKillsAndSaysSo) {
  Harness h;
  auto start = Clock::now();
  json r = shell(h, "echo before; echo warn >&2; sleep 10", {{"timeout", 1}});
  // Five seconds lies well above the one-second limit, for slow machines, and well below the
  // ten-second sleep, so passing means the command was cut short.
  EXPECT_LT(seconds_since(start), 5.0);
  // What was printed before the kill is kept. The time-out line joins stderr after a line break,
  // and the code is -1, as for a death by signal.
  EXPECT_EQ(r, output("before", "warn\n[Command timed out after 1s and was killed]", -1));

  // 0 kills whatever is still running at once; the line comes first even without output.
  r = shell(h, "sleep 10", {{"timeout", 0}});
  EXPECT_EQ(r, output("", "\n[Command timed out after 0s and was killed]", -1));
}

TEST(ExecRunnerTest, EachStreamKeepsAtMostTenThousandLines) {
  Harness h;
  // Exactly at the cap nothing is cut: 10000 lines are joined by 9999 line breaks and no
  // truncation line follows.
  const std::string exact = shell(h, "seq 1 10000")["stdout"];
  EXPECT_EQ(std::count(exact.begin(), exact.end(), '\n'), 9999);
  EXPECT_TRUE(exact.ends_with("\n10000"));

  json r = shell(h, "seq 1 20000 >&2; echo done");
  const std::string err = r["stderr"];
  // 10000 kept lines plus the truncation line make 10001 lines, hence 10000 line breaks.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 10000);
  EXPECT_EQ(err.substr(0, 4), "1\n2\n");
  EXPECT_NE(err.find("\n10000\n[truncated: exceeded 10000 lines]"), std::string::npos);
  EXPECT_TRUE(err.ends_with("[truncated: exceeded 10000 lines]"));
  EXPECT_EQ(r["stdout"], "done");  // the other stream is not cut

  // One endless line is cut at 1 MiB instead of filling memory.
  r = shell(h, "head -c 3000000 /dev/zero | tr '\\0' a; echo; echo next");
  const std::string out = r["stdout"];
  // The rest of the overlong line is dropped up to its line break. It neither spills into further
  // lines nor swallows "next".
  EXPECT_EQ(out, std::string(tarvolen::exec::kMaxOutputLineBytes, 'a') + "\nnext");
}

TEST(ExecRunnerTest, BackgroundAnswersAfterAboutThreeSecondsAndLeavesItRunning) {
  Harness h;
  auto start = Clock::now();
  // `exec` lets sleep take over the shell's process, so the number printed by `$$` is also the pid
  // of the sleep that is probed and killed below.
  json r = shell(h, "echo $$; exec sleep 30", {{"background", true}});
  double took = seconds_since(start);
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(r["code"], 0);
  pid_t pid = std::stoi(r["stdout"].get<std::string>());
  // Signal 0 delivers nothing and just tests that the process exists.
  EXPECT_EQ(kill(pid, 0), 0) << "the background process must still run";
  kill(pid, SIGKILL);

  r = shell(h, "exec sleep 30", {{"background", true}});
  // With no output to report after the wait, stdout carries a fixed notice instead.
  EXPECT_EQ(r, output("服务已在后台启动", "", 0));
  // This command printed no pid, so it is found by its command line. The parent check spares a
  // "sleep 30" that someone else started on the machine.
  for (auto& p : live_with("sleep 30"))
    if (parent_of(p.pid) == getpid()) kill(p.pid, SIGKILL);

  // A command that ends within the three seconds answers its real end at once.
  start = Clock::now();
  r = shell(h, "echo quick; exit 4", {{"background", true}});
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(r, output("quick", "", 4));
}

TEST(ExecRunnerTest, StreamingSendsEachLineAndAnswersThemToo) {
  Harness h;
  auto a = h.call("run_shell_command_streaming",
                  {{"command", "echo a; echo b >&2; echo c"}, {"eventId", "run-1"},
                   {"sandboxEnabled", false}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, output("a\nc", "b", 0));
  auto events = h.wait_events("tarvolen://command-output-run-1", 3);
  // Lines of the two streams may arrive in either order relative to each other, so the events are
  // split first and order is checked within each stream.
  std::vector<json> out, err;
  for (auto& e : events) (e["stream"] == "stdout" ? out : err).push_back(e);
  EXPECT_EQ(out, (std::vector<json>{{{"stream", "stdout"}, {"line", "a"}},
                                    {{"stream", "stdout"}, {"line", "c"}}}));
  EXPECT_EQ(err, (std::vector<json>{{{"stream", "stderr"}, {"line", "b"}}}));

  // The line that meets the cap is still sent; the truncation line only answered.
  a = h.call("run_shell_command_streaming",
             {{"command", "seq 1 10001"}, {"eventId", "run-2"}, {"sandboxEnabled", false}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value["stdout"].get<std::string>().ends_with("\n10000\n[truncated: exceeded 10000 lines]"));
  events = h.wait_events("tarvolen://command-output-run-2", 10001);
  ASSERT_EQ(events.size(), 10001u);
  EXPECT_EQ(events.back()["line"], "10001");

  // An event id the event names cannot hold: no event, a complete answer.
  size_t before = h.events().size();
  a = h.call("run_shell_command_streaming",
             {{"command", "echo x"}, {"eventId", "bad id"}, {"sandboxEnabled", false}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, output("x", "", 0));
  // The two earlier runs already left events in this harness, so the count is compared with the
  // one taken before the call.
  EXPECT_EQ(h.events().size(), before);
}

TEST(ExecRunnerTest, ArgvPassesEachArgumentUnchanged) {
  Harness h;
  // printf repeats its format for each remaining argument, so every argument ends in its own "|".
  // A shell in between would expand `$HOME`, split at ";" or strip the quotes.
  auto a = h.call("run_argv_command", {{"program", "printf"},
                                       {"args", {"%s|", "a b", "\"q\" 'r'", "x;y", "$HOME"}},
                                       {"sandboxEnabled", false}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, output("a b|\"q\" 'r'|x;y|$HOME|", "", 0));
}

TEST(ExecRunnerTest, FailuresToStartAreErrors) {
  Harness h;
  auto a = h.call("run_argv_command", {{"program", "no-such-program-for-tarvolen"},
                                       {"args", json::array()},
                                       {"sandboxEnabled", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Failed to spawn command: No such file or directory (os error 2)");

  // A bad working folder fails the start with the same text as an unknown program, so the message
  // alone does not tell the two apart.
  a = h.call("run_shell_command",
             {{"command", "true"}, {"cwd", "/no/such/folder"}, {"sandboxEnabled", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Failed to spawn command: No such file or directory (os error 2)");

  a = h.call("run_shell_command", {{"timeout", 5}});
  EXPECT_EQ(a.error,
            "invalid args `command` for command `run_shell_command`: command run_shell_command "
            "missing required key command");
  // A negative time-out is refused while the arguments are read, instead of turning into a huge
  // unsigned number.
  a = h.call("run_shell_command", {{"command", "true"}, {"timeout", -1}});
  EXPECT_EQ(a.error,
            "invalid args `timeout` for command `run_shell_command`: invalid value: integer "
            "`-1`, expected u64");
}

}  // namespace
