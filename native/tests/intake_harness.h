// Shared by the event-intake tests: a record of events and log lines to wait on, a child
// process speaking JSON lines (the fake Feishu server, the command-line driver), and the
// fake Feishu server itself.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace intake_test {

using nlohmann::json;
using namespace std::chrono_literals;

// Items arriving from other threads, kept in order, with a wait for what a test expects.
template <class T>
class Recorder {
 public:
  void add(T item) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(item));
    cv_.notify_all();
  }
  std::vector<T> all() {
    std::lock_guard lock(mu_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }
  // The items passing `test` once there are at least `count` of them (or all there are after
  // `limit`).
  std::vector<T> wait(const std::function<bool(const T&)>& test, size_t count = 1,
                      std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    std::vector<T> found;
    cv_.wait_for(lock, limit, [&] {
      found.clear();
      for (const auto& i : items_)
        if (test(i)) found.push_back(i);
      return found.size() >= count;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

struct Event {
  std::string name;
  json payload;
};

// A child process fed JSON lines on standard input; each line it prints is handed to
// `on_line`. Standard error goes to a file.
class LineChild {
 public:
  LineChild(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
            const std::filesystem::path& stderr_path, std::function<void(const std::string&)> on_line)
      : stderr_path_(stderr_path), on_line_(std::move(on_line)) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      bool replaced = false;
      for (const auto& [k, v] : env) replaced = replaced || entry.rfind(k + "=", 0) == 0;
      if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(err);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      FILE* f = ::fdopen(fd, "r");
      std::string line;
      for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
          line.push_back(static_cast<char>(c));
          continue;
        }
        on_line_(line);
        line.clear();
      }
      std::fclose(f);
    });
  }
  ~LineChild() { finish(); }

  void write_line(const std::string& line) {
    std::string l = line + "\n";
    EXPECT_EQ(::write(to_child_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }

  // Ends standard input, waits for the child (killing it after `grace`) and answers what it
  // wrote on standard error.
  std::string finish(std::chrono::milliseconds grace = 10s) {
    if (pid_ > 0) {
      ::close(to_child_);
      auto end = std::chrono::steady_clock::now() + grace;
      int st = 0;
      while (::waitpid(pid_, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &st, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      pid_ = -1;
      reader_.join();
    }
    std::FILE* f = std::fopen(stderr_path_.c_str(), "r");
    std::string text;
    if (f) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  std::filesystem::path stderr_path_;
  std::function<void(const std::string&)> on_line_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::thread reader_;
};

// A private folder removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvolen-intake-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The fake Feishu open platform (e2e/fake-feishu/server.mjs) in a child process: HTTPS token
// and endpoint routes and a secure WebSocket, on 127.0.0.1 with a certificate of its own.
class FakeFeishu {
 public:
  explicit FakeFeishu(const json& options = json::object())
      : child_({"node", script(), "--port", "0", "--dir", (dir_.path() / "tls").string(), "--config", options.dump()},
               {}, dir_.path() / "fake-stderr.txt", [this](const std::string& line) {
                 try {
                   records_.add(json::parse(line));
                 } catch (...) {
                   records_.add(json{{"type", "garbled"}, {"line", line}});
                 }
               }) {
    auto ready = records_.wait([](const json& r) { return r["type"] == "listening"; });
    if (ready.empty()) {
      ADD_FAILURE() << "the fake Feishu server did not start: " << child_.finish(1s);
      return;
    }
    base_url_ = ready[0]["baseUrl"];
    ca_file_ = ready[0]["caFile"];
  }

  static std::string script() {
    return (std::filesystem::path(TARVOLEN_TEST_DATA) / "../../../e2e/fake-feishu/server.mjs").lexically_normal().string();
  }

  const std::string& base_url() const { return base_url_; }
  const std::string& ca_file() const { return ca_file_; }

  // A command of the fake's control surface ({"cmd": "send" | "close" | "drop" | "configure", ...}).
  void command(const json& cmd) { child_.write_line(cmd.dump()); }

  // An event frame carrying `event` as its payload.
  void send_event(const json& event, uint64_t seq_id, uint64_t log_id, const std::string& type = "event") {
    command({{"cmd", "send"}, {"event", event}, {"seqId", seq_id}, {"logId", log_id}, {"type", type}});
  }

  std::vector<json> wait(const std::string& type, size_t count = 1, std::chrono::milliseconds limit = 15s) {
    return records_.wait([&](const json& r) { return r["type"] == type; }, count, limit);
  }
  std::vector<json> of(const std::string& type) {
    std::vector<json> out;
    for (auto& r : records_.all())
      if (r["type"] == type) out.push_back(r);
    return out;
  }

 private:
  Scratch dir_;
  Recorder<json> records_;
  LineChild child_;
  std::string base_url_, ca_file_;
};

// A text message event as the platform sends it.
inline json message_event(const std::string& message_id, int64_t create_time_ms,
                          const std::string& event_type = "im.message.receive_v1") {
  return {{"schema", "2.0"},
          {"header", {{"event_type", event_type}, {"create_time", std::to_string(create_time_ms)}}},
          {"event", {{"message", {{"message_id", message_id}, {"content", R"({"text":"hi"})"}}}}}};
}

inline int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace intake_test
