#include "app/core.h"

namespace tarvolen {

Core::Core(std::shared_ptr<const AppContext> context, HostServices* host,
           const std::function<void(CommandTable&)>& extra)
    : context_(std::move(context)) {
  CommandTable table = build_command_table();
  if (extra) extra(table);
  dispatcher_ = std::make_unique<Dispatcher>(std::move(table), state_, events_, context_, host);
}

void Core::setup() { data_dir_ = data_directory(context_->config.identity.identifier); }

void Core::add_exit_hook(std::function<void(StateRegistry&)> hook) {
  std::lock_guard lock(exit_mu_);
  exit_hooks_.push_back(std::move(hook));
}

void Core::on_exit() {
  std::vector<std::function<void(StateRegistry&)>> hooks;
  {
    std::lock_guard lock(exit_mu_);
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
