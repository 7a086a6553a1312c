// The trigger server over real loopback sockets: routes and answers byte for byte, the
// events they send, the body rules, the refusals of browser pages, and its limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/json_value.h"
#include "intake/local_ip.h"
#include "intake/trigger_server.h"
#include "intake_harness.h"
#include "loopback_toolkit.h"

namespace {

using namespace tarvolen::intake;
using namespace tarvolen::test_loopback;
using intake_test::Event;
using intake_test::Recorder;
using nlohmann::json;

class TriggerServerTest : public ::testing::Test {
 protected:
  uint16_t start(const std::function<void(TriggerServerOptions&)>& tweak = {}, const std::string& bind = "127.0.0.1") {
    TriggerServerOptions o;
    o.emit = [this](const std::string& name, const tarvolen::json& payload) {
      events_.add({name, json::parse(payload.dump())});
    };
    o.log = [this](const std::string& line) { logs_.add(line); };
    if (tweak) tweak(o);
    server_ = std::make_unique<TriggerServer>(o);
    port_ = server_->start(bind, 0);
    return port_;
  }

  std::string ask(const std::string& request, const char* ip = "127.0.0.1") {
    Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port_, ip);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
    send_all(c.fd, request);
    return read_to_end(c.fd);
  }

  static std::string request(const std::string& method, const std::string& path, const std::string& body = "",
                             const std::string& headers = "Host: 127.0.0.1\r\n") {
    std::string r = method + " " + path + " HTTP/1.1\r\n" + headers;
    if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
  }

  Recorder<Event> events_;
  Recorder<std::string> logs_;
  std::unique_ptr<TriggerServer> server_;
  uint16_t port_ = 0;
};

