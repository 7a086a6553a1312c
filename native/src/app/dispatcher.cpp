/*
 * Looks up a command by name, passes it through the plugin and permission checks, settles where
 * bulk data lies and then runs it in one of three ways. Synchronous bodies run and answer on the
 * calling thread, asynchronous ones on the pool, and deferred ones start on the calling thread and
 * answer through a responder. Exceptions from a body become error answers. Answers from the pool
 * and from deferred commands pass through the answer poster, while refusals and synchronous
 * answers go straight to the responder.
 */
#include "app/dispatcher.h"

#include <atomic>
#include <iostream>

#include "app/tasks.h"

namespace tarvolen {

void CommandTable::add(CommandSpec spec) {
  // The name is copied first because `spec` is moved from below. Adding a name again replaces the
  // earlier command.
  std::string name = spec.name;
  by_name_[name] = std::move(spec);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));  // exact, case-sensitive
  return it == by_name_.end() ? nullptr : &it->second;
}

// The order is unspecified, as the map is unordered.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [n, _] : by_name_) out.push_back(n);
  return out;
}

// Until set_answer_poster is called, answers run in place on whichever thread produced them.
Dispatcher::Dispatcher(CommandTable table, StateRegistry& state, EventBus& events,
                       std::shared_ptr<const AppContext> context, HostServices* host)
    : table_(std::move(table)),
      state_(state),
      events_(events),
      context_(std::move(context)),
      host_(host),
      post_answer_([](std::function<void()> f) { f(); }) {}

// A CommandError's text reaches the caller unchanged; other exceptions are logged and get the
// command's name in front.
Answer Dispatcher::run_body(const CommandSpec& spec, const Payload& payload,
                            const std::string& window) {
  try {
    Invocation inv(spec.name, payload, window, state_, events_, host_, context_);
    return Answer::value_of(spec.body(inv));
  } catch (const CommandError& e) {
    return Answer::error_of(e.what());
  } catch (const std::exception& e) {
    // A fault inside a command must never end the program.
    std::cerr << "[dispatcher] command " << spec.name << " failed: " << e.what() << std::endl;
    return Answer::error_of("command " + spec.name + " failed: " + e.what());
  } catch (...) {
    std::cerr << "[dispatcher] command " << spec.name << " failed" << std::endl;
    return Answer::error_of("command " + spec.name + " failed");
  }
}

void Dispatcher::dispatch(const std::string& name, Payload payload,
                          const std::string& window_label, Responder respond) {
  if (known_plugin_ && name.rfind("plugin:", 0) == 0) {
    // 7 is the length of "plugin:". In "plugin:fs|read_file" the bar is at 9, so two characters
    // from 7 give "fs"; without a bar the whole rest is the plugin's name.
    size_t bar = name.find('|', 7);
    std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    if (!known_plugin_(plugin)) {
      respond(Answer::error_of("plugin " + plugin + " not found"));
      return;
    }
  }
  const CommandSpec* spec = table_.find(name);
  if (!spec) {
    respond(Answer::error_of("Command " + name + " not found"));
    return;
  }
  // Refuses before the body runs or reads an argument.
  if (spec->platform && access_check_) {
    std::string refusal = access_check_(window_label, name);
    if (!refusal.empty()) {
      respond(Answer::error_of(refusal));
      return;
    }
  }
  // Bulk data stays where it lies when both place and form match the command's slot. Otherwise it
  // is copied into the arguments, ahead of the three ways to run, so each sees the same payload.
  if (payload.bulk && !(spec->bulk_slot && payload.bulk->at == spec->bulk_slot->at &&
                        payload.bulk->bytes == spec->bulk_slot->bytes))
    place_bulk_copy(payload);
  // Tested before `mode`, which has no effect on a deferred command.
  if (spec->deferred) {
    run_deferred(*spec, payload, window_label, std::move(respond));
    return;
  }
  if (spec->mode == Mode::Sync) {
    respond(run_body(*spec, payload, window_label));
    return;
  }
  // The task may run after this call has returned, so payload, window label and responder move to
  // shared storage. `this` and `spec` are captured as plain pointers: the dispatcher and its table
  // must outlive the task.
  auto shared = std::make_shared<Payload>(std::move(payload));
  auto window = std::make_shared<std::string>(window_label);
  auto respond_ptr = std::make_shared<Responder>(std::move(respond));
  // Each command has its own lane: however many calls of one command wait, the pool keeps
  // threads for the others.
  async_pool().post(
      [this, spec, shared, window, respond_ptr] {
        auto answer = std::make_shared<Answer>(run_body(*spec, *shared, *window));
        post_answer_([respond_ptr, answer] { (*respond_ptr)(std::move(*answer)); });
      },
      spec->name);
}

void Dispatcher::run_deferred(const CommandSpec& spec, const Payload& payload, const std::string& window,
                              Responder respond) {
  // A deferred body may answer and then throw, or answer from two threads. exchange() returns
  // false to the first caller alone, so later answers are dropped, including those from the catch
  // blocks below.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto respond_ptr = std::make_shared<Responder>(std::move(respond));
  Responder done = [post = post_answer_, answered, respond_ptr](Answer a) {
    if (answered->exchange(true)) return;  // exactly once
    auto answer = std::make_shared<Answer>(std::move(a));
    post([respond_ptr, answer] { (*respond_ptr)(std::move(*answer)); });
  };
  try {
    // `inv` ends when this function returns and its arguments refer to `payload`, so a deferred
    // body must copy whatever it needs later.
    Invocation inv(spec.name, payload, window, state_, events_, host_, context_);
    spec.deferred(inv, done);
  } catch (const CommandError& e) {
    done(Answer::error_of(e.what()));
  } catch (const std::exception& e) {
    std::cerr << "[dispatcher] command " << spec.name << " failed: " << e.what() << std::endl;
    done(Answer::error_of("command " + spec.name + " failed: " + e.what()));
  } catch (...) {
    std::cerr << "[dispatcher] command " << spec.name << " failed" << std::endl;
    done(Answer::error_of("command " + spec.name + " failed"));
  }
}

}  // namespace tarvolen
