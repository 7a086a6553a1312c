// The command-line driver through a real child process: the contract other tools rely on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

struct Proc {
  int status;
  std::string out;
};

// Runs a command through the shell and collects its standard output. A child ended by a signal has
// no exit code and is reported as -1, which differs from any real one.
Proc run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// HOME is set as a shell assignment in front of the program, so the child keeps its files under
// the temporary directory. Further assignments can be put before it, as the context test does.
std::string cli() { return std::string("HOME=") + std::filesystem::temp_directory_path().string() + " " + TARVOLEN_CLI_PATH; }

TEST(CliTest, InvokePrintsEventsThenTheAnswer) {
  Proc ok = run(cli() + " invoke 'plugin:app|version'");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ok \"0.1.2\"\n");

  Proc missing = run(cli() + " invoke no_such_command '{}'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "err Command no_such_command not found\n");

  // The emitted event must be printed before the answer, with its payload as compact JSON.
  Proc ev = run(cli() + " invoke 'plugin:event|emit' '{\"event\":\"trigger-http-event\",\"payload\":{\"a\":[1,\"x\"]}}'");
  EXPECT_EQ(ev.status, 0);
  EXPECT_EQ(ev.out, "event trigger-http-event {\"a\":[1,\"x\"]}\nok null\n");

  Proc bad = run(cli() + " invoke 'plugin:event|emit' '{\"event\":\"bad name\"}'");
  EXPECT_EQ(bad.status, 1);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message open.
  EXPECT_EQ(bad.out.rfind("err Event name must include only", 0), 0u) << bad.out;
}

TEST(CliTest, ServeAnswersEachLineAndSurvivesBadInput) {
  auto dir = std::filesystem::temp_directory_path() / "tarvolen-cli-test";
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, so the file is complete before
  // the driver reads it.
  std::ofstream(dir / "in.jsonl") << R"({"id":1,"cmd":"plugin:app|name"})" << "\n"
                                  << "not json\n"
                                  << R"({"id":2,"cmd":"plugin:event|emit","args":{"event":"x","payload":5}})" << "\n"
                                  << R"({"id":3,"cmd":"window_hide "})" << "\n";
  Proc r = run(cli() + " serve < " + (dir / "in.jsonl").string());
  EXPECT_EQ(r.status, 0);
  std::vector<nlohmann::json> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l));
  // Four requests give five lines because the emit request produces its event and then its answer.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], (nlohmann::json{{"id", 1}, {"ok", "塔沃AI"}}));
  // A line that cannot be parsed has no id to return, so the answer carries null in its place.
  EXPECT_TRUE(lines[1]["id"].is_null());
  EXPECT_TRUE(lines[1]["err"].is_string());
  EXPECT_EQ(lines[2], (nlohmann::json{{"event", "x"}, {"payload", 5}}));
  EXPECT_EQ(lines[3], (nlohmann::json{{"id", 2}, {"ok", nullptr}}));
  // The command name is taken literally: its trailing space makes it unknown and shows up as the
  // double space in the message.
  EXPECT_EQ(lines[4], (nlohmann::json{{"id", 3}, {"err", "Command window_hide  not found"}}));
}

// Lines a misbehaving or hostile client may send. Each is answered with an error and the
// driver goes on with the next line: nothing here may end it.
TEST(CliTest, ServeSurvivesHostileRequestLines) {
  // The depths lie far beyond the limit of 256, so a parser that recursed without a limit would
  // risk running out of stack.
  const std::string deep_array = std::string(50000, '[') + std::string(50000, ']');
  std::string deep_object;
  for (int i = 0; i < 30000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(30000, '}');
  struct Case {
    const char* name;
    std::string line;
    std::string err_prefix;
  };
  const Case cases[] = {
      {"bytes that are not UTF-8 in a name", "{\"id\":1,\"cmd\":\"x\xff\xfe\"}", "bad request: "},
      {"a lone continuation byte outside strings", "{\"id\":1,\"cmd\":\"a\"}\x80", "bad request: "},
      {"a NUL byte", std::string("{\"id\":1,\0\"cmd\":\"a\"}", 22), "bad request: "},
      {"arrays nested 50,000 deep", "{\"id\":1,\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"e\",\"payload\":" +
                                          deep_array + "}}",
       "bad request: JSON nested deeper than 256 levels"},
      {"objects nested 30,000 deep with a deep id", "{\"id\":" + deep_object + ",\"cmd\":\"secret_list\"}",
       "bad request: JSON nested deeper than 256 levels"},
  };
  auto dir = std::filesystem::temp_directory_path() / "tarvolen-cli-hostile";
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    // A plain request follows each bad line, and its answer proves that the driver kept reading.
    // Binary mode writes the odd bytes as they are.
    std::ofstream(dir / "in.jsonl", std::ios::binary | std::ios::trunc)
        << c.line << "\n" << R"({"id":2,"cmd":"plugin:app|name"})" << "\n";
    Proc r = run(cli() + " serve < " + (dir / "in.jsonl").string() + " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << c.name;
    std::vector<nlohmann::json> lines;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) lines.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(lines.size(), 2u) << c.name << ": " << r.out.substr(0, 300);
    EXPECT_EQ(lines[0]["err"].get<std::string>().rfind(c.err_prefix, 0), 0u) << c.name << ": " << lines[0];
    EXPECT_EQ(lines[1], (nlohmann::json{{"id", 2}, {"ok", "塔沃AI"}})) << c.name;
  }
  // The raw bytes are quoted back replaced, never passed through.
  std::ofstream(dir / "in.jsonl", std::ios::binary | std::ios::trunc) << cases[0].line << "\n";
  Proc r = run(cli() + " serve < " + (dir / "in.jsonl").string());
  // The sequence searched for is U+FFFD, the replacement character, in UTF-8.
  EXPECT_NE(r.out.find("\xEF\xBF\xBD"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\xff'), std::string::npos);

  // The same limit for a single invocation's arguments.
  Proc inv = run(cli() + " invoke 'plugin:event|emit' '{\"event\":\"e\",\"payload\":" + std::string(300, '[') +
                 std::string(300, ']') + "}'");
  // 300 arrays exceed the 256 levels and are refused, while the 200 in the next call, with the
  // enclosing object added, still fit.
  EXPECT_EQ(inv.status, 1);
  EXPECT_EQ(inv.out, "err invalid JSON arguments: JSON nested deeper than 256 levels\n");
  Proc fits = run(cli() + " invoke 'plugin:event|emit' '{\"event\":\"e\",\"payload\":" + std::string(200, '[') +
                  std::string(200, ']') + "}'");
  EXPECT_EQ(fits.status, 0) << fits.out.substr(0, 200);
}

TEST(CliTest, ContextFailureExitsWith101) {
  // Standard error is merged into the output here, so the exact comparison covers everything the
  // failing program prints on either stream.
  Proc r = run("TARVOLEN_FAIL_CONTEXT=1 " + cli() + " invoke 'plugin:app|version' 2>&1");
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out, "the generated application context failed during its creation\n");
}

}  // namespace
