// Named events from the native side (or from a page) to every web view.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payload.h"

namespace tarvolen {

// Letters, digits, "-", "/", ":" and "_" only; anything else is refused.
bool is_valid_event_name(std::string_view name);

class EventBus {
 public:
  // target empty: every window; otherwise only windows with that label.
  using Sink = std::function<void(const std::string& name, const json& payload,
                                  const std::string& target)>;

  void add_sink(Sink sink);
  // Safe from any thread. Throws CommandError for an invalid name; nothing is sent then.
  void emit(const std::string& name, const json& payload);
  void emit_to(const std::string& target, const std::string& name, const json& payload);

 private:
  std::mutex mu_;
  std::vector<Sink> sinks_;
};

}  // namespace tarvolen
