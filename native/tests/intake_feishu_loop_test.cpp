// The Feishu connection loop against the fake open platform (e2e/fake-feishu) on 127.0.0.1:
// credentials, connecting, pings, acknowledgements and what reaches the interface, the status
// it reports, reconnecting and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "intake/feishu_frame.h"
#include "intake/feishu_ws.h"
#include "intake_harness.h"
#include "platform/text.h"

namespace {

using namespace tarvolen::intake;
using namespace intake_test;

constexpr int64_t kMinute = 60'000;

class FeishuLoopTest : public ::testing::Test {
 protected:
  std::unique_ptr<FeishuClient> client(const FakeFeishu& fake, const std::function<void(FeishuOptions&)>& tweak = {}) {
    FeishuOptions o;
    o.base_url = fake.base_url();
    o.extra_ca_file = fake.ca_file();
    o.credential_retry = 300ms;
    o.request_timeout = std::chrono::seconds(5);
    o.log = [this](const std::string& line) { logs_.add(line); };
    o.now_ms = [this] { return wall_ms() + offset_ms_.load(); };
    if (tweak) tweak(o);
    auto c = std::make_unique<FeishuClient>(o);
    c->set_event_sink([this](const std::string& name, const tarvolen::json& payload) {
      events_.add({name, json::parse(payload.dump())});
    });
    return c;
  }

  std::vector<json> statuses() {
    std::vector<json> out;
    for (auto& e : events_.all())
      if (e.name == "feishu-ws-status") out.push_back(e.payload);
    return out;
  }
  std::vector<json> messages(size_t at_least = 0, std::chrono::milliseconds limit = 5s) {
    std::vector<json> out;
    for (auto& e : events_.wait([](const Event& e) { return e.name == "im-inbound-event"; }, at_least, limit))
      out.push_back(e.payload);
    return out;
  }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 5s) {
    return !logs_.wait([&](const std::string& l) { return l == line; }, 1, limit).empty();
  }
  bool logged_prefix(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
    return !logs_.wait([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 1, limit).empty();
  }

  Recorder<Event> events_;
  Recorder<std::string> logs_;
  std::atomic<int64_t> offset_ms_{0};
};

json status(bool connected, bool connecting, json error, uint32_t attempts) {
  return {{"connected", connected}, {"connecting", connecting}, {"error", error}, {"reconnect_attempts", attempts}};
}

TEST_F(FeishuLoopTest, ConnectsPingsWithTheServiceIdAndStops) {
  FakeFeishu fake(json{{"appId", "cli_a"}, {"appSecret", "s3cret"},
                   {"clientConfig", {{"PingInterval", 1}, {"ReconnectInterval", 0}, {"ReconnectNonce", 0}}}});
  auto c = client(fake);
  c->start("cli_a", "s3cret");
  ASSERT_FALSE(fake.wait("connect").empty());

  auto token = fake.of("token").at(0);
  EXPECT_EQ(token["body"], (json{{"app_id", "cli_a"}, {"app_secret", "s3cret"}}));
  EXPECT_EQ(token["contentType"], "application/json");
  EXPECT_EQ(token["authorization"], nullptr);
  auto endpoint = fake.of("endpoint").at(0);
  EXPECT_EQ(endpoint["body"], (json{{"AppID", "cli_a"}, {"AppSecret", "s3cret"}}));
  EXPECT_EQ(endpoint["authorization"], nullptr);

  // The first ping goes out at once, the next a period later; both carry the counter as it
  // stood at connecting and the service id from the address.
  auto pings = fake.wait("ping", 2, 5s);
  ASSERT_EQ(pings.size(), 2u);
  const std::string ping_bytes = tarvolen::platform::base64_encode(encode_frame(ping_frame(1, "42")));
  for (auto& p : pings) EXPECT_EQ(p["base64"], ping_bytes);
  EXPECT_GE(pings[1]["at"].get<int64_t>() - pings[0]["at"].get<int64_t>(), 900);

  EXPECT_TRUE(logged("[FeishuWS] Connected"));
  const std::string port = fake.base_url().substr(fake.base_url().rfind(':') + 1);
  EXPECT_TRUE(logged("[FeishuWS] Connecting to wss://127.0.0.1:" + port + "/ws (ping=1s, reconnect_interval=0s)"));
  EXPECT_EQ(c->status(), (FeishuWsStatus{true, false, std::nullopt, 0}));

  c->stop();
  EXPECT_TRUE(logged("[FeishuWS] Connection loop ended"));
  EXPECT_FALSE(fake.wait("disconnect").empty());
  const std::vector<std::string> tail = {"[FeishuWS] Stop signal sent", "[FeishuWS] Disconnected: Stopped by user",
                                         "[FeishuWS] Connection loop ended"};
  auto logs = logs_.all();
  ASSERT_GE(logs.size(), 3u);
  // The ping task may log between them; the order of these three is fixed.
  std::vector<std::string> seen;
  for (auto& l : logs)
    if (std::find(tail.begin(), tail.end(), l) != tail.end()) seen.push_back(l);
  EXPECT_EQ(seen, tail);
  // The address's query holds credentials: never in the log.
  for (auto& l : logs) EXPECT_EQ(l.find("access_key"), std::string::npos) << l;

  const json off = status(false, false, nullptr, 0);
  EXPECT_EQ(statuses(), (std::vector<json>{status(false, true, nullptr, 0), status(true, false, nullptr, 0), off, off}));
  EXPECT_EQ(c->status(), FeishuWsStatus{});
}

TEST_F(FeishuLoopTest, EventFramesAreAcknowledgedAndNewMessagesHandedOn) {
  FakeFeishu fake(json{{"clientConfig", {{"PingInterval", 60}}}});
  auto c = client(fake);
  c->start("id", "secret");
  ASSERT_FALSE(fake.wait("connect").empty());

  const int64_t now = wall_ms();
  const json first = message_event("om_1", now);
  fake.send_event(first, 5, 7);
  auto acks = fake.wait("ack");
  ASSERT_EQ(acks.size(), 1u);
  Frame received;
  received.seq_id = 5;
  received.log_id = 7;
  EXPECT_EQ(acks[0]["base64"], tarvolen::platform::base64_encode(encode_frame(ack_frame(received))));
  auto got = messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (json{{"platform", "feishu"}, {"payload", first}}));

