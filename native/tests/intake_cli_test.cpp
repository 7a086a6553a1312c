// Event intake through the real program: `tarvolen-cli serve` answers the intake commands,
// curl fires a trigger at its server, and the Feishu loop connects to the fake platform;
// the events come out as the driver's event lines.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "intake/webhook_verify.h"
#include "intake_harness.h"
#include "loopback_toolkit.h"

namespace {

using namespace intake_test;

// The driver in serve mode; its output lines are kept for waiting on.
class Driver {
 public:
  // `prefix` runs before the driver, e.g. to start it with other limits.
  explicit Driver(const std::vector<std::pair<std::string, std::string>>& env = {},
                  std::vector<std::string> prefix = {})
      : child_(with_driver(std::move(prefix)), with_home(env), dir_.path() / "stderr.txt",
               [this](const std::string& line) { lines_.add(json::parse(line)); }) {}

  // Writes one request line and waits for the line carrying the same id, as event lines may come
  // in between. The id is removed from the answer so that tests can compare it with a plain "ok"
  // or "err" object. With no answer in time it returns an "err" object, which fails such a
  // comparison.
  json call(const std::string& cmd, const json& args = json::object()) {
    int id = ++id_;
    child_.write_line(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    auto got = lines_.wait([&](const json& l) { return l.contains("id") && l["id"] == id; });
    if (got.empty()) return json{{"err", "no answer"}};
    json answer = got[0];
    answer.erase("id");
    return answer;
  }
  // Waits for `count` events of that name, up to the limit, and returns their payloads. Fewer may
  // come back when the time runs out, so callers check the size before indexing.
  std::vector<json> events(const std::string& name, size_t count = 1, std::chrono::milliseconds limit = 15s) {
    std::vector<json> out;
    // Answer lines have no "event" member; the empty default keeps them from matching and avoids
    // an exception.
    for (auto& l : lines_.wait([&](const json& l) { return l.value("event", "") == name; }, count, limit))
      out.push_back(l["payload"]);
    return out;
  }
  std::string finish() { return child_.finish(); }

 private:
  static std::vector<std::string> with_driver(std::vector<std::string> argv) {
    // The driver follows the prefix, so {"prlimit", "--nofile=128", "--"} runs prlimit, which then
    // starts the driver under that limit.
    argv.insert(argv.end(), {TARVOLEN_CLI_PATH, "serve"});
    return argv;
  }
  std::vector<std::pair<std::string, std::string>> with_home(std::vector<std::pair<std::string, std::string>> env) {
    // HOME points into the scratch directory, so what the driver looks up under HOME does not
    // depend on the user running the test.
    env.emplace_back("HOME", dir_.path().string());
    return env;
  }
  // The order matters: child_ is built with a path from dir_, and its callback adds to lines_, so
  // both must exist before it. On destruction child_ goes first, while the two are still there.
  Scratch dir_;
  Recorder<json> lines_;
  LineChild child_;
  int id_ = 0;
};

// Returns what the command wrote to standard output. The exit status is not looked at, so a curl
// that fails shows up as an answer that differs from the expected text.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

TEST(IntakeCliTest, TriggerServerFiredWithCurl) {
  Driver d;
  EXPECT_EQ(d.call("get_trigger_server_port"), (json{{"ok", nullptr}}));
  // 70000 does not fit in 16 bits (at most 65535) and is refused while the arguments are read,
  // before anything is bound.
  EXPECT_EQ(d.call("start_trigger_server", {{"port", 70000}})["err"],
            "invalid args `port` for command `start_trigger_server`: invalid value: integer `70000`, expected u16");

  // A failed start leaves the server unstarted; a later one may try again.
  uint16_t taken;
  // `holder` keeps the port in use until the end of the test, which is what makes the bind fail.
  tarvolen::test_loopback::Fd holder = tarvolen::test_loopback::listen_loopback(taken);
  EXPECT_EQ(d.call("start_trigger_server", {{"port", taken}})["err"],
            "Failed to bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_EQ(d.call("get_trigger_server_port"), (json{{"ok", nullptr}}));

  // Port 0 lets the system choose a free port, and the answer carries the real one. A null address
  // counts as not given: the log line checked at the end shows 127.0.0.1.
  json started = d.call("start_trigger_server", {{"port", 0}, {"bindAddr", nullptr}});
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started;
  const uint16_t port = started["ok"];
  EXPECT_EQ(d.call("get_trigger_server_port"), (json{{"ok", port}}));
  // A running server is not moved: a second start is refused even for another port and address.
  EXPECT_EQ(d.call("start_trigger_server", {{"port", 18080}, {"bindAddr", "0.0.0.0"}}),
            (json{{"err", "Trigger server already running"}}));

  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run("curl -s -X POST -H 'Content-Type: application/json' -d '{\"report\":\"daily\"}' " + url + "/trigger/nightly"),
            R"({"success":true,"message":"Trigger nightly fired"})");
  auto fired = d.events("trigger-http-event");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], (json{{"triggerId", "nightly"}, {"payload", {{"report", "daily"}}}}));

