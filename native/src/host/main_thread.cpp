#include <future>
#include <memory>

#include "host/host_access.h"

namespace tarvolen {

void run_on_main(std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

json await_on_main(std::function<void(std::function<void(Answer)>)> start) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = std::make_shared<bool>(false);  // main thread only
  std::future<Answer> result = promise->get_future();
  run_on_main([start = std::move(start), promise, answered] {
    auto done = [promise, answered](Answer a) {
      if (*answered) return;
      *answered = true;
      promise->set_value(std::move(a));
    };
    try {
      start(done);
    } catch (const CommandError& e) {
      done(Answer::error_of(e.what()));
    } catch (const std::exception& e) {
      done(Answer::error_of(e.what()));
    }
  });
  Answer a = result.get();
  if (!a.ok) throw CommandError(a.error);
  return a.value;
}

HostWindow& target_window(HostAccess& host, Invocation& inv) {
  std::string label = inv.args.optional_or<std::string>("label", inv.window_label);
  HostWindow* w = host.find_window(label);
  if (!w) throw CommandError("window not found");
  return *w;
}

}  // namespace tarvolen
