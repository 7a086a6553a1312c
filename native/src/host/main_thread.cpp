#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "host/host_access.h"

namespace tarvolen {

namespace {

// Work for the main thread, handed over by other threads (answers of commands, events). One
// source stays attached and drains everything queued each time it runs, instead of a source
// made, attached and destroyed for every answer: a burst of answers costs one wake-up.
struct MainQueue {
  GSource source;  // first: GLib allocates the whole struct
  std::mutex* mu;
  std::vector<std::function<void()>>* jobs;
};

gboolean drain_main_queue(GSource* source, GSourceFunc, gpointer) {
  auto* q = reinterpret_cast<MainQueue*>(source);
  // Unready before taking the jobs: one queued after the swap makes it ready again.
  g_source_set_ready_time(source, -1);
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(*q->mu);
    jobs.swap(*q->jobs);
  }
  for (auto& job : jobs) job();
  return G_SOURCE_CONTINUE;
}

MainQueue& main_queue() {
  static MainQueue* queue = [] {
    static GSourceFuncs funcs = {nullptr, nullptr, drain_main_queue, nullptr, nullptr, nullptr};
    auto* q = reinterpret_cast<MainQueue*>(g_source_new(&funcs, sizeof(MainQueue)));
    q->mu = new std::mutex;
    q->jobs = new std::vector<std::function<void()>>;
    g_source_set_priority(&q->source, G_PRIORITY_DEFAULT);
    g_source_set_name(&q->source, "tarvolen main queue");
    g_source_set_ready_time(&q->source, -1);
    // A job that runs a nested main loop must not hold back the answers queued behind it,
    // as it did not when each answer had a source of its own.
    g_source_set_can_recurse(&q->source, TRUE);
    g_source_attach(&q->source, nullptr);  // lives as long as the program
    return q;
  }();
  return *queue;
}

}  // namespace

void run_on_main(std::function<void()> f) {
  // Where the main context is this thread's, or free for it to take (no loop runs yet), at
  // once, as g_main_context_invoke does.
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    f();
    return;
  }
  if (g_main_context_acquire(context)) {
    f();
    g_main_context_release(context);
    return;
  }
  MainQueue& q = main_queue();
  bool first;
  {
    std::lock_guard lock(*q.mu);
    first = q.jobs->empty();
    q.jobs->push_back(std::move(f));
  }
  if (first) g_source_set_ready_time(&q.source, 0);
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
