// The command dispatcher: finds a command by its exact name, reads its arguments, runs it
// on the calling thread or as an asynchronous task, and answers exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/args.h"
#include "app/events.h"
#include "app/payload.h"
#include "app/state.h"

namespace tarvolen {

struct AppContext;
class HostServices;

enum class Mode { Sync, Async };

struct Answer {
  bool ok = true;
  json value;          // when ok
  std::string error;   // when !ok

  static Answer value_of(json v) { return {true, std::move(v), {}}; }
  static Answer error_of(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Responder = std::function<void(Answer)>;

// Everything a command body may use.
class Invocation {
 public:
  Invocation(const std::string& command, const Payload& payload, const std::string& window_label,
             StateRegistry& state, EventBus& events, HostServices* host,
             std::shared_ptr<const AppContext> context)
      : args(command, payload),
        window_label(window_label),
        events(events),
        host(host),
        context(std::move(context)),
        state_(state) {}

  // Managed state named by the command; refused when it was never registered.
  template <class T>
  std::shared_ptr<T> state() const {
    auto s = state_.try_get<T>();
    if (!s)
      throw CommandError("state not managed for field `state` on command `" + args.command() +
                         "`. You must call `.manage()` before using this command");
    return s;
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.try_get<T>();
  }

  Args args;
  const std::string& window_label;
  EventBus& events;
  HostServices* host;  // null in the command-line driver
  std::shared_ptr<const AppContext> context;

 private:
  StateRegistry& state_;
};

using CommandBody = std::function<json(Invocation&)>;
// A command that waits on something else (a network transfer) rather than working: it starts
// the wait and answers through the responder when it ends, so no thread is held meanwhile.
using DeferredBody = std::function<void(Invocation&, Responder)>;

// A place in a command's arguments (a JSON pointer) and the form of the data it takes there.
struct BulkSlot {
  std::string at;
  bool bytes = false;  // a binary value; else text
};

struct CommandSpec {
  std::string name;
  Mode mode = Mode::Sync;
  CommandBody body;
  // Platform services ("plugin:fs|read_file") are checked against the caller's permission
  // set; the application's own commands are not.
  bool platform = false;
  // Set instead of `body` for a command that answers later; it runs on the calling thread
  // and must not block.
  DeferredBody deferred;
  // Where the command reads a bulk call's data as it lies (bulk_data_at), without a copy. Data
  // anywhere else, or in the other form, is placed in the arguments as for any command, so the
  // command's own argument checks see it.
  std::optional<BulkSlot> bulk_slot;
};

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, CommandSpec> by_name_;
};

// Decides whether a window may call a platform command; empty result = allowed, otherwise
// the refusal text.
using AccessCheck = std::function<std::string(const std::string& window, const std::string& cmd)>;

class Dispatcher {
 public:
  Dispatcher(CommandTable table, StateRegistry& state, EventBus& events,
             std::shared_ptr<const AppContext> context, HostServices* host);

  // Where asynchronous answers go back to: the host posts them to its main thread, the
  // driver answers in place.
  void set_answer_poster(std::function<void(std::function<void()>)> poster) {
    post_answer_ = std::move(poster);
  }
  void set_access_check(AccessCheck check) { access_check_ = std::move(check); }
  // Which plugins exist: a "plugin:NAME|..." call for any other is refused with
  // "plugin NAME not found" before the command is looked up.
  void set_plugin_check(std::function<bool(std::string_view plugin)> known) {
    known_plugin_ = std::move(known);
  }

  // Handles one call; `respond` is called exactly once (synchronously for synchronous
  // commands and refusals, later for asynchronous ones).
  void dispatch(const std::string& name, Payload payload, const std::string& window_label,
                Responder respond);

  const CommandTable& table() const { return table_; }
  StateRegistry& state() { return state_; }
  EventBus& events() { return events_; }

 private:
  Answer run_body(const CommandSpec& spec, const Payload& payload, const std::string& window);
  void run_deferred(const CommandSpec& spec, const Payload& payload, const std::string& window,
                    Responder respond);

  CommandTable table_;
  StateRegistry& state_;
  EventBus& events_;
  std::shared_ptr<const AppContext> context_;
  HostServices* host_;
  std::function<void(std::function<void()>)> post_answer_;
  AccessCheck access_check_;
  std::function<bool(std::string_view)> known_plugin_;
};

}  // namespace tarvolen
