// The parts of the program that need no display: context, managed state, events, the
// command table and dispatcher, the setup step and the exit handling. The window host and
// the command-line driver both build one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/events.h"
#include "app/state.h"
#include "config/app_config.h"

namespace tarvolen {

class Core {
 public:
  // `extra` adds commands only the window host can offer.
  Core(std::shared_ptr<const AppContext> context, HostServices* host,
       const std::function<void(CommandTable&)>& extra = {});

  // The setup step: runs once before any command is handled.
  void setup();
  // Exit requested and exit: idempotent, never cancels the exit.
  void on_exit();
  // Hooks run by on_exit, in registration order (e.g. killing MCP children).
  void add_exit_hook(std::function<void(StateRegistry&)> hook);

  const std::string& data_dir() const { return data_dir_; }
  const AppContext& context() const { return *context_; }
  std::shared_ptr<const AppContext> context_ptr() const { return context_; }
  StateRegistry& state() { return state_; }
  EventBus& events() { return events_; }
  Dispatcher& dispatcher() { return *dispatcher_; }

 private:
  std::shared_ptr<const AppContext> context_;
  StateRegistry state_;
  EventBus events_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string data_dir_;
  std::mutex exit_mu_;
  std::vector<std::function<void(StateRegistry&)>> exit_hooks_;
};

// Every command of the program, application commands and platform services alike.
CommandTable build_command_table();

}  // namespace tarvolen
