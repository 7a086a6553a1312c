#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "app/events.h"

using namespace tarvolen;

namespace {

constexpr std::string_view kHead = "window.__TARVOLEN__&&window.__TARVOLEN__.__deliverAll(";
constexpr std::string_view kTail = ");";

// The [name, payload] list a delivery script hands to the page.
json delivered(const std::string& script) {
  EXPECT_EQ(script.substr(0, kHead.size()), kHead);
  EXPECT_EQ(script.substr(script.size() - kTail.size()), kTail);
  return json::parse(script.substr(kHead.size(), script.size() - kHead.size() - kTail.size()));
}

}  // namespace

// Producers on many threads, one consumer that takes only when a push asked for it (as the main
// loop does): every event arrives once, each thread's in the order it emitted them, and no take
// is asked for while one is already due.
TEST(EventQueueTest, EveryEventArrivesOnceInItsThreadsOrder) {
  constexpr int kThreads = 8, kEach = 2000;
  EventQueue queue;
  std::mutex mu;
  std::condition_variable cv;
  int due = 0;
  bool producing = true;
  std::vector<std::vector<int>> seen(kThreads);
  size_t takes = 0, empty_takes = 0;

  std::thread consumer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return due > 0 || !producing; });
      if (due == 0) return;
      --due;
      lock.unlock();
      auto batch = queue.take();
      ++takes;
      if (batch.empty()) ++empty_takes;
      for (auto& e : batch) seen[e.payload["thread"].get<int>()].push_back(e.payload["seq"].get<int>());
      lock.lock();
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (queue.push("chunk", {{"thread", t}, {"seq", i}}, "")) {
          std::lock_guard lock(mu);
          ++due;
          cv.notify_one();
        }
      }
    });
  }
  for (auto& p : producers) p.join();
  {
    std::lock_guard lock(mu);
    producing = false;
    cv.notify_one();
  }
  consumer.join();

  EXPECT_TRUE(queue.take().empty()) << "an event was pushed without a take asked for it";
  EXPECT_EQ(empty_takes, 0u) << "a take was asked for while another was already due";
  EXPECT_GE(takes, 1u);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// One script per window holds exactly the events meant for it, in order, with their payloads
// unchanged, and is plain ASCII whatever the payload holds.
TEST(EventQueueTest, OneScriptPerWindowHoldsItsEventsInOrder) {
  const std::string invalid_utf8 = std::string("a\xff") + "b";
  const std::vector<EventQueue::Pending> events = {
      {"stream:chunk", {{"text", "first"}}, ""},
      {"window:focus-changed", {{"focused", true}}, "settings"},
      {"stream:chunk", {{"text", "中文 \u2028 </script> \"quoted\" \\ back"}}, ""},
      {"updater:download", {{"id", 9007199254740993LL}, {"data", {{"chunkLength", 1.5}}}}, "main"},
      {"close-requested", nullptr, ""},
      {"stream:chunk", json::array({1, "two", json::object()}), "main"},
      {"stream:chunk", {{"text", invalid_utf8}}, ""},
  };

  const std::string main_script = page_delivery_script(events, "main");
  for (unsigned char c : main_script) ASSERT_LT(c, 0x80) << main_script;
  EXPECT_EQ(main_script.find('\n'), std::string::npos);
  const json for_main = delivered(main_script);
  const json expected_main = json::array({
      json::array({"stream:chunk", events[0].payload}),
      json::array({"stream:chunk", events[2].payload}),
      json::array({"updater:download", events[3].payload}),
      json::array({"close-requested", nullptr}),
      json::array({"stream:chunk", events[5].payload}),
      json::array({"stream:chunk", {{"text", "a\xef\xbf\xbd" "b"}}}),
  });
  EXPECT_EQ(for_main, expected_main);

  const json for_settings = delivered(page_delivery_script(events, "settings"));
  ASSERT_EQ(for_settings.size(), 5u);
  EXPECT_EQ(for_settings[1], json::array({"window:focus-changed", {{"focused", true}}}));
  EXPECT_EQ(for_settings[4][1]["text"], "a\xef\xbf\xbd" "b");

  // Nothing for a window that no event names, and nothing from no events at all.
  EXPECT_EQ(page_delivery_script({events[1], events[3]}, "other"), "");
  EXPECT_EQ(page_delivery_script({}, "main"), "");
}
