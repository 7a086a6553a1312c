// A stop signal for coroutines on one io_context: one boolean value whose every send counts as
// a change. A receiver waits for a change in a race with other work (`wait() || read`) and then
// takes it. Waiting never consumes the change: when the other side of a race completes first,
// the change is still there for the next take(), so a stop cannot be lost.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <set>

namespace tarvolen::intake {

// Touched on the io_context's own thread only.
class StopSignal {
 public:
  bool value() const { return value_; }

  void send(bool v) {
    value_ = v;
    ++version_;
    for (auto* t : waiters_) t->cancel();
  }

  class Receiver {
   public:
    // The value held now counts as seen.
    explicit Receiver(StopSignal& s) : s_(&s), seen_(s.version_) {}

    // True when the value changed since last seen; it then counts as seen.
    bool take() {
      if (seen_ == s_->version_) return false;
      seen_ = s_->version_;
      return true;
    }

    // Completes once the value changed since last seen (true) or when the wait is cancelled
    // (false). The change stays unseen until take().
    boost::asio::awaitable<bool> wait() {
      for (;;) {
        if (seen_ != s_->version_) co_return true;
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
        s_->waiters_.insert(&t);
        struct Leave {
          StopSignal* s;
          boost::asio::steady_timer* t;
          ~Leave() { s->waiters_.erase(t); }
        } leave{s_, &t};
        co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (seen_ == s_->version_) co_return false;
      }
    }

   private:
    StopSignal* s_;
    uint64_t seen_;
  };

 private:
  bool value_ = false;
  uint64_t version_ = 0;
  std::set<boost::asio::steady_timer*> waiters_;
};

}  // namespace tarvolen::intake
