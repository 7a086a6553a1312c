// The stop signal the Feishu loop races against its reads and waits: a change is never lost,
// whichever side of a race completes first.
#include "intake/stop_signal.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tarvolen::intake::StopSignal;

// Runs `body` as a coroutine on a fresh io_context until everything on it is done.
template <class Body>
void run(Body body) {
  asio::io_context io;
  asio::co_spawn(io, body(io), asio::detached);
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(io.stopped()) << "the coroutine did not finish";
}

TEST(StopSignalTest, AChangeOutlivesARaceTheOtherSideWon) {
  StopSignal s;
  bool first = false, again = true;
  run([&](asio::io_context&) -> asio::awaitable<void> {
    StopSignal::Receiver rx(s);
    // The other side sends the stop itself and completes at once, ahead of the wait.
    auto other = [&]() -> asio::awaitable<void> {
      s.send(true);
      co_return;
    };
    co_await (other() || rx.wait());
    first = rx.take();
    again = rx.take();
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(again);  // one change is taken once
  EXPECT_TRUE(s.value());
}

TEST(StopSignalTest, AWaitEndsWithTheChangeOrWithTheOtherSide) {
  StopSignal s;
  bool woke = false, taken = false, idle_taken = true;
  size_t idle_winner = 9;
  run([&](asio::io_context& io) -> asio::awaitable<void> {
    StopSignal::Receiver rx(s);
    // Nothing sent: a timer that runs out first ends the wait with nothing to take.
    asio::steady_timer t(io, std::chrono::milliseconds(1));
    auto r = co_await (rx.wait() || t.async_wait(asio::as_tuple(asio::use_awaitable)));
    idle_winner = r.index();
    idle_taken = rx.take();
    // A send from elsewhere wakes a wait that has no deadline. A reset counts as a change too.
    asio::post(io, [&] { s.send(false); });
    woke = co_await rx.wait();
    taken = rx.take();
  });
  EXPECT_EQ(idle_winner, 1u);
  EXPECT_FALSE(idle_taken);
  EXPECT_TRUE(woke);
  EXPECT_TRUE(taken);
}

}  // namespace
