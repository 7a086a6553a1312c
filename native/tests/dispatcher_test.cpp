/*
 * Runs commands through a Dispatcher built over a small table of throwaway handlers and compares
 * the answers with exact texts and values. The fixture owns the state registry, event bus and
 * dispatcher; its call() turns JSON text into a payload, dispatches it from window "main" and
 * hands back the answer. Tests needing a bytes payload, an async command or another window call
 * dispatch() themselves. The closing tests cover two pieces on their own: the name check of the
 * event bus, and the share of a thread pool that one lane may hold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "app/tasks.h"
#include "config/app_config.h"

using namespace tarvolen;

namespace {

// Element type for the "tray" command, so that refusals raised inside a nested record can be
// tested as well as those for plain arguments.
struct Channel {
  std::string platform;
  std::string label;
  uint32_t sessions;
};

}  // namespace

// The specialisation has to stand outside the unnamed namespace, and before the fixture, whose
// "tray" handler instantiates the reader for a vector of these.
template <>
struct tarvolen::ArgReader<Channel> {
  static Channel read(const ValueRef& r) {
    RecordFields f(r, "struct IMTrayStatus");
    // A braced list is evaluated left to right, so the fields are read in this order and the first
    // one that fails supplies the error text.
    return {f.required<std::string>("platform"), f.required<std::string>("label"),
            f.required<uint32_t>("sessions")};
  }
};

namespace {

// Not put into the registry by the fixture: one test relies on it being absent, another adds it.
struct Counter {
  int n = 0;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    CommandTable t;
    t.add({"echo_count", Mode::Sync,
           [](Invocation& inv) { return json(inv.args.required<uint32_t>("count")); }});
    t.add({"mark_delivered", Mode::Sync,
           [](Invocation& inv) { return json(inv.args.required<std::string>("noticeId")); }});
    t.add({"click", Mode::Sync,
           [](Invocation& inv) { return json(inv.args.optional_or<std::string>("button", "left")); }});
    t.add({"run", Mode::Sync, [](Invocation& inv) {
             return json{{"command", inv.args.required<std::string>("command")},
                         {"sandbox", inv.args.optional_or<bool>("sandboxEnabled", true)},
                         {"extra", inv.args.optional_or<std::vector<std::string>>("extraWritablePaths", {})}};
           }});
    t.add({"tray", Mode::Sync, [](Invocation& inv) {
             auto ch = inv.args.required<std::vector<Channel>>("imChannels");
             return json(ch.size());
           }});
    // The increment comes first, so the first successful call answers 1.
    t.add({"counted", Mode::Sync, [](Invocation& inv) { return json(++inv.state<Counter>()->n); }});
    // The return type is spelled out because a body that just throws would be deduced as void.
    t.add({"throws", Mode::Sync, [](Invocation&) -> json { throw std::runtime_error("boom"); }});
    t.add({"slow_async", Mode::Async, [](Invocation& inv) {
             std::this_thread::sleep_for(std::chrono::milliseconds(inv.args.required<uint32_t>("ms")));
             return json(inv.args.required<std::string>("tag"));
           }});
    // The table is moved in, so each command has to be added before this point. State can still be
    // added later through state_.
    dispatcher_ = std::make_unique<Dispatcher>(std::move(t), state_, events_, nullptr, nullptr);
  }

  // For Sync commands: the callback writes to locals of this function, so the answer has to arrive
  // before dispatch() returns. Counting the answers catches a command that never answers as well
  // as one that answers twice.
  Answer call(const std::string& name, const std::string& payload_json) {
    Answer out;
    int answers = 0;
    dispatcher_->dispatch(name, Payload::parse(payload_json), "main", [&](Answer a) {
      out = std::move(a);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << name;
    return out;
  }

  // Declared ahead of dispatcher_, so both are built before it and destroyed after it.
  StateRegistry state_;
  EventBus events_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatcherTest, RefusalTexts) {
  // Names match exactly: the trailing space in "echo_count " survives into the message, which
  // therefore has two spaces before "not found". 4294967296 is 2^32, one more than a u32 holds.
  // The "counted" case works because each test gets a fresh fixture with no Counter in it.
  struct Case {
    const char* name;
    const char* payload;
    const char* error;
  } cases[] = {
      {"echo_count ", "{}", "Command echo_count  not found"},
      {"Echo_count", "{}", "Command Echo_count not found"},
      {"mark_delivered", "{}",
       "invalid args `noticeId` for command `mark_delivered`: command mark_delivered missing required key noticeId"},
      {"mark_delivered", R"({"noticeId":null})",
       "invalid args `noticeId` for command `mark_delivered`: invalid type: null, expected a string"},
      {"echo_count", R"({"count":-1})",
       "invalid args `count` for command `echo_count`: invalid value: integer `-1`, expected u32"},
      {"echo_count", R"({"count":1.5})",
       "invalid args `count` for command `echo_count`: invalid type: floating point `1.5`, expected u32"},
      {"echo_count", R"({"count":4294967296})",
       "invalid args `count` for command `echo_count`: invalid value: integer `4294967296`, expected u32"},
      {"echo_count", R"({"count":"3"})",
       "invalid args `count` for command `echo_count`: invalid type: string \"3\", expected u32"},
      {"tray", R"({"imChannels":[{"platform":"feishu","sessions":1}]})",
       "invalid args `imChannels` for command `tray`: missing field `label`"},
      {"tray", R"({"imChannels":[{"platform":"a","label":"x","label":"y","sessions":1}]})",
       "invalid args `imChannels` for command `tray`: duplicate field `label`"},
      {"tray", R"({"imChannels":{"platform":"a"}})",
       "invalid args `imChannels` for command `tray`: invalid type: map, expected a sequence"},
      {"counted", "{}",
       "state not managed for field `state` on command `counted`. You must call `.manage()` before using this command"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.payload);
    EXPECT_FALSE(a.ok) << c.name << " " << c.payload;
    EXPECT_EQ(a.error, c.error) << c.name << " " << c.payload;
  }
}

TEST_F(DispatcherTest, AcceptedArguments) {
  // 2^32 - 1, the largest u32, is still accepted.
  EXPECT_EQ(call("echo_count", R"({"count":4294967295})").value, 4294967295u);
  EXPECT_EQ(call("echo_count", R"({"count":7,"unknown":[1,2]})").value, 7);
  // For an optional argument null counts as absent and gives the default, whereas a required
  // string refuses null.
  EXPECT_EQ(call("click", R"({"button":null})").value, "left");
  EXPECT_EQ(call("click", "{}").value, "left");
  EXPECT_EQ(call("tray", R"({"imChannels":[{"platform":"a","label":"x","sessions":2,"extra":1}]})").value, 1);
  // snake_case spellings are other members, so the defaults stand.
  Answer a = call("run", R"({"command":"ls","sandbox":false,"extra_writable_paths":["/x"]})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, (json{{"command", "ls"}, {"sandbox", true}, {"extra", json::array()}}));
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedPerArgument) {
  Payload p;
  p.bytes = true;
  Answer out;
  // A Sync command answers inside dispatch(), so out can be read on the next line.
  dispatcher_->dispatch("mark_delivered", p, "main", [&](Answer a) { out = a; });
  EXPECT_EQ(out.error,
            "invalid args `noticeId` for command `mark_delivered`: command mark_delivered expected a value for "
            "key noticeId but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, StateAndFailuresLeaveTheDispatcherWorking) {
  // Added after the dispatcher was built, and still found by the handler.
  state_.manage(std::make_shared<Counter>());
  EXPECT_EQ(call("counted", "{}").value, 1);
  Answer boom = call("throws", "{}");
  EXPECT_FALSE(boom.ok);
  EXPECT_NE(boom.error.find("boom"), std::string::npos);
  // 2 rather than 1: the same Counter lives on between calls, and the exception in between cost
  // neither the state nor the dispatcher.
  EXPECT_EQ(call("counted", "{}").value, 2);
}

TEST_F(DispatcherTest, AsyncCommandsRunConcurrentlyAndAnswerOnceThroughThePoster) {
  std::atomic<int> posted{0};
  // This poster runs the answer at once on the thread that posts it, so callbacks may overlap;
  // hence the atomic count here and the mutex around order below.
  dispatcher_->set_answer_poster([&](std::function<void()> f) {
    ++posted;
    f();
  });
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto start = std::chrono::steady_clock::now();
  // The slow call goes first, so running them one after the other would give "slow", "fast" and
  // fail the order check.
  for (auto [ms, tag] : {std::pair{400, "slow"}, std::pair{10, "fast"}}) {
    dispatcher_->dispatch("slow_async", Payload::from_json({{"ms", ms}, {"tag", tag}}), "main", [&](Answer a) {
      std::lock_guard lock(mu);
      order.push_back(a.value.get<std::string>());
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() == 2; }));
  // The short call does not wait behind the long one.
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
  // The count goes up before the answer runs, so once both tags are in order it has reached 2; a
  // higher number would mean an extra post.
  EXPECT_EQ(posted.load(), 2);
  (void)start;
}

TEST_F(DispatcherTest, PlatformCommandsGoThroughTheAccessCheck) {
  CommandTable t;
  // The trailing true marks the command as subject to the access check; window_show below leaves
  // it out.
  t.add({"plugin:fs|read_file", Mode::Sync, [](Invocation&) { return json("data"); }, true});
  t.add({"window_show", Mode::Sync, [](Invocation&) { return json(nullptr); }});
  Dispatcher d(std::move(t), state_, events_, nullptr, nullptr);
  d.set_access_check([](const std::string& window, const std::string& cmd) {
    // An empty string lets the call through; other text becomes the error of the answer.
    return window == "main" ? std::string() : "Command " + cmd + " not allowed by ACL";
  });
  Answer a, b, c;
  d.dispatch("plugin:fs|read_file", Payload{}, "cu-overlay", [&](Answer x) { a = x; });
  d.dispatch("plugin:fs|read_file", Payload{}, "main", [&](Answer x) { b = x; });
  // Same window as the refused call, but an unmarked command, so it goes through.
  d.dispatch("window_show", Payload{}, "cu-overlay", [&](Answer x) { c = x; });
  EXPECT_EQ(a.error, "Command plugin:fs|read_file not allowed by ACL");
  EXPECT_EQ(b.value, "data");
  EXPECT_TRUE(c.ok);
}

TEST(EventBusTest, NamesAreCheckedBeforeAnythingIsSent) {
  EventBus bus;
  std::vector<std::string> got;
  // Records name@target. A plain emit has an empty target, so its entry ends in a bare "@".
  bus.add_sink([&](const std::string& n, const json&, const std::string& target) { got.push_back(n + "@" + target); });
  bus.emit("tarvolen://command-output-1", 1);
  bus.emit_to("cu-overlay", "computer-use-status", 2);
  for (const char* bad : {"", "has space", "dot.name", "名字"}) EXPECT_THROW(bus.emit(bad, nullptr), CommandError) << bad;
  // Just the two good names arrived, so a refused name throws without reaching the sink.
  EXPECT_EQ(got, (std::vector<std::string>{"tarvolen://command-output-1@", "computer-use-status@cu-overlay"}));
}

}  // namespace

namespace {

// However many jobs one command has waiting, the pool keeps threads for the others.
TEST(ElasticPoolTest, OneLaneNeverTakesEveryThread) {
  tarvolen::ElasticPool pool(8);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // These counters and release are guarded by mu.
  int running = 0, most = 0, finished = 0;
  for (int i = 0; i < 20; ++i)
    pool.post(
        [&] {
          std::unique_lock lock(mu);
          most = std::max(most, ++running);
          cv.notify_all();
          // Holds the pool thread until release is set. The wait gives up mu meanwhile, so other
          // jobs can get in and be counted.
          cv.wait(lock, [&] { return release; });
          --running;
          ++finished;
          cv.notify_all();
        },
        "slow_command");
  {
    // The lane has taken all it may once six hold a thread (a busy machine starts them late).
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == 6; }));
  }
  // Six threads are blocked at this point; a job of another lane must still get one of the
  // remaining two.
  std::promise<void> other;
  pool.post([&] { other.set_value(); }, "other_command");
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    // The peak, not the current count, so a seventh job that ran even briefly would show. The
    // other 14 of the 20 are still queued.
    EXPECT_EQ(most, 6);  // three quarters of eight
    release = true;
  }
  cv.notify_all();
  {
    // The jobs the limit held back start as the lane's threads come free, none left waiting
    // for an idle thread to give up (after ten seconds) and look again.
    std::unique_lock lock(mu);
    // Eight seconds is deliberately below the ten-second idle timeout, so a pool that relied on
    // that timeout to pick up the queued jobs would fail here.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(8), [&] { return finished == 20; })) << finished;
  }
  // The pool is declared before mu and cv and would be destroyed after them, so it is shut down
  // while what its jobs use still exists.
  pool.shutdown();
}

}  // namespace
