// The login shell's PATH for children, its fallback, and the environment allow-list; each
// through a fresh driver process, since the PATH is computed once per process.
#include <gtest/gtest.h>

#include <chrono>

#include "exec_harness.h"

using namespace exec_test;

namespace {

// Checks which PATH and environment variables reach a child, by running the driver with a made-up
// home folder and reading what it prints. The helper adds that home and bash to the environment,
// turns the sandbox off and returns the command's JSON answer, or null when the driver printed no
// ok line. The tests fill the home with start-up files first, then compare the answer with the
// PATH lines logged on standard error, which come back through the optional raw result.
json argv_run(const std::string& home, const std::string& program,
              const std::vector<std::string>& args,
              std::vector<std::pair<std::string, std::string>> env, CliRun* raw = nullptr) {
  env.emplace_back("HOME", home);
  env.emplace_back("SHELL", "/bin/bash");
  json call = {{"program", program}, {"args", args}, {"sandboxEnabled", false}};
  CliRun r = run_cli({"invoke", "run_argv_command", call.dump()}, env);
  if (raw) *raw = r;
  return cli_ok_value(r);
}

TEST(ExecLoginPathTest, ChildrenGetTheLoginShellsPath) {
  TempDir home;
  const std::string tools = home / "my tools";
  write_file(tools + "/mytool", "#!/bin/sh\necho tool ran\n", true);
  // The text printed on both sides of the export must stay out of the resolved PATH.
  write_file(home / ".profile", "echo banner before\nexport PATH=\"" + tools + ":$PATH\"\necho banner after\n");

  CliRun raw;
  // Found along the login PATH, which the child also receives.
  json v = argv_run(home.path(), "mytool", {}, {}, &raw);
  EXPECT_EQ(v["stdout"], "tool ran") << raw.out << raw.err;
  v = argv_run(home.path(), "printenv", {"PATH"}, {}, &raw);
  const std::string path = v["stdout"];
  EXPECT_EQ(path.rfind(tools + ":", 0), 0u) << path;
  EXPECT_NE(raw.err.find("[Tarvolen AI PATH] Resolved from login shell: " + path + "\n"),
            std::string::npos)
      << raw.err;
}

TEST(ExecLoginPathTest, AHangingStartUpFileFallsBackAfterEightSeconds) {
  TempDir home;
  // The token becomes the fraction of the sleep time, so the process lasts a little over 20
  // seconds and can be found by its command line.
  const std::string token = unique_token();
  // Only the interactive probe hangs; the command run itself is not interactive.
  write_file(home / ".profile", "case $- in *i*) sleep 20." + token + ";; esac\n");
  // Version folders rank as text, not as numbers: v9.0.0 beats v20.11.1 because '9' sorts after
  // '2'. The v99 link would rank higher still if it counted.
  for (const char* d : {".cargo/bin", ".nvm/versions/node/v18.20.0/bin",
                        ".nvm/versions/node/v20.11.1/bin", ".nvm/versions/node/v9.0.0/bin"})
    std::filesystem::create_directories(home / d);
  // A link is not taken for a version folder.
  std::filesystem::create_directory_symlink(home / ".nvm/versions/node/v18.20.0",
                                            home / ".nvm/versions/node/v99");

  CliRun raw;
  auto start = std::chrono::steady_clock::now();
  json v = argv_run(home.path(), "printenv", {"PATH"}, {{"PATH", "/usr/bin:/bin:/usr/bin"}}, &raw);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The upper bound lies below the 20 second sleep, so a shell that was simply waited for cannot
  // pass.
  EXPECT_GE(took, 7.5);
  EXPECT_LT(took, 14.0);

  // The inherited value is kept as it is, repeated entry included, with the extra folders
  // appended.
  std::string expected = "/usr/bin:/bin:/usr/bin";
  if (file_exists("/usr/local/bin")) expected += ":/usr/local/bin";
  expected += ":" + (home / ".cargo/bin") + ":" + (home / ".nvm/versions/node/v9.0.0/bin");
  EXPECT_EQ(v["stdout"], expected) << raw.out;
  EXPECT_NE(raw.err.find("[Tarvolen AI PATH] Login shell timed out after 8s, using fallback PATH\n"
                         "[Tarvolen AI PATH] Using fallback PATH: " + expected + "\n"),
            std::string::npos)
      << raw.err;
  // The start-up file's own child went with the killed shell.
  EXPECT_TRUE(live_with("sleep 20." + token).empty());
}

TEST(ExecLoginPathTest, EnvVarsAnswersOnlyAllowedNames) {
  TempDir home;
  // HOME is asked for twice but is one key in the answer. PYTHONPATH is set yet left out, so
  // allowing PYTHON does not allow longer names that begin with it.
  json call = {{"names", {"HOME", "LC_ALL", "NODE_OPTIONS", "MCP_SERVER_X", "AWS_SECRET_ACCESS_KEY",
                          "PYTHON", "PYTHONPATH", "UNSET_BUT_TARVOLEN_", "TARVOLEN_", "HOME"}}};
  CliRun r = run_cli({"invoke", "get_env_vars", call.dump()},
                     {{"HOME", home.path()}, {"LC_ALL", "C.UTF-8"}, {"NODE_OPTIONS", "--x"},
                      {"MCP_SERVER_X", "m"}, {"AWS_SECRET_ACCESS_KEY", "secret"}, {"PYTHON", "py"},
                      {"PYTHONPATH", "/p"}, {"TARVOLEN_", "bare"}},
                     "", true);
  EXPECT_EQ(cli_ok_value(r), (json{{"HOME", home.path()}, {"LC_ALL", "C.UTF-8"}, {"NODE_OPTIONS", "--x"},
                                   {"MCP_SERVER_X", "m"}, {"PYTHON", "py"}, {"TARVOLEN_", "bare"}}))
      << r.out;

  r = run_cli({"invoke", "get_env_vars", R"({"names":[]})"}, {{"HOME", home.path()}});
  EXPECT_EQ(r.out, "ok {}\n");
}

}  // namespace
