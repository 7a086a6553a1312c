// A real Core with its setup step, in a private temporary home, for the store tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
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
