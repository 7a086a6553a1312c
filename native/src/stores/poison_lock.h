// A mutex that stays broken once a holder failed in a way nobody planned for: the state it
// guards may be half changed, so every later caller is refused rather than served from it.
#pragma once

#include <mutex>

namespace tarvolen {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonLock {
 public:
  // Runs `fn` with the lock held. A failure of type `Expected` is an ordinary answer; any
  // other failure poisons the lock and goes on to the caller. Once poisoned, `refuse` is
  // called (it must throw) instead of `fn`. The lock is released on every path.
  template <class Expected, class Fn, class Refuse>
  decltype(auto) run(Fn&& fn, Refuse&& refuse) {
    std::lock_guard lock(mu_);
    if (poisoned_) refuse();
    try {
      return fn();
    } catch (const Expected&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
};

}  // namespace tarvolen