TEST_F(TriggerServerTest, AnswerHeadIsByteExact) {
  start();
  EXPECT_EQ(ask(request("GET", "/health")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{\"status\":\"ok\"}");
  EXPECT_EQ(ask(request("GET", "/nope")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 39\r\n"
            "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{\"success\":false,\"message\":\"Not found\"}");
  auto logs = logs_.all();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0], "[TriggerServer] Listening on 127.0.0.1:" + std::to_string(port_));
}

TEST_F(TriggerServerTest, RoutesAnswerAndSendTheirEvents) {
  start();
  const std::string id64(64, 'a'), id65(65, 'a'), platform33(33, 'p');
  const json slack_check = {{"type", "url_verification"}, {"challenge", "c1"}};
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
    std::string event;  // name; empty: none
    json payload;
  };
  const std::vector<Case> cases = {
      {request("GET", "/health/"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {request("GET", "/health?x=1"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {request("HEAD", "/health"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {request("get", "/health"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {"GET\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Bad request"})", "", {}},
      {request("POST", "/trigger/"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Missing trigger ID"})", "", {}},
      {request("POST", "/trigger/abc?x=1"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid trigger ID"})", "", {}},
      {request("POST", "/trigger/abc/"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid trigger ID"})", "", {}},
      {request("POST", "/trigger/" + id65), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid trigger ID"})", "", {}},
      {request("POST", "/trigger/" + id64), "HTTP/1.1 200 OK", R"({"success":true,"message":"Trigger )" + id64 + R"( fired"})",
       "trigger-http-event", {{"triggerId", id64}, {"payload", json::object()}}},
      {request("POST", "/trigger/daily_report"), "HTTP/1.1 200 OK", R"({"success":true,"message":"Trigger daily_report fired"})",
       "trigger-http-event", {{"triggerId", "daily_report"}, {"payload", json::object()}}},
      {request("POST", "/trigger/Ab-9_", R"([1,"x"])"), "HTTP/1.1 200 OK", R"({"success":true,"message":"Trigger Ab-9_ fired"})",
       "trigger-http-event", {{"triggerId", "Ab-9_"}, {"payload", {1, "x"}}}},
      {request("POST", "/trigger/n", " 42 "), "HTTP/1.1 200 OK", R"({"success":true,"message":"Trigger n fired"})",
       "trigger-http-event", {{"triggerId", "n"}, {"payload", 42}}},
      {request("POST", "/trigger/x", "abc"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid JSON body"})", "", {}},
      {request("POST", "/trigger/x", "{} {}"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid JSON body"})", "", {}},
      // A stray byte inside a string is read as U+FFFD, not refused.
      {request("POST", "/trigger/u", "\"a\xff\""), "HTTP/1.1 200 OK", R"({"success":true,"message":"Trigger u fired"})",
       "trigger-http-event", {{"triggerId", "u"}, {"payload", "a\xef\xbf\xbd"}}},
      // With no webhook secret handed over, no instant message is taken, from anywhere.
      {request("POST", "/im/slack/webhook", slack_check.dump()), "HTTP/1.1 403 Forbidden", R"({"success":false,"message":"Forbidden"})", "", {}},
      {request("POST", "/im/feishu/webhook", R"({"challenge":"c","token":"t"})"), "HTTP/1.1 403 Forbidden", R"({"success":false,"message":"Forbidden"})", "", {}},
      {request("POST", "/im/webhook"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid platform name"})", "", {}},
      {request("POST", "/im/a.b/webhook"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid platform name"})", "", {}},
      {request("POST", "/im/a/b/webhook"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid platform name"})", "", {}},
      {request("POST", "/im/" + platform33 + "/webhook"), "HTTP/1.1 400 Bad Request", R"({"success":false,"message":"Invalid platform name"})", "", {}},
      {request("POST", "/im//slack//webhook", "[]"), "HTTP/1.1 403 Forbidden", R"({"success":false,"message":"Forbidden"})", "", {}},
      {request("POST", "/slack", R"({"a":1})"), "HTTP/1.1 403 Forbidden", R"({"success":false,"message":"Forbidden"})", "", {}},
      {request("POST", "/trigger"), "HTTP/1.1 403 Forbidden", R"({"success":false,"message":"Forbidden"})", "", {}},
      {request("POST", "/" + platform33), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {request("POST", "/a/b"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
      {request("PUT", "/trigger/x"), "HTTP/1.1 404 Not Found", R"({"success":false,"message":"Not found"})", "", {}},
  };
  for (const auto& c : cases) {
    size_t before = events_.all().size();
    ParsedAnswer a = parse_answer(ask(c.request));
    EXPECT_EQ(a.status_line, c.status_line) << c.request;
    EXPECT_EQ(a.body, c.body) << c.request;
    auto events = events_.all();
    if (c.event.empty()) {
      EXPECT_EQ(events.size(), before) << c.request;
    } else {
      ASSERT_EQ(events.size(), before + 1) << c.request;
      EXPECT_EQ(events.back().name, c.event) << c.request;
      EXPECT_EQ(events.back().payload, c.payload) << c.request;
    }
  }
}

TEST_F(TriggerServerTest, BodyLengthHeaderRules) {
  start();
  struct Case {
    std::string headers;
    json payload;
  };
  const std::string body = R"({"k":1})";
  const std::vector<Case> cases = {
      {"CONTENT-length:   +7  \r\n", {{"k", 1}}},
      {"content-LENGTH:7\r\n", {{"k", 1}}},
      {"Content-Length: 7\r\ncontent-length: 7\r\n", {{"k", 1}}},  // repeated, but the same
      {"Content-Length: 0\r\n", json::object()},
  };
  for (const auto& c : cases) {
    ParsedAnswer a = parse_answer(ask("POST /trigger/len HTTP/1.1\r\n" + c.headers + "\r\n" + body));
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << c.headers;
    auto events = events_.all();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["payload"], c.payload) << c.headers;
  }
}

// A body framed so that it cannot be taken whole is refused; nothing fires with a payload
// that did not arrive.
TEST_F(TriggerServerTest, BodiesThatCannotBeTakenWholeAreRefused) {
  start();
  const std::string bad = R"({"success":false,"message":"Bad request"})";
  struct Case {
    std::string head;
    std::string status_line;
  };
  const std::vector<Case> cases = {
      {"Transfer-Encoding: chunked\r\n", "HTTP/1.1 411 Length Required"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 7\r\n", "HTTP/1.1 411 Length Required"},
      {"Content-Length: 7\r\nContent-Length: x\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 3\r\nContent-Length: 7\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: -7\r\n", "HTTP/1.1 400 Bad Request"},
      {"Content-Length : 7\r\n", "HTTP/1.1 400 Bad Request"},  // a blank before the colon
  };
  for (const auto& c : cases) {
    ParsedAnswer a = parse_answer(ask("POST /trigger/len HTTP/1.1\r\n" + c.head + "\r\n" + R"({"k":1})"));
    EXPECT_EQ(a.status_line, c.status_line) << c.head;
  }
  // Ends before its announced length.
  Fd early = connect_to(port_);
  send_all(early.fd, "POST /trigger/x HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\":");
  ::shutdown(early.fd, SHUT_WR);
  EXPECT_EQ(parse_answer(read_to_end(early.fd)).body, bad);
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(TriggerServerTest, ABodyThatStopsComingTimesOutUnfired) {
  start([](TriggerServerOptions& o) { o.read_timeout = std::chrono::milliseconds(300); });
  Fd c = connect_to(port_);
  send_all(c.fd, "POST /trigger/x HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"a\":");
  ParsedAnswer a = parse_answer(read_to_end(c.fd));
  EXPECT_EQ(a.status_line, "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(events_.all().empty());

  // A request line that never ends is a connection error with no answer.
  Fd silent = connect_to(port_);
  send_all(silent.fd, "POST /trig");
  EXPECT_EQ(read_to_end(silent.fd), "");
  EXPECT_FALSE(logs_.wait([](const std::string& l) { return l.rfind("[TriggerServer] Connection error: ", 0) == 0; }).empty());
}

TEST_F(TriggerServerTest, BrokenRequestLines) {
  start();
  // A connection closed before any line still gets the answer.
  Fd c = connect_to(port_);
  ::shutdown(c.fd, SHUT_WR);
  EXPECT_EQ(parse_answer(read_to_end(c.fd)).body, R"({"success":false,"message":"Bad request"})");
  // Not UTF-8: no answer, a log line.
  EXPECT_EQ(ask("GET /h\xff HTTP/1.1\r\n\r\n"), "");
  EXPECT_FALSE(logs_.wait([](const std::string& l) {
                      return l == "[TriggerServer] Connection error: stream did not contain valid UTF-8";
                    }).empty());
}

TEST_F(TriggerServerTest, BodiesOverTheLimitAreRefusedUnfired) {
  start();
  const size_t cap = 1'048'576;
  // Exactly the limit: one JSON string, taken whole.
  ParsedAnswer a = parse_answer(ask(request("POST", "/trigger/big", "\"" + std::string(cap - 2, 'a') + "\"")));
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
  auto events = events_.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["payload"].get<std::string>().size(), cap - 2);

  // One byte over, on every route that takes a body: refused, not cut to a payload that parses.
  const std::string over = "\"" + std::string(cap - 1, 'a') + "\"";
  const std::string too_large = R"({"success":false,"message":"Payload too large"})";
  for (const std::string path : {"/trigger/big", "/im/dingtalk/webhook", "/slack"}) {
    a = parse_answer(ask(request("POST", path, over)));
    EXPECT_EQ(a.status_line, "HTTP/1.1 413 Payload Too Large") << path;
    EXPECT_EQ(a.body, too_large) << path;
  }
  // Refused on its announced length alone, before any of it is sent.
  Fd c = connect_to(port_);
  send_all(c.fd, "POST /trigger/big HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n");
  EXPECT_EQ(parse_answer(read_to_end(c.fd)).body, too_large);
  EXPECT_EQ(events_.all().size(), 1u);

  // Refused before its body is read: the answer arrives all the same.
  a = parse_answer(ask(request("POST", "/trigger/bad.id", std::string(300'000, 'x'))));
  EXPECT_EQ(a.body, R"({"success":false,"message":"Invalid trigger ID"})");

  // Nesting too deep to send on is refused, not followed down.
  a = parse_answer(ask(request("POST", "/trigger/deep", std::string(100'000, '[') + std::string(100'000, ']'))));
  EXPECT_EQ(a.body, R"({"success":false,"message":"Invalid JSON body"})");
  a = parse_answer(ask(request("POST", "/trigger/ok", std::string(100, '[') + std::string(100, ']'))));
  EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
}

TEST_F(TriggerServerTest, EventFailuresAnswer500ExceptOnTheBarePath) {
  start([](TriggerServerOptions& o) { o.emit = [](const std::string&, const tarvolen::json&) { throw std::runtime_error("no window"); }; });
  EXPECT_EQ(parse_answer(ask(request("POST", "/trigger/x"))).body,
            R"({"success":false,"message":"Event emit failed: no window"})");

}

TEST_F(TriggerServerTest, RequestsFromBrowserPagesAreRefused) {
  start();
  const std::string forbidden = R"({"success":false,"message":"Forbidden"})";
  struct Case {
    std::string headers;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"Host: 127.0.0.1:18080\r\nOrigin: https://example.com\r\n", true},
      {"Host: 127.0.0.1\r\norigin: null\r\n", true},
      {"Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: attacker.example:18080\r\n", true},  // a rebound name
      {"Host: 127.0.0.1.nip.io\r\n", true},
      {"Host: localhost:18080\r\n", false},
      {"Host: LOCALHOST\r\n", false},
      {"Host: 127.0.0.2\r\n", false},
      {"Host: [::1]:18080\r\n", false},
      {"", false},  // programs that send no Host at all
  };
  for (const auto& c : cases) {
    ParsedAnswer a = parse_answer(ask(request("POST", "/trigger/t", "", c.headers)));
    if (c.refused) {
      EXPECT_EQ(a.status_line, "HTTP/1.1 403 Forbidden") << c.headers;
      EXPECT_EQ(a.body, forbidden) << c.headers;
    } else {
      EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << c.headers;
    }
  }
  EXPECT_EQ(events_.all().size(), 6u);
  // The health check is refused to pages too.
  EXPECT_EQ(parse_answer(ask(request("GET", "/health", "", "Origin: http://x\r\n"))).body, forbidden);
}

TEST_F(TriggerServerTest, OnAllInterfacesTriggersStayLocalAndAnyHostIsFine) {
  start({}, "0.0.0.0");
  EXPECT_EQ(parse_answer(ask(request("POST", "/slack", "", "Host: bot.example.com\r\n"))).status_line, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(parse_answer(ask(request("POST", "/trigger/t", "", "Host: my-mac.local\r\n"))).status_line,
            "HTTP/1.1 200 OK");
  // From this machine through its own network address: still this machine.
  if (auto ip = local_ip()) {
    EXPECT_EQ(parse_answer(ask(request("POST", "/trigger/t"), ip->c_str())).status_line, "HTTP/1.1 200 OK") << *ip;
  }
  // Pages are refused here too.
  EXPECT_EQ(parse_answer(ask(request("POST", "/slack", "", "Origin: http://x\r\n"))).status_line,
            "HTTP/1.1 403 Forbidden");
}

TEST_F(TriggerServerTest, LineHeaderAndConnectionLimits) {
  start([](TriggerServerOptions& o) { o.max_connections = 2; });
  const std::string bad = R"({"success":false,"message":"Bad request"})";
  EXPECT_EQ(parse_answer(ask("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n")).body, bad);
  EXPECT_EQ(parse_answer(ask("GET /health HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n")).body, bad);
  std::string headers;
  for (int i = 0; i < 100; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(parse_answer(ask("GET /health HTTP/1.1\r\n" + headers + "\r\n")).status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(parse_answer(ask("GET /health HTTP/1.1\r\n" + headers + "X-last: v\r\n\r\n")).body, bad);

  // Two idle connections take every slot: a third is told at once instead of waiting.
  // One loop takes clients in the order they came, so the third is the one over the limit.
  server_.reset();
  start([](TriggerServerOptions& o) {
    o.max_connections = 2;
    o.threads = 1;
  });
  Fd a = connect_to(port_), b = connect_to(port_);
  Fd third = connect_to(port_);
  send_all(third.fd, request("GET", "/health"));
  ParsedAnswer busy = parse_answer(read_to_end(third.fd));
  EXPECT_EQ(busy.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(busy.body, R"({"success":false,"message":"Too many connections"})");
  // Once one of them ends there is room again: the next clients are served (the end may be
  // seen a moment after the next client is).
  a.reset();
  std::string status;
  for (auto until = Clock::now() + 5s; Clock::now() < until && status != "HTTP/1.1 200 OK";)
    status = parse_answer(ask(request("GET", "/health"))).status_line;
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

// Hundreds of clients sending a byte now and then hold nothing but their own sockets: the
// health check is answered while every one of them is still connected.
TEST_F(TriggerServerTest, SlowClientsDoNotHoldUpOthers) {
  start([](TriggerServerOptions& o) { o.read_timeout = std::chrono::seconds(120); });
  std::vector<Fd> slow;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(connect_to(port_));
    send_all(slow.back().fd, "POST /trigger/slow HTTP/1.1\r\nX-Slow: ");
  }
  for (int round = 0; round < 5; ++round) {
    for (auto& s : slow) send_all(s.fd, "a");
    auto asked = Clock::now();
    Fd c = connect_to(port_);
    send_all(c.fd, request("GET", "/health"));
    ASSERT_TRUE(readable_within(c.fd, 5s)) << "round " << round;
    EXPECT_EQ(parse_answer(read_to_end(c.fd)).status_line, "HTTP/1.1 200 OK") << "round " << round;
    EXPECT_LT(Clock::now() - asked, 5s) << "round " << round;
  }
  // None was answered or dropped meanwhile.
  size_t open = 0;
  for (auto& s : slow) open += !readable_within(s.fd, 0ms);
  EXPECT_EQ(open, slow.size());
  EXPECT_TRUE(events_.all().empty());
  // Once they are gone the server goes on as before.
  slow.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parse_answer(ask(request("GET", "/health"))).status_line, "HTTP/1.1 200 OK");
}

// The time limit covers the whole request: a byte now and then does not extend it.
TEST_F(TriggerServerTest, TricklingClientsAreCutAtTheRequestDeadline) {
  start([](TriggerServerOptions& o) { o.read_timeout = std::chrono::milliseconds(500); });
  Fd c = connect_to(port_);
  // The request line at once (one that fails is closed without an answer), then a header a byte at a time.
  send_all(c.fd, "POST /trigger/slow HTTP/1.1\r\n");
  const std::string head = "X-Padding: " + std::string(200, 'a');
  auto began = std::chrono::steady_clock::now();
  std::string got;
  for (char ch : head) {
    if (::send(c.fd, &ch, 1, MSG_NOSIGNAL) != 1) break;
    if (readable_within(c.fd, std::chrono::milliseconds(50))) break;
  }
  got = read_to_end(c.fd);
  // Generous: the old per-read time-out let this run for 200 × 50 ms = 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(parse_answer(got).status_line, "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(events_.all().empty());
}

// A header line that is not UTF-8 is refused, so the checks of the headers after it still hold.
TEST_F(TriggerServerTest, ANonTextHeaderLineIsRefusedNotSkipped) {
  start();
  for (const std::string after : {"Origin: https://example.com\r\n", "Sec-Fetch-Site: cross-site\r\n",
                                  "Host: attacker.example\r\n", ""}) {
    ParsedAnswer a = parse_answer(ask(request("POST", "/trigger/t", "", "X-Bin: \xff\xfe\r\n" + after)));
    EXPECT_EQ(a.status_line, "HTTP/1.1 400 Bad Request") << after;
  }
  EXPECT_TRUE(events_.all().empty());
}

TEST(JsonValueTest, NestingStopsAtItsLimit) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse_json_value(nested(kMaxJsonDepth)).has_value());
  EXPECT_FALSE(parse_json_value(nested(kMaxJsonDepth + 1)).has_value());
  EXPECT_TRUE(parse_json_value("{\"a\":" + nested(kMaxJsonDepth - 1) + "}").has_value());
  EXPECT_FALSE(parse_json_value("{\"a\":" + nested(kMaxJsonDepth) + "}").has_value());
}

TEST(TriggerServerBindTest, BindFailuresNameTheAddress) {
  uint16_t taken;
  Fd holder = listen_loopback(taken);
  TriggerServer s1({});
  try {
    s1.start("127.0.0.1", taken);
    ADD_FAILURE() << "bound a taken port";
  } catch (const BindError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  }
  TriggerServer s2({});
  try {
    s2.start("no-such-host.invalid", 0);
    ADD_FAILURE() << "bound an unknown name";
  } catch (const BindError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to bind no-such-host.invalid:0: could not resolve to any addresses");
  }
  TriggerServer s3({});
  EXPECT_GT(s3.start("::1", 0), 0);  // a bare IPv6 literal works like the bracketed form
}

TEST(LocalIpTest, PrefersTheDefaultRouteAndSkipsStandIns) {
  const std::vector<InterfaceAddress> addrs = {
      {"docker0", "172.17.0.1"}, {"utun3", "198.18.0.1"}, {"wlan0", "192.168.1.20"}, {"lo", "127.0.0.1"}};
  EXPECT_EQ(pick_local_ip(addrs, "wlan0"), "192.168.1.20");
  EXPECT_EQ(pick_local_ip(addrs, ""), "172.17.0.1");
  EXPECT_EQ(pick_local_ip(addrs, "utun3"), "172.17.0.1");
  EXPECT_EQ(pick_local_ip({{"utun3", "198.18.0.1"}, {"x", "0.0.0.0"}}, "utun3"), std::nullopt);

  auto mine = local_ip();
  if (mine) {
    EXPECT_TRUE(is_usable_local_ip(*mine)) << *mine;
  }
}

}  // namespace
