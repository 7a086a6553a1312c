/*
 * Builds the command table and the dispatcher around one shared state registry and event bus,
 * prepares the data directory and stores in a separate setup step, and runs the collected hooks at
 * exit.
 */
#include "app/core.h"

#include "config/permissions.h"
#include "exec/exec_commands.h"
#include "platform/service_commands.h"
#include "stores/store_commands.h"

namespace tarvolen {

Core::Core(std::shared_ptr<const AppContext> context, HostServices* host,
           const std::function<void(CommandTable&)>& extra)
    : context_(std::move(context)) {
  CommandTable table = build_command_table();
  if (extra) extra(table);
  // The table is moved in here, so `extra` must have added its commands before.
  dispatcher_ = std::make_unique<Dispatcher>(std::move(table), state_, events_, context_, host);
  install_permission_checks(*dispatcher_);
  register_exec_state(*this);
  register_platform_service_state(*this);
}

void Core::setup() {
  data_dir_ = data_directory(context_->config.identity.identifier);
  setup_stores(*this);
}

void Core::add_exit_hook(std::function<void(StateRegistry&)> hook) {
  std::lock_guard lock(exit_mu_);
  exit_hooks_.push_back(std::move(hook));
}

void Core::on_exit() {
  std::vector<std::function<void(StateRegistry&)>> hooks;
  {
    std::lock_guard lock(exit_mu_);
    // Hooks run from a copy, without the lock, so one that calls add_exit_hook does not deadlock.
    hooks = exit_hooks_;
  }
  for (auto& h : hooks) {
    try {
      h(state_);
    } catch (...) {
      // The exit goes on whatever a hook met.
    }
  }
}

}  // namespace tarvolen
