// What the window host offers its platform services (dialogs, clipboard, opener, window
// commands, ...): its windows by label, the event bus, the context and the exit path.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app/dispatcher.h"
#include "config/app_config.h"

namespace tarvolen {

// One window of the application with its web view.
struct HostWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Every member is for the GTK main thread.
class HostAccess {
 public:
  virtual ~HostAccess() = default;
  virtual HostWindow* find_window(const std::string& label) = 0;  // null when there is none
  virtual EventBus& events() = 0;
  virtual const AppContext& context() const = 0;
  // The normal exit path (exit hooks, windows closed, loop left), after the current call.
  virtual void request_exit(int code) = 0;
  // The same exit path, then the program starts again in this process.
  virtual void request_restart() = 0;
  // Another window of the application showing `cfg.url`, created hidden and not yet
  // realised so the caller can finish it before showing it; null when the label is taken
  // or the application's windows are not up yet.
  virtual HostWindow* open_window(const WindowConfig& cfg) = 0;
  // Hides a window at once and destroys it after the current call (no close request).
  virtual void close_window(const std::string& label) = 0;
};

// Queues `f` for the GTK main thread; safe from any thread.
void run_on_main(std::function<void()> f);

// For asynchronous command bodies (worker threads): runs `start` on the main thread and
// waits until it hands its answer to the callback it was given (which may happen later,
// from a GTK signal). An error answer is thrown as CommandError.
json await_on_main(std::function<void(std::function<void(Answer)>)> start);

// The window a command acts on: the `label` argument when given, else the caller's.
HostWindow& target_window(HostAccess& host, Invocation& inv);

}  // namespace tarvolen
