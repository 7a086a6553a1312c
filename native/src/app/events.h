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

// Events on their way to the pages. They are emitted from any thread; the main loop takes all
// that are waiting at once, so that a burst (a download's progress, a run of file changes)
// reaches each page in one script instead of one evaluation each.
class EventQueue {
 public:
  struct Pending {
    std::string name;
    json payload;
    std::string target;  // empty: every window
  };

  // Safe from any thread. True when the queue was empty: the caller then has one take() run.
  bool push(std::string name, json payload, std::string target);
  // Everything waiting, in the order it was pushed; the queue is empty afterwards.
  std::vector<Pending> take();

 private:
  std::mutex mu_;
  std::vector<Pending> pending_;
};

// The script that hands the events meant for the window `label` to its page's listeners, in
// order, in one evaluation; empty when none of them is for that window.
std::string page_delivery_script(const std::vector<EventQueue::Pending>& events, const std::string& label);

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
