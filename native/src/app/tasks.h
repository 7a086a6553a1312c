// Threads for asynchronous commands and their blocking work.
//
// Command bodies are ordinary blocking C++; an elastic pool (threads made on demand, idle
// ones kept a while) lets long runs such as a 300-second shell command proceed side by
// side without starving each other, which a small fixed pool would do.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarvolen {

class ElasticPool {
 public:
  explicit ElasticPool(size_t max_threads = 512);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Jobs of one named lane (a command) never take more than three quarters of the threads:
  // the rest stays free for everything else. An unnamed job has no such limit.
  void post(std::function<void()> job, std::string lane = {});
  // Waits for every thread to finish its current job; later posts are dropped.
  void shutdown();

 private:
  struct Job {
    std::function<void()> fn;
    std::string lane;
  };
  // A thread waiting for work, woken on its own: the one that went idle last is woken first,
  // as its caches and its processor are the likeliest still to be warm.
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };
  bool may_start(const Job& j) const;
  size_t startable() const;
  bool wake_one();
  void worker();
  std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<Job> jobs_;
  std::map<std::string, size_t> running_;  // per lane
  std::vector<Idle*> idle_;                // not yet woken, the latest last
  size_t max_threads_;
  size_t lane_limit_;
  size_t threads_ = 0;
  bool stopping_ = false;
};

// The process-wide pools.
ElasticPool& async_pool();
ElasticPool& blocking_pool();

// Runs `fn` on the blocking pool and waits. An exception escaping `fn` (the equivalent of a
// panic) is answered as `join_prefix` + its text, e.g. "Task join error: ...".
template <class Fn>
auto run_blocking(Fn fn, const std::string& join_prefix) -> decltype(fn());

std::string join_failure_text(const std::string& prefix, std::exception_ptr e);

}  // namespace tarvolen

#include "app/args.h"

namespace tarvolen {

template <class Fn>
auto run_blocking(Fn fn, const std::string& join_prefix) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> fut = task->get_future();
  blocking_pool().post([task] { (*task)(); });
  try {
    return fut.get();
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    throw CommandError(join_failure_text(join_prefix, std::current_exception()));
  }
}

}  // namespace tarvolen