  // Every "event" or "card" frame is acknowledged; only new, fresh messages go on.
  fake.send_event(message_event("om_1", now), 6, 8);                        // a redelivery
  fake.send_event(message_event("om_2", now - 301'000), 7, 9);              // five minutes old
  fake.send_event(message_event("om_3", now, "im.message.reaction.created_v1"), 8, 10);
  fake.send_event(message_event("om_4", now - 290'000), 9, 11, "card");
  fake.send_event("not json", 10, 12);
  fake.command({{"cmd", "send"}, {"base64", tarvolen::platform::base64_encode(encode_frame(
                                                [] {
                                                  Frame f;
                                                  f.seq_id = 11;
                                                  f.headers = {{"type", "event"}};
                                                  return f;
                                                }()))}});  // no payload
  std::string stray = message_event("om_5", now).dump();
  stray.replace(stray.find("hi"), 2, "h\xff");
  fake.command({{"cmd", "send"},
                {"base64", tarvolen::platform::base64_encode(encode_frame(
                               [&] {
                                 Frame f;
                                 f.seq_id = 12;
                                 f.headers = {{"type", "event"}};
                                 f.payload = stray;
                                 return f;
                               }()))}});
  acks = fake.wait("ack", 8);
  ASSERT_EQ(acks.size(), 8u);
  std::vector<uint64_t> seqs;
  for (auto& a : acks) seqs.push_back(a["seqId"]);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{5, 6, 7, 8, 9, 10, 11, 12}));

  got = messages(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["payload"]["event"]["message"]["message_id"], "om_4");
  EXPECT_EQ(got[2]["payload"]["event"]["message"]["content"], "{\"text\":\"h\xef\xbf\xbd\"}");

  // Frames that are not events: not acknowledged, nothing handed on, the connection stays.
  fake.command({{"cmd", "send"}, {"frame", {{"seqId", 20}, {"headers", {{"type", "ping"}}}}}});
  fake.command({{"cmd", "send"}, {"frame", {{"seqId", 21}, {"headers", {{"type", "pong"}}}}}});
  fake.command({{"cmd", "send"}, {"frame", {{"seqId", 22}}}});
  fake.command({{"cmd", "send"}, {"base64", tarvolen::platform::base64_encode("\x0a\x01\x00")}});
  fake.command({{"cmd", "send"}, {"text", "{\"not\":\"binary\"}"}});

  // Half an hour later the same message id is new again.
  offset_ms_ = 31 * kMinute;
  fake.send_event(message_event("om_1", wall_ms() + offset_ms_), 30, 31);
  got = messages(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3]["payload"]["event"]["message"]["message_id"], "om_1");
  acks = fake.wait("ack", 9);
  EXPECT_EQ(acks.size(), 9u);
  EXPECT_EQ(acks.back()["seqId"], 30);

  EXPECT_TRUE(logged("[FeishuWS] Duplicate biz message skipped: om_1"));
  EXPECT_TRUE(logged("[FeishuWS] Stale event skipped (age=301s, create_time=" + std::to_string(now - 301'000) + ")"));
  EXPECT_TRUE(logged("[FeishuWS] Skipping non-message event: im.message.reaction.created_v1"));
  EXPECT_TRUE(logged_prefix("[FeishuWS] Payload parse error: "));
  EXPECT_TRUE(logged("[FeishuWS] Unknown frame type: ping"));
  EXPECT_TRUE(logged("[FeishuWS] Unknown frame type: "));
  EXPECT_TRUE(logged_prefix("[FeishuWS] Frame error: Protobuf decode error: Frame.seq_id: invalid wire type"));
  EXPECT_TRUE(logged_prefix("[FeishuWS] Event received (type=card): {"));
  EXPECT_EQ(fake.of("connect").size(), 1u);
  EXPECT_TRUE(c->status().connected);
}

TEST_F(FeishuLoopTest, ServerCloseReconnectsUntilTheLimit) {
  FakeFeishu fake(json{{"clientConfig", {{"ReconnectCount", 2}, {"ReconnectInterval", 0}, {"ReconnectNonce", 0}, {"PingInterval", 60}}}});
  auto c = client(fake);
  c->start("id", "secret");
  ASSERT_FALSE(fake.wait("connect").empty());

  // With a limit of 2 a single loss reconnects: each connection starts the count again.
  fake.command({{"cmd", "configure"}, {"options", {{"clientConfig", {{"ReconnectCount", 1}, {"ReconnectInterval", 0}, {"ReconnectNonce", 0}, {"PingInterval", 60}}}}}});
  fake.command({{"cmd", "close"}, {"code", 1000}, {"reason", "bye"}});
  EXPECT_TRUE(logged("[FeishuWS] Disconnected: Server closed: code 1000, reason \"bye\""));
  // The platform asks for no wait at all; the floor still holds.
  EXPECT_TRUE(logged("[FeishuWS] Reconnecting in 1s..."));
  ASSERT_EQ(fake.wait("connect", 2).size(), 2u);
  EXPECT_TRUE(logs_.wait([](const std::string& l) { return l == "[FeishuWS] Connected"; }, 2).size() == 2);

  // The second connection came with a limit of 1: its loss ends the loop.
  fake.command({{"cmd", "close"}, {"code", 4000}, {"reason", ""}});
  EXPECT_TRUE(logged("[FeishuWS] Connection loop ended"));
  EXPECT_EQ(c->status(), (FeishuWsStatus{false, false, "Reconnect limit reached (1)", 0}));
  auto s = statuses();
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[s.size() - 2], status(false, false, "Reconnect limit reached (1)", 0));
  EXPECT_EQ(s.back(), status(false, false, "Reconnect limit reached (1)", 0));
  // The reconnect's first status counted the lost connection.
  EXPECT_NE(std::find(s.begin(), s.end(), status(false, true, nullptr, 1)), s.end());
  EXPECT_EQ(fake.of("connect").size(), 2u);
}

TEST_F(FeishuLoopTest, AZeroReconnectIntervalStillWaitsAFloorThatBacksOff) {
  // The socket address refuses every connection and the platform asks for no wait between
  // attempts: without a floor the loop sends token and endpoint requests back to back.
  FakeFeishu fake(json{{"endpointReply",
                        {{"body",
                          {{"code", 0},
                           {"data", {{"URL", "wss://127.0.0.1:1/ws"},
                                     {"ClientConfig", {{"ReconnectInterval", 0}, {"ReconnectNonce", 0}}}}}}}}}});
  auto c = client(fake);
  c->start("id", "secret");
  EXPECT_TRUE(logged("[FeishuWS] Reconnecting in 1s..."));
  EXPECT_TRUE(logged("[FeishuWS] Reconnecting in 2s..."));
  c->stop();
  EXPECT_TRUE(logged("[FeishuWS] Connection loop ended"));
  // Attempts at 0 s, 1 s and 3 s at most by the time the 2-second wait began.
  EXPECT_LE(fake.of("token").size(), 3u);
  EXPECT_LE(fake.of("endpoint").size(), 3u);
}

TEST_F(FeishuLoopTest, FailuresBecomeTheStatusErrorAndAreRetried) {
  FakeFeishu fake(json{{"appId", "right"}, {"appSecret", "pw"}});
  struct Case {
    std::string what;
    json fake_options;
    std::function<void(FeishuOptions&)> tweak;
    std::string secret;
    std::string error;  // the status error; a trailing "*" matches a prefix
    std::string log_prefix;
  };
  const std::vector<Case> cases = {
      {"wrong credentials", json::object(), {}, "wrong", "Token error: app not found", "[FeishuWS] Token error: "},
      {"token answer without code", {{"tokenReply", {{"status", 500}, {"body", {{"msg", "x"}}}}}}, {}, "",
       "Token error: x", "[FeishuWS] Token error: "},
      {"endpoint without URL", {{"endpointReply", {{"body", {{"code", 0}, {"data", json::object()}}}}}}, {}, "",
       "No URL in endpoint response", "[FeishuWS] Endpoint error: "},
      {"nothing listening at the address",
       {{"endpointReply", {{"body", {{"code", 0}, {"data", {{"URL", "wss://127.0.0.1:1/ws"}, {"ClientConfig", {{"ReconnectInterval", 0}}}}}}}}}},
       {}, "", "WebSocket connect failed: Connection refused", "[FeishuWS] WebSocket connect failed: "},
      {"certificate not trusted", json::object(), [](FeishuOptions& o) { o.extra_ca_file.clear(); }, "",
       "Token request failed: certificate verify failed*", "[FeishuWS] Token error: Token request failed: "},
      {"plain HTTP base address", json::object(), [](FeishuOptions& o) { o.base_url = "http://127.0.0.1:1"; }, "",
       "Token request failed: URL scheme is not https: http", "[FeishuWS] Token error: "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The records add up over the cases: wait for this case's own answers.
    size_t configured = fake.of("configured").size() + 1;
    fake.command({{"cmd", "configure"}, {"options", {{"tokenReply", nullptr}, {"endpointReply", nullptr}}}});
    if (!k.fake_options.empty()) {
      fake.command({{"cmd", "configure"}, {"options", k.fake_options}});
      ++configured;
    }
    ASSERT_EQ(fake.wait("configured", configured).size(), configured);
    events_.clear();
    auto c = client(fake, k.tweak);
    c->start("right", k.secret.empty() ? "pw" : k.secret);
    // Two failed attempts in a row: each starts as connecting with the error kept, then fails.
    auto failed = events_.wait(
        [](const Event& e) { return e.name == "feishu-ws-status" && !e.payload["error"].is_null() && !e.payload["connecting"]; }, 2);
    ASSERT_GE(failed.size(), 2u);
    std::string error = failed[0].payload["error"];
    if (k.error.back() == '*') {
      EXPECT_EQ(error.rfind(k.error.substr(0, k.error.size() - 1), 0), 0u) << error;
    } else {
      EXPECT_EQ(error, k.error);
    }
    EXPECT_EQ(failed[0].payload["reconnect_attempts"], 0);
    EXPECT_EQ(failed[1].payload["reconnect_attempts"], 1);
    auto s = statuses();
    EXPECT_EQ(s[0], status(false, true, nullptr, 0));
    EXPECT_EQ(s[2], status(false, true, error, 1));  // the next attempt keeps the error shown
    EXPECT_TRUE(logged_prefix(k.log_prefix));
    c->stop();
    EXPECT_TRUE(logged("[FeishuWS] Connection loop ended"));
    EXPECT_EQ(c->status(), (FeishuWsStatus{false, false, error, c->status().reconnect_attempts}));
    logs_.clear();
  }
}

TEST_F(FeishuLoopTest, ASecondStartIsSkippedButAStartAfterStopWaitsForTheOldLoop) {
  FakeFeishu fake(json{{"clientConfig", {{"PingInterval", 60}}}});
  auto c = client(fake);
  c->start("id", "secret");
  ASSERT_FALSE(fake.wait("connect").empty());
  c->start("id", "secret");
  EXPECT_TRUE(logged("[FeishuWS] Already running, skipping duplicate start"));
  EXPECT_EQ(fake.of("token").size(), 1u);

  // Stopped while a token request is still under way, then started again at once: the start
  // waits for the old loop to end instead of being dropped as a duplicate.
  c->stop();
  ASSERT_TRUE(logged("[FeishuWS] Connection loop ended"));
  fake.command({{"cmd", "configure"}, {"options", {{"tokenDelayMs", 800}}}});
  ASSERT_FALSE(fake.wait("configured").empty());
  logs_.clear();
  c->start("id", "secret");
  ASSERT_EQ(fake.wait("token", 2).size(), 2u);
  EXPECT_TRUE(c->status().connecting);
  c->stop();
  c->start("id", "secret");
  EXPECT_FALSE(logged("[FeishuWS] Already running, skipping duplicate start", 100ms));
  auto connects = fake.wait("connect", 3, 10s);
  EXPECT_EQ(connects.size(), 3u);
  EXPECT_TRUE(logs_.wait([](const std::string& l) { return l == "[FeishuWS] Connected"; }, 2).size() == 2);
  // The status follows the log line on the loop's thread: give it a moment.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!c->status().connected && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(c->status().connected);
  EXPECT_EQ(logs_.wait([](const std::string& l) { return l == "[FeishuWS] Connection loop ended"; }, 1).size(), 1u);
}

}  // namespace
