// A real Core with its setup step, in a private temporary home, for the store tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <sstream>
#include <string>

#include "app/core.h"
#include "command_calls.h"
#include "config/app_config.h"

namespace stores_test {

namespace fs = std::filesystem;
using tarvolen::Answer;
using tarvolen::json;

inline constexpr const char* kMachineA = "00112233445566778899aabbccddeeff";
inline constexpr const char* kMachineB = "ffeeddccbbaa99887766554433221100";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// A folder of its own under /tmp, removed with everything in it at the end of the scope.
struct ScratchDir {
  fs::path path;
  explicit ScratchDir(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    path = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Runs `work` over and over in a child process and kills the child at a moment drawn from
// `rng` (up to `max_us` microseconds): a crash at a random point of the work. Answers false
// when the child ended on its own (its work failed) instead of being killed.
inline bool run_and_kill(std::mt19937& rng, int max_us, const std::function<void()>& work) {
  std::uniform_int_distribution<int> delay_us(0, max_us);
  const auto delay = std::chrono::microseconds(delay_us(rng));
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      for (;;) work();
    } catch (...) {
      ::_exit(3);
    }
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

class StoreHarness : public ::testing::Test, public CommandCalls {
 protected:
  StoreHarness() {
    char tmpl[] = "/tmp/tarvolen-stores-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    fs::create_directories(home_);
    fs::create_directories(tmp_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TARVOLEN_MACHINE_ID", kMachineA, 1);
  }
  ~StoreHarness() override {
    core_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Builds a fresh Core (a new run of the program) and runs its setup step; answers what
  // the setup step wrote on standard error.
  std::string start(const char* machine = kMachineA) {
    core_.reset();
    ::setenv("TARVOLEN_MACHINE_ID", machine, 1);
    core_ = std::make_unique<tarvolen::Core>(tarvolen::build_app_context({}), nullptr);
    ::testing::internal::CaptureStderr();
    core_->setup();
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path data_dir() const { return home_ / "Library" / "Application Support" / "ai.tarvolen.desktop"; }
  fs::path secrets_file() const { return data_dir() / "secrets.bin"; }
  fs::path fallback_file() const {
    return tmp_ / ("tarvolen-" + std::to_string(::getuid())) / "tarvolen-secrets-fallback.bin";
  }

  tarvolen::Dispatcher& calls_dispatcher() override { return core_->dispatcher(); }

  fs::path root_, home_, tmp_;
  std::unique_ptr<tarvolen::Core> core_;
};

}  // namespace stores_test
