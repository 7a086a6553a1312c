// Instant-messaging webhooks are taken only as their platform signs them: each platform's rule
// with a well-signed request, a forged one and a stale one, and WeCom's check of the callback
// address answered through the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "intake/trigger_server.h"
#include "intake/webhook_verify.h"
#include "intake_harness.h"
#include "loopback_toolkit.h"

namespace {

using namespace tarvolen::intake;
using namespace tarvolen::test_loopback;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Handed to verify() as the current time in the table test, so its verdicts do not depend on the
// wall clock.
constexpr int64_t kNowMs = 1'760'000'000'000;  // a fixed "now" for the signed times
const std::string kNowS = std::to_string(kNowMs / 1000);
// Two hours before kNowMs: 1760000000 - 7200 = 1759992800 seconds.
const std::string kStaleS = std::to_string(kNowMs / 1000 - 2 * 60 * 60);
const std::string kAesKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";  // 43 characters, as WeCom gives it
// Fixed bytes given to both encrypt helpers, so the encrypted rows do not vary from run to run.
const std::string kRandom16 = "0123456789abcdef";

struct Signed {
  std::string name;
  // The one secret installed for the row. Its platform may differ from the one the request names
  // below, as in the last row.
  WebhookSecret secret;
  std::string platform;
  // Filled only by the WeCom rows, whose signature, timestamp and nonce travel in the query
  // instead of in headers.
  std::string query;
  Headers headers;
  std::string body;
  WebhookVerdict verdict;
  // For an encrypted event this is the decrypted text, otherwise the body unchanged. It is
  // compared only for accepted rows.
  std::string handed_on;  // the event as it goes on, when accepted
};

// Signatures are computed here with the helpers and not written out as constants, so a changed
// body or key needs no new values by hand.
std::vector<Signed> cases() {
  const std::string slack_body = R"({"type":"event_callback","event":{"text":"hi"}})";
  const std::string feishu_plain = R"({"header":{"token":"vtoken"},"event":{"text":"hi"}})";
  // The row's signature covers this whole envelope, while the event handed on is the plain text
  // inside it.
  const std::string feishu_wrapped = R"({"encrypt":")" + feishu_encrypt("fkey", feishu_plain, kRandom16) + R"("})";
  const std::string wecom_plain = "<xml><Content>hi</Content></xml>";
  // Used in both the body and the signature, so the two must share this one value: the signature
  // is made over the ciphertext, not over the XML around it.
  const std::string wecom_enc = wecom_encrypt(kAesKey, wecom_plain, "corp1", kRandom16);
  const std::string wecom_body = "<xml><Encrypt><![CDATA[" + wecom_enc + "]]></Encrypt></xml>";
  // Only the token varies, so the forged row differs from the accepted one in nothing but the
  // token it was signed with.
  auto wecom_query = [&](const std::string& token) {
    return "msg_signature=" + wecom_signature(token, kNowS, "n1", wecom_enc) + "&timestamp=" + kNowS + "&nonce=n1";
  };
  // DingTalk's timestamp is in milliseconds, 1760000000000, where the other signed rows use
  // seconds, 1760000000.
  const std::string ding_ms = std::to_string(kNowMs);
  // Refused rows mostly change one thing from an accepted row. The stale Slack row is signed
  // correctly over its own old timestamp, so only its age can refuse it. The last row asks for a
  // platform that has no secret, which gives a verdict of its own and not bad_signature.
  return {
      {"slack signed", {"slack", "ssecret", ""}, "slack", "",
       {{"x-slack-request-timestamp", kNowS}, {"x-slack-signature", slack_signature("ssecret", kNowS, slack_body)}},
       slack_body, WebhookVerdict::accepted, slack_body},
      {"slack with another secret", {"slack", "ssecret", ""}, "slack", "",
       {{"x-slack-request-timestamp", kNowS}, {"x-slack-signature", slack_signature("other", kNowS, slack_body)}},
       slack_body, WebhookVerdict::bad_signature, ""},
      {"slack signed long ago", {"slack", "ssecret", ""}, "slack", "",
       {{"x-slack-request-timestamp", kStaleS}, {"x-slack-signature", slack_signature("ssecret", kStaleS, slack_body)}},
       slack_body, WebhookVerdict::bad_signature, ""},
      {"slack body changed after signing", {"slack", "ssecret", ""}, "slack", "",
       {{"x-slack-request-timestamp", kNowS}, {"x-slack-signature", slack_signature("ssecret", kNowS, slack_body)}},
       R"({"type":"event_callback","event":{"text":"pay"}})", WebhookVerdict::bad_signature, ""},
      {"dingtalk signed", {"dingtalk", "dsecret", ""}, "dingtalk", "",
       {{"timestamp", ding_ms}, {"sign", dingtalk_signature("dsecret", ding_ms)}}, "{}", WebhookVerdict::accepted, "{}"},
      {"dingtalk unsigned", {"dingtalk", "dsecret", ""}, "dingtalk", "", {}, "{}", WebhookVerdict::bad_signature, ""},
      {"feishu token in the event", {"feishu", "vtoken", ""}, "feishu", "", {}, feishu_plain, WebhookVerdict::accepted,
       feishu_plain},
      {"feishu wrong token", {"feishu", "vtoken", ""}, "feishu", "", {},
       R"({"header":{"token":"guess"},"event":{}})", WebhookVerdict::bad_signature, ""},
      {"feishu encrypted and signed", {"feishu", "", "fkey"}, "feishu", "",
       {{"x-lark-request-timestamp", kNowS},
        {"x-lark-request-nonce", "n"},
        {"x-lark-signature", feishu_signature(kNowS, "n", "fkey", feishu_wrapped)}},
       feishu_wrapped, WebhookVerdict::accepted, feishu_plain},
      {"feishu plain while a key is set", {"feishu", "", "fkey"}, "feishu", "", {}, feishu_plain,
       WebhookVerdict::bad_signature, ""},
      {"wecom signed", {"wecom", "wtoken", kAesKey}, "wecom", wecom_query("wtoken"), {}, wecom_body,
       WebhookVerdict::accepted, wecom_plain},
      {"wecom signed with another token", {"wecom", "wtoken", kAesKey}, "wecom", wecom_query("other"), {}, wecom_body,
       WebhookVerdict::bad_signature, ""},
      {"a platform with no secret", {"slack", "ssecret", ""}, "dingtalk", "", {}, "{}",
       WebhookVerdict::unsigned_platform, ""},
  };
}

TEST(WebhookVerifyTest, EachPlatformIsTakenOnlyAsItSigns) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // Fresh keys for each row, so no secret from an earlier row can decide this one.
    WebhookKeys keys;
    keys.set({c.secret});
    WebhookRequest r;
    r.platform = c.platform;
    r.query = c.query;
    // A pointer into the row, which lives as long as the loop does.
    r.headers = &c.headers;
    r.body = c.body;
    r.now_ms = kNowMs;
    WebhookCheck check = keys.verify(r);
    EXPECT_EQ(check.verdict, c.verdict);
    if (c.verdict == WebhookVerdict::accepted) {
      EXPECT_EQ(check.body, c.handed_on);
    }
  }
}

