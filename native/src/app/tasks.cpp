#include "app/tasks.h"

#include <chrono>
#include <thread>

namespace tarvolen {

ElasticPool::ElasticPool(size_t max_threads) : max_threads_(max_threads) {}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::post(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Every queued job needs a thread of its own: one may run for minutes.
  if (jobs_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void ElasticPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, std::chrono::seconds(10),
                             [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woke || (stopping_ && jobs_.empty())) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs answer their own failures; nothing may end the program from here.
    }
    lock.lock();
  }
  --threads_;
  done_cv_.notify_all();
}

void ElasticPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return threads_ == 0; });
}

ElasticPool& async_pool() {
  static auto* pool = new ElasticPool(512);  // lives until exit; threads may still run then
  return *pool;
}

ElasticPool& blocking_pool() {
  static auto* pool = new ElasticPool(512);
  return *pool;
}

std::string join_failure_text(const std::string& prefix, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return prefix + "task panicked: " + ex.what();
  } catch (...) {
    return prefix + "task panicked";
  }
}

}  // namespace tarvolen