  // An IM webhook is taken only signed with a secret the interface handed over.
  const std::string ding = "curl -s -d '{\"text\":\"hi\"}' ";
  // The two refusals differ: "Forbidden" while no secret is known for the platform, "Unauthorized"
  // once there is one but the request is not signed with it.
  EXPECT_EQ(run(ding + url + "/im/dingtalk/webhook"), R"({"success":false,"message":"Forbidden"})");
  EXPECT_EQ(d.call("set_im_webhook_secrets", {{"channels", {{{"platform", "dingtalk"}, {"secret", "ding-secret"}}}}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(run(ding + url + "/im/dingtalk/webhook"), R"({"success":false,"message":"Unauthorized"})");
  // The signature is made over the present time in milliseconds, and the same text is sent in the
  // timestamp header. It comes from the program's own dingtalk_signature, so this test covers the
  // handling of the headers, not the algorithm itself.
  const std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string signed_headers =
      "-H 'timestamp: " + ts + "' -H 'sign: " + tarvolen::intake::dingtalk_signature("ding-secret", ts) + "' ";
  EXPECT_EQ(run(ding + signed_headers + url + "/im/dingtalk/webhook"), R"({"success":true})");
  auto inbound = d.events("im-inbound-event");
  // Exactly one event: the two refused requests before it must not have produced any.
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0], (json{{"platform", "dingtalk"}, {"payload", {{"text", "hi"}}}}));

  json ip = d.call("get_local_ip")["ok"];
  // A null address is allowed, since a machine may have none to offer. Otherwise it must not be
  // the wildcard, a loopback address or one starting with 198.18.
  if (!ip.is_null()) {
    const std::string a = ip;
    EXPECT_TRUE(a != "0.0.0.0" && a.rfind("127.", 0) != 0 && a.rfind("198.18.", 0) != 0) << a;
  }
  std::string err = d.finish();
  EXPECT_NE(err.find("[TriggerServer] Listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << err;
}

TEST(IntakeCliTest, TriggerPortFromTheEnvironmentReplacesTheAskedOne) {
  uint16_t taken;
  tarvolen::test_loopback::Fd holder = tarvolen::test_loopback::listen_loopback(taken);
  // A value that is no port is ignored: the asked port (held here) is tried and refused.
  using Env = std::vector<std::pair<std::string, std::string>>;
  Driver bad(Env{{"TARVOLEN_TRIGGER_PORT", "80a"}});
  // The error names the asked port, which proves that "80a" was dropped as a whole and not read as
  // 80.
  EXPECT_EQ(bad.call("start_trigger_server", {{"port", taken}})["err"],
            "Failed to bind 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  bad.finish();

  // "0" is a valid value and wins over the asked port. As that one is held, the start could not
  // succeed if the variable were ignored.
  Driver d(Env{{"TARVOLEN_TRIGGER_PORT", "0"}});
  json started = d.call("start_trigger_server", {{"port", taken}});
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started;
  const uint16_t port = started["ok"];
  EXPECT_NE(port, taken);
  EXPECT_EQ(d.call("get_trigger_server_port"), (json{{"ok", port}}));
  EXPECT_NE(run("curl -s http://127.0.0.1:" + std::to_string(port) + "/health").find("\"status\":\"ok\""), std::string::npos);
  d.finish();
}

// A process with few descriptors: the connection limit bites before they run out, so a
// client past it is told at once instead of waiting unaccepted in the listen queue.
TEST(IntakeCliTest, FewDescriptorsStillRefuseCleanly) {
  using namespace tarvolen::test_loopback;
  // The 128 descriptors also have to cover what the driver itself keeps open, so the connections
  // it can hold are fewer than that.
  Driver d({}, {"prlimit", "--nofile=128", "--"});
  json started = d.call("start_trigger_server", {{"port", 0}});
  ASSERT_TRUE(started["ok"].is_number_unsigned()) << started;
  const uint16_t port = started["ok"];
  std::vector<Fd> idle;
  // 150 idle clients are more than the process could hold descriptors for, so the limit is
  // certainly reached before the next one connects.
  for (int i = 0; i < 150; ++i) idle.push_back(connect_to(port));
  Fd c = connect_to(port);
  send_all(c.fd, "GET /health HTTP/1.1\r\n\r\n");
  // Bounds the wait: a client left in the listen queue fails the test after five seconds instead
  // of blocking in read_to_end.
  ASSERT_TRUE(readable_within(c.fd, 5s));
  EXPECT_EQ(parse_answer(read_to_end(c.fd)).status_line, "HTTP/1.1 503 Service Unavailable");
  idle.clear();
  d.finish();
}

TEST(IntakeCliTest, FeishuMessageArrivesAsAnInboundEvent) {
  FakeFeishu fake(json{{"appId", "cli_app"}, {"appSecret", "app-secret"}, {"clientConfig", {{"PingInterval", 60}}}});
  Driver d({{"TARVOLEN_FEISHU_BASE_URL", fake.base_url()}, {"TARVOLEN_FEISHU_CA_FILE", fake.ca_file()}});
  // Before any start the status is answered as idle, not as an error. The same object is expected
  // again after the stop.
  EXPECT_EQ(d.call("get_feishu_ws_status"),
            (json{{"ok", {{"connected", false}, {"connecting", false}, {"error", nullptr}, {"reconnect_attempts", 0}}}}));
  // Refused for the missing argument; the complete call that follows still starts normally.
  EXPECT_EQ(d.call("start_feishu_ws", {{"appId", "cli_app"}})["err"],
            "invalid args `appSecret` for command `start_feishu_ws`: command start_feishu_ws missing required key appSecret");

  EXPECT_EQ(d.call("start_feishu_ws", {{"appId", "cli_app"}, {"appSecret", "app-secret"}}), (json{{"ok", nullptr}}));
  ASSERT_FALSE(fake.wait("connect").empty());
  // Waits for status events from the driver as well as the connection seen by the fake, before the
  // message is sent.
  ASSERT_FALSE(d.events("feishu-ws-status", 2).empty());
  const json message = message_event("om_cli", wall_ms());
  fake.send_event(message, 1, 2);
  auto inbound = d.events("im-inbound-event");
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0], (json{{"platform", "feishu"}, {"payload", message}}));
  // The platform must also get its acknowledgement; passing the event on is not enough.
  EXPECT_FALSE(fake.wait("ack").empty());
  EXPECT_EQ(d.call("get_feishu_ws_status")["ok"]["connected"], true);

  EXPECT_EQ(d.call("stop_feishu_ws"), (json{{"ok", nullptr}}));
  // Counts the status events of the whole run. A stop asked for by the user leaves `error` null
  // and the attempts at 0; its reason goes only to the log.
  auto statuses = d.events("feishu-ws-status", 4);
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses.back(), (json{{"connected", false}, {"connecting", false}, {"error", nullptr}, {"reconnect_attempts", 0}}));
  std::string err = d.finish();
  EXPECT_NE(err.find("[FeishuWS] Disconnected: Stopped by user\n"), std::string::npos) << err;
  // The app secret was passed in as an argument and must not turn up in the log.
  EXPECT_EQ(err.find("app-secret"), std::string::npos) << err;
}

}  // namespace
