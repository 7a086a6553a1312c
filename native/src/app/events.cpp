#include "app/events.h"

#include "app/args.h"

namespace tarvolen {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventBus::add_sink(Sink sink) {
  std::lock_guard lock(mu_);
  sinks_.push_back(std::move(sink));
}

void EventBus::emit(const std::string& name, const json& payload) { emit_to("", name, payload); }

void EventBus::emit_to(const std::string& target, const std::string& name, const json& payload) {
  if (!is_valid_event_name(name))
    throw CommandError(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  std::vector<Sink> sinks;
  {
    std::lock_guard lock(mu_);
    sinks = sinks_;
  }
  for (auto& s : sinks) s(name, payload, target);
}

}  // namespace tarvolen
