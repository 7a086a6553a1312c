// tarvolen-cli: the real dispatcher, managed state and setup step without a window.
//   tarvolen-cli invoke NAME [JSON]
//   tarvolen-cli serve            (JSON lines on standard input)
#include <csignal>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core.h"
#include "app/process_setup.h"
#include "app/serve_request.h"
#include "computer_use/x11/backend.h"

using namespace tarvolen;

namespace {

// Events and answers can be printed from pool threads; holding this for a whole line keeps lines
// from mixing.
std::mutex out_mu;

// Flushes each time, so a program reading through a pipe gets the line at once.
void print_line(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << '\n' << std::flush;
}

int usage() {
  std::cerr << "usage: tarvolen-cli invoke NAME [JSON]\n       tarvolen-cli serve\n";
  return 2;
}

// Empty text is not valid JSON, so a call without arguments is given an empty object instead of a
// parse error.
Payload parse_args(const std::string& text) {
  if (text.empty()) return Payload::from_json(json::object());
  return Payload::parse(text);
}

int run_invoke(Core& core, const std::string& name, const std::string& args_text) {
  // Added before the dispatch, so events emitted while the command runs are printed too.
  core.events().add_sink([](const std::string& n, const json& payload, const std::string&) {
    print_line("event " + n + " " + to_json_text(payload));
  });
  Payload payload;
  try {
    payload = parse_args(args_text);
  } catch (const std::exception& e) {
    print_line(std::string("err invalid JSON arguments: ") + e.what());
    return 1;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Answer answer;
  // The callback borrows this function's locals, which works because the function does not return
  // until `done` is set. It notifies while holding the lock, so the waiter cannot leave and
  // destroy `cv` during the call.
  core.dispatcher().dispatch(name, std::move(payload), "main", [&](Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // A synchronous command has answered already by now; the predicate then lets the wait return
    // at once.
    cv.wait(lock, [&] { return done; });
  }
  if (answer.ok) print_line("ok " + to_json_text(answer.value));
  else print_line("err " + answer.error);
  core.on_exit();
  return answer.ok ? 0 : 1;
}

int run_serve(Core& core) {
  core.events().add_sink([](const std::string& n, const json& payload, const std::string&) {
    print_line(to_json_text(json{{"event", n}, {"payload", payload}}));
  });
  std::mutex mu;
  std::condition_variable cv;
  size_t pending = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ServeRequest req = read_serve_request(line);
    // Copied because `req` ends with this iteration, while an asynchronous answer may come after
    // later lines were read. Answers can therefore be out of order, and the id pairs them with
    // requests.
    json id = req.id;
    if (!req.error.empty()) {
      print_line(to_json_text(json{{"id", id}, {"err", req.error}}));
      continue;
    }
    {
      std::lock_guard lock(mu);
      // Counted before the dispatch, which may answer before it returns; otherwise the decrement
      // would wrap from 0.
      ++pending;
    }
    core.dispatcher().dispatch(req.cmd, std::move(req.args), "main", [&, id](Answer a) {
      // Printed before the count drops, so the final wait cannot end with an answer still
      // unwritten.
      print_line(to_json_text(a.ok ? json{{"id", id}, {"ok", a.value}} : json{{"id", id}, {"err", a.error}}));
      std::lock_guard lock(mu);
      --pending;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    // Input has ended, but calls already started are allowed to finish before the exit hooks run.
    cv.wait(lock, [&] { return pending == 0; });
  }
  core.on_exit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  if (argc < 2) return usage();
  std::string mode = argv[1];
  if (mode == "invoke" && (argc < 3 || argc > 4)) return usage();
  if (mode != "invoke" && mode != "serve") return usage();

  auto context = build_app_context_on_big_stack(embedded_files());
  // The null host makes commands that need a window answer that there is none.
  Core core(context, nullptr);
  cu::install_x11_screen_backend(core);
  core.setup();
  if (mode == "invoke") return run_invoke(core, argv[2], argc == 4 ? argv[3] : "");
  return run_serve(core);
}