// WeCom asks the callback address with a GET before it sends anything: the server answers the
// plain text inside the signed `echostr`, and nothing to an unsigned or forged check.
TEST(WebhookVerifyTest, WeComAddressCheckIsAnsweredOnlyWhenSigned) {
  // The test keeps its own handle to the keys the server is given, so it can set a secret later
  // while the server runs.
  auto keys = std::make_shared<WebhookKeys>();
  TriggerServerOptions o;
  // Declared before the server and so destroyed after it: emit holds a reference to this recorder.
  intake_test::Recorder<std::string> events;
  o.emit = [&](const std::string& name, const tarvolen::json&) { events.add(name); };
  o.log = [](const std::string&) {};
  o.webhook_keys = keys;
  TriggerServer server(o);
  const uint16_t port = server.start("127.0.0.1", 0);
  auto ask = [&](const std::string& path) {
    Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port, "127.0.0.1");
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::string("connect failed");
    send_all(c.fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return read_to_end(c.fd);
  };
  // The echo holds "+", "/" and "=": the platform sends it percent-encoded.
  const std::string echo = wecom_encrypt(kAesKey, "echo-4711", "corp1", "+/+/+/+/+/+/+/+/");
  // Base64 has only these three characters beyond letters and digits. The signature is made over
  // the raw echo, so the server has to decode the query value before checking it.
  auto percent = [](const std::string& s) {
    std::string out;
    for (char ch : s) out += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    return out;
  };
  // The server is given no fixed clock here, so the signed time has to be the real one.
  const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch()).count());
  auto path = [&](const std::string& token) {
    return "/im/wecom/webhook?msg_signature=" + wecom_signature(token, now, "n7", echo) + "&timestamp=" + now +
           "&nonce=n7&echostr=" + percent(echo);
  };

  // Must come before the secret is set: the same well-signed path gets 403 now and 200 afterwards.
  auto before = ask(path("wtoken"));
  EXPECT_EQ(before.substr(0, before.find("\r\n")), "HTTP/1.1 403 Forbidden") << "no secret set yet";
  keys->set({{"wecom", "wtoken", kAesKey}});
  // Compared whole: the length 9 is that of "echo-4711", and the answer is bare text, not JSON.
  EXPECT_EQ(ask(path("wtoken")),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
            "echo-4711");
  // With a secret set, a wrong signature gives 401, unlike the 403 for a platform without one.
  auto forged = ask(path("guess"));
  EXPECT_EQ(forged.substr(0, forged.find("\r\n")), "HTTP/1.1 401 Unauthorized");
  auto other = ask("/im/slack/webhook?echostr=x");
  EXPECT_EQ(other.substr(0, other.find("\r\n")), "HTTP/1.1 404 Not Found") << "only WeCom checks its address";
  // Covers all four requests above, the accepted one included.
  EXPECT_TRUE(events.all().empty()) << "an address check is no message";
}

}  // namespace
