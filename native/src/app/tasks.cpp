#include "app/tasks.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarvolen {

ElasticPool::ElasticPool(size_t max_threads)
    : max_threads_(max_threads), lane_limit_(std::max<size_t>(1, max_threads * 3 / 4)) {}

ElasticPool::~ElasticPool() { shutdown(); }

bool ElasticPool::may_start(const Job& j) const {
  if (j.lane.empty()) return true;
  auto it = running_.find(j.lane);
  return it == running_.end() || it->second < lane_limit_;
}

size_t ElasticPool::startable() const {
  size_t n = 0;
  std::map<std::string, size_t> taken;
  for (const auto& j : jobs_) {
    if (j.lane.empty()) {
      ++n;
      continue;
    }
    auto it = running_.find(j.lane);
    size_t busy = (it == running_.end() ? 0 : it->second) + taken[j.lane];
    if (busy < lane_limit_) {
      ++n;
      ++taken[j.lane];
    }
  }
  return n;
}

bool ElasticPool::wake_one() {
  if (idle_.empty()) return false;
  Idle* w = idle_.back();
  idle_.pop_back();
  w->woken = true;
  w->cv.notify_one();
  return true;
}

void ElasticPool::post(std::function<void()> job, std::string lane) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  jobs_.push_back({std::move(job), std::move(lane)});
  // Every job that may start needs a thread of its own: one may run for minutes.
  if (startable() > idle_.size() && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    // One idle thread is enough for one job: waking them all only makes them queue for the lock.
    wake_one();
  }
}

void ElasticPool::worker() {
  Idle me;
  std::unique_lock lock(mu_);
  for (;;) {
    auto next = std::find_if(jobs_.begin(), jobs_.end(), [this](const Job& j) { return may_start(j); });
    if (next != jobs_.end()) {
      Job job = std::move(*next);
      jobs_.erase(next);
      if (!job.lane.empty()) ++running_[job.lane];
      lock.unlock();
      try {
        job.fn();
      } catch (...) {
        // Jobs answer their own failures; nothing may end the program from here.
      }
      job.fn = nullptr;  // what the job holds goes now, not when the next one comes
      lock.lock();
      // A job its lane's limit held back may start now: this thread, already awake, looks first.
      if (!job.lane.empty() && --running_[job.lane] == 0) running_.erase(job.lane);
      continue;
    }
    if (stopping_) break;
    me.woken = false;
    idle_.push_back(&me);
    if (!me.cv.wait_for(lock, std::chrono::seconds(10), [&] { return me.woken; })) {
      // Idle for long: the thread ends unless work came in just now.
      idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
      if (std::none_of(jobs_.begin(), jobs_.end(), [this](const Job& j) { return may_start(j); })) break;
    }
  }
  --threads_;
  done_cv_.notify_all();
}

void ElasticPool::shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  while (wake_one()) {
  }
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
