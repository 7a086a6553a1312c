// Events sent from the detached reader threads of command runs and MCP children.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "app/dispatcher.h"
#include "app/events.h"

namespace tarvolen {

// Reader threads may outlive the call that started them, even the application's exit
// handling; once closed, the gate drops their events instead of reaching an event bus that
// is being torn down.
class EventGate {
 public:
  explicit EventGate(EventBus& bus) : bus_(&bus) {}

  // Failures (an invalid event name) are dropped.
  void emit(const std::string& name, const json& payload) noexcept {
    std::shared_lock lock(mu_);
    if (!bus_) return;
    try {
      bus_->emit(name, payload);
    } catch (...) {
    }
  }
  void close() {
    std::unique_lock lock(mu_);
    bus_ = nullptr;
  }

 private:
  std::shared_mutex mu_;
  EventBus* bus_;
};

// The gate registered with the application; a dispatcher without one (a bare test table)
// gets a gate of its own.
inline std::shared_ptr<EventGate> event_gate_of(Invocation& inv) {
  if (auto g = inv.try_state<EventGate>()) return g;
  return std::make_shared<EventGate>(inv.events);
}

}  // namespace tarvolen
