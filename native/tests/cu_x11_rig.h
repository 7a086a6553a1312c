// A private X server for the computer-use tests: Xvfb with the openbox window manager,
// started once per test process (ctest runs each test in a process of its own, so tests
// never share a pointer or a keyboard), with real X programs as targets, xcompmgr when a
// test asks for a compositing manager, and xdotool and xwininfo to look at the result.
// Everything started here dies with the test process.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "computer_use/x11/capture.h"
#include "xvfb.h"

namespace cu_test {

inline bool wait_until(const std::function<bool()>& ready, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where a window's inside lies on the screen, as xwininfo reports it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class XRig {
 public:
  static constexpr int kWidth = 2880, kHeight = 1800;

  static XRig& get() {
    static XRig* rig = [] {
      auto* r = new XRig;
      std::atexit([] { get().shut_down(); });
      return r;
    }();
    return *rig;
  }

  const std::string& display() const { return display_; }

  // A program on the private display; its output (both streams) goes to `log` when given.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log = "",
              const std::vector<std::string>& env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setpgid(0, 0);
      int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      setenv("DISPLAY", display_.c_str(), 1);
      for (const auto& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    (started_ ? programs_ : children_).push_back(pid);
    return pid;
  }

  // Ends the programs and windows a test made, so the next test starts from a bare screen.
  void reset() {
    while (!programs_.empty()) stop(programs_.back());
    for (uint32_t w : made_) xcb_destroy_window(windows_->get(), w);
    made_.clear();
    windows_->sync();
  }

  // Ends a spawned program; its exit status, or -1 when it had to be killed.
  int stop(pid_t pid) {
    std::erase(programs_, pid);
    kill(-pid, SIGTERM);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A shell command on the private display; its standard output.
  std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(("DISPLAY=" + display_ + " " + command).c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
  }

  // The first visible window whose name matches `pattern` (a regular expression), waiting
  // for it to be mapped; 0 when none comes.
  unsigned long find_window(const std::string& pattern, int timeout_ms = 10000) {
    std::string id;
    wait_until([&] {
      id = run("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null | head -n1");
      return !id.empty();
    }, timeout_ms);
    return id.empty() ? 0 : std::stoul(id);
  }

  Geometry geometry(unsigned long window) {
    if (window == 0) return {};  // xwininfo would wait for a click
    std::istringstream in(run("xwininfo -id " + std::to_string(window)));
    Geometry g;
    for (std::string line; std::getline(in, line);) {
      auto value = [&](const char* label, int& out) {
        if (auto at = line.find(label); at != std::string::npos) out = std::stoi(line.substr(at + std::strlen(label)));
      };
      value("Absolute upper-left X:", g.x);
      value("Absolute upper-left Y:", g.y);
      value("Width:", g.width);
      value("Height:", g.height);
    }
    return g;
  }

  // A plain window of one colour that no window manager touches, until the test ends.
  uint32_t colour_window(int x, int y, int width, int height, uint32_t rgb) {
    xcb_connection_t* c = windows_->get();
    const uint32_t id = xcb_generate_id(c);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, windows_->root(), int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, id);
    windows_->sync();
    made_.push_back(id);
    return id;
  }

  // xcompmgr over the screen until the test ends or stops it; ready once it owns the
  // selection that tells programs a compositing manager runs.
  pid_t start_compositor() {
    const pid_t pid = spawn({"xcompmgr"});
    if (!wait_until([&] { return tarvolen::cu::x11::compositing_manager_running(*windows_); }))
      throw std::runtime_error("xcompmgr did not start");
    return pid;
  }

  tarvolen::cu::x11::Connection& connection() { return *windows_; }

 private:
  XRig() {
    const Xvfb server = start_xvfb(kWidth, kHeight);
    if (server.display.empty()) throw std::runtime_error("Xvfb did not start");
    children_.push_back(server.pid);
    display_ = server.display;
    setenv("DISPLAY", display_.c_str(), 1);
    windows_ = tarvolen::cu::x11::Connection::open();
    spawn({"openbox", "--sm-disable"});
    // The window manager is ready once it takes a new window into its list (it announces
    // itself on the root window a moment before it handles new windows).
    if (!wait_until([&] { return wm_manages_a_window(); })) throw std::runtime_error("openbox did not start");
    started_ = true;
  }

  bool wm_manages_a_window() {
    xcb_connection_t* c = windows_->get();
    const uint32_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, windows_->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, probe);
    windows_->sync();
    const bool managed = wait_until([&] {
      auto list = windows_->cardinals(windows_->root(), windows_->atom("_NET_CLIENT_LIST"));
      return std::find(list.begin(), list.end(), probe) != list.end();
    }, 200);
    xcb_destroy_window(c, probe);
    windows_->sync();
    return managed;
  }

  void shut_down() {
    reset();
    windows_.reset();
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      kill(-*it, SIGTERM);
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
    children_.clear();
  }

  std::string display_;
  std::vector<pid_t> children_;  // the server and the window manager
  std::vector<pid_t> programs_;  // what the tests started
  std::vector<uint32_t> made_;
  bool started_ = false;
  std::unique_ptr<tarvolen::cu::x11::Connection> windows_;
};

}  // namespace cu_test
