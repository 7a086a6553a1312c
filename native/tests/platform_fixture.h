// Shared by the platform service tests: the real command table behind a dispatcher with the
// permission checks installed, calls that wait for their answer, and a private folder tree
// that stands in for the user's home and temporary folders.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/dispatcher.h"
#include "config/permissions.h"

namespace platform_test {

using tarvolen::Answer;
using tarvolen::json;
namespace stdfs = std::filesystem;

// One event as a window would receive it.
struct SeenEvent {
  std::string name;
  json payload;
  std::string target;
};

class Bridge {
 public:
  Bridge() {
    auto table = tarvolen::build_command_table();
    // An application command: outside the permission sets.
    table.add({"app_ping", tarvolen::Mode::Sync, [](tarvolen::Invocation&) { return json("pong"); }});
    dispatcher_ = std::make_unique<tarvolen::Dispatcher>(std::move(table), state_, events_, nullptr, nullptr);
    tarvolen::install_permission_checks(*dispatcher_);
    events_.add_sink([this](const std::string& name, const json& payload, const std::string& target) {
      std::lock_guard lock(mu_);
      seen_.push_back({name, payload, target});
      cv_.notify_all();
    });
  }

  Answer call(const std::string& window, const std::string& cmd, json args = json::object(),
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return dispatch(window, cmd, tarvolen::Payload::from_json(std::move(args)), limit);
  }
  Answer dispatch(const std::string& window, const std::string& cmd, tarvolen::Payload payload,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto fut = done->get_future();
    dispatcher_->dispatch(cmd, std::move(payload), window, [done](Answer a) { done->set_value(std::move(a)); });
    if (fut.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " did not answer";
      return Answer::error_of("no answer");
    }
    return fut.get();
  }
  Answer main(const std::string& cmd, json args = json::object()) { return call("main", cmd, std::move(args)); }

  // Waits until an event named `name` has arrived (after `from` events already seen).
  std::optional<SeenEvent> wait_event(const std::string& name, size_t from, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    std::optional<SeenEvent> found;
    cv_.wait_for(lock, limit, [&] {
      for (size_t i = from; i < seen_.size(); ++i)
        if (seen_[i].name == name) {
          found = seen_[i];
          return true;
        }
      return false;
    });
    return found;
  }
  size_t event_count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  std::vector<SeenEvent> events() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  tarvolen::StateRegistry state_;
  tarvolen::EventBus events_;
  std::unique_ptr<tarvolen::Dispatcher> dispatcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenEvent> seen_;
};

// A private root outside /tmp (so that "/tmp/**" grants do not blur what $HOME and $TEMP
// allow), with HOME and TMPDIR pointing into it for the time of the test.
// A listener on 127.0.0.1 that never accepts: connections to it wait in its queue. Answers
// the descriptor (closed by the caller) and sets `port`.
inline int silent_listener(uint16_t& port, int backlog = 16) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return s;
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

class TempHome {
 public:
  TempHome() {
    std::string base = stdfs::is_directory("/var/tmp") ? "/var/tmp" : stdfs::temp_directory_path().string();
    std::string templ = base + "/tarvolen-platform-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    root_ = buf.data();
    home_ = root_ + "/home";
    temp_ = root_ + "/tmp";
    stdfs::create_directories(home_);
    stdfs::create_directories(temp_);
    save("HOME", old_home_);
    save("TMPDIR", old_tmp_);
    setenv("HOME", home_.c_str(), 1);
    setenv("TMPDIR", temp_.c_str(), 1);
  }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("TMPDIR", old_tmp_);
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  const std::string& home() const { return home_; }
  const std::string& temp() const { return temp_; }
  std::string h(const std::string& rel) const { return home_ + "/" + rel; }

  void write(const std::string& path, const std::string& text) const {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) setenv(name, slot->c_str(), 1);
    else unsetenv(name);
  }
  std::string root_, home_, temp_;
  std::optional<std::string> old_home_, old_tmp_;
};

}  // namespace platform_test
