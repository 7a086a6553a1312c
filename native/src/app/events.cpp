/*
 * Checks event names, passes emitted events to the registered sinks, and gathers queued events
 * into one script for a page. The bus calls its sinks on the emitting thread, whereas the queue
 * holds events until take() empties it. Each has its own mutex.
 */
#include "app/events.h"

#include <utility>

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

bool EventQueue::push(std::string name, json payload, std::string target) {
  std::lock_guard lock(mu_);
  pending_.push_back({std::move(name), std::move(payload), std::move(target)});
  // True for the push that found the queue empty: five pushes in a row give one true, so one
  // take() is scheduled for them.
  return pending_.size() == 1;
}

std::vector<EventQueue::Pending> EventQueue::take() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, {});
}

std::string page_delivery_script(const std::vector<EventQueue::Pending>& events, const std::string& label) {
  // Every character beyond ASCII escaped: the list is read as script source, not as JSON.
  std::string list;
  for (const auto& e : events) {
    // An empty target matches each window.
    if (!e.target.empty() && e.target != label) continue;
    // The first matching event opens the list and later ones add a comma; the closing bracket
    // comes with the call below, giving [["a",1],["b",2]].
    list += list.empty() ? "[" : ",";
    list += "[" + json(e.name).dump(-1, ' ', true) + "," +
            e.payload.dump(-1, ' ', true, json::error_handler_t::replace) + "]";
  }
  if (list.empty()) return {};
  // The && makes the script do nothing on a page without that object.
  return "window.__TARVOLEN__&&window.__TARVOLEN__.__deliverAll(" + list + "]);";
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
    // Sinks are called from a copy, without the lock, so a sink may emit or add another; one added
    // meanwhile first sees the next event.
    sinks = sinks_;
  }
  for (auto& s : sinks) s(name, payload, target);
}

}  // namespace tarvolen
