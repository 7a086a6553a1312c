// The Feishu client's rules that need no connection: reading the two credential answers,
// the service id, duplicate and staleness checks, and the cut of the event log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/feishu_credentials.h"
#include "intake/feishu_ws.h"

namespace {

using namespace tarvolen::intake;
using tarvolen::json;

// The outcome is decided in steps: the body must parse into the expected types, then the code must
// be zero, then a token must be there. A failure at one step hides the later ones, so each error
// text shows how far the answer got.
TEST(FeishuCredentialsTest, TokenAnswers) {
  struct Case {
    std::string body;
    std::string error;  // empty: success; otherwise the text, or its start when it ends in "*"
  };
  // An absent or null code counts as a failure, not as zero, and an absent msg reads as "unknown".
  // Unknown fields are ignored, but a repeated known field, or a negative expire beside a good
  // token, fails the whole answer.
  const std::vector<Case> cases = {
      {R"({"code":0,"msg":"ok","tenant_access_token":"t-1","expire":7200})", ""},
      {R"({"code":0,"tenant_access_token":"t-1","unknown":[1,2]})", ""},
      {R"({"code":1,"msg":"app not found"})", "Token error: app not found"},
      {R"({"code":2})", "Token error: unknown"},
      {R"({"msg":"x"})", "Token error: x"},
      {R"({"code":null,"msg":"x"})", "Token error: x"},
      {R"({"code":0})", "No token in response"},
      {"<html>502 Bad Gateway</html>", "Token parse failed: parse error at line 1, column 1*"},
      {R"({"code":"0","tenant_access_token":"t"})", "Token parse failed: invalid type: string \"0\", expected i32"},
      {R"({"code":0,"code":0,"tenant_access_token":"t"})", "Token parse failed: duplicate field `code`"},
      {R"({"code":0,"tenant_access_token":"t","expire":-1})", "Token parse failed: invalid value: integer `-1`*"},
      {"[]", "Token parse failed: invalid type: sequence, expected struct TokenResponse"},
  };
  for (const auto& c : cases) {
    auto r = token_from_response(c.body);
    // An empty value never equals "t-1", so a failed parse shows up here with its error text.
    if (c.error.empty()) {
      EXPECT_EQ(r.value, "t-1") << c.body << ": " << r.error;
    } else if (c.error.back() == '*') {
      EXPECT_FALSE(r.value) << c.body;
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test; the substr drops the "*" marker first.
      EXPECT_EQ(r.error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.body << ": " << r.error;
    } else {
      EXPECT_FALSE(r.value) << c.body;
      EXPECT_EQ(r.error, c.error) << c.body;
    }
  }
}

TEST(FeishuCredentialsTest, EndpointAnswersFillTheDefaults) {
  // A null ClientConfig leaves all four settings at their defaults, and the count of -1 is a
  // default too, not a value from the answer.
  auto full = endpoint_from_response(
      R"({"code":0,"data":{"URL":"wss://x.example/ws?device_id=1&service_id=42","ClientConfig":null}})");
  ASSERT_TRUE(full.value) << full.error;
  EXPECT_EQ(full.value->url, "wss://x.example/ws?device_id=1&service_id=42");
  EXPECT_EQ(full.value->reconnect_count, -1);
  EXPECT_EQ(full.value->reconnect_interval, 120u);
  EXPECT_EQ(full.value->reconnect_nonce, 30u);
  EXPECT_EQ(full.value->ping_interval, 120u);
  EXPECT_EQ(full.value->service_id, "42");

  // Defaults are filled in field by field: giving PingInterval alone leaves the other settings as
  // they were.
  auto partial = endpoint_from_response(R"({"code":0,"data":{"URL":"wss://x/ws","ClientConfig":{"PingInterval":30}}})");
  ASSERT_TRUE(partial.value);
  EXPECT_EQ(partial.value->ping_interval, 30u);
  EXPECT_EQ(partial.value->reconnect_interval, 120u);
  EXPECT_EQ(partial.value->reconnect_count, -1);

  // The nonce of 0 must stay 0 and not fall back to 30, since an explicit zero differs from an
  // absent field.
  auto all = endpoint_from_response(
      R"({"code":0,"data":{"URL":"wss://x/ws","ClientConfig":{"ReconnectCount":3,"ReconnectInterval":5,"ReconnectNonce":0,"PingInterval":1}}})");
  ASSERT_TRUE(all.value);
  EXPECT_EQ(all.value->reconnect_count, 3);
  EXPECT_EQ(all.value->reconnect_interval, 5u);
  EXPECT_EQ(all.value->reconnect_nonce, 0u);

  // A missing code fails here as well, even when data holds a URL.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"code":0,"data":{}})", "No URL in endpoint response"},
      {R"({"code":0})", "No data in endpoint response"},
      {R"({"code":0,"data":null})", "No data in endpoint response"},
      {R"({"code":1000040351,"msg":"incorrect app credentials"})", "Endpoint error: incorrect app credentials"},
      {R"({"data":{"URL":"wss://x"}})", "Endpoint error: unknown"},
      {R"({"code":0,"data":{"URL":"wss://x","ClientConfig":{"PingInterval":-5}}})",
       "Endpoint parse failed: invalid value: integer `-5`, expected u32"},
      {R"({"code":0,"data":{"URL":"wss://x","URL":"wss://y"}})", "Endpoint parse failed: duplicate field `URL`"},
  };
  for (const auto& [body, error] : failures) {
    auto r = endpoint_from_response(body);
    EXPECT_FALSE(r.value) << body;
    EXPECT_EQ(r.error, error) << body;
  }
}

TEST(FeishuCredentialsTest, ServiceIdComesFromTheQuery) {
  // The first match wins and its value is kept as written, with "%20" not decoded. The query
  // starts at the first "?", so in "x=1?service_id=9" the rest belongs to the value of x. The
  // whole name must match, which rules out my_service_id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wss://h/ws?device_id=1&service_id=42", "42"},
      {"wss://h/ws", ""},
      {"wss://h/ws?device_id=1", ""},
      {"wss://h/ws?a=1&service_id=", ""},
      {"wss://h/ws?service_id=7&service_id=8", "7"},
      {"wss://h/ws?service_id=a%20b", "a%20b"},
      {"wss://h/ws?x=1?service_id=9", ""},
      {"wss://h/ws?my_service_id=5", ""},
  };
  for (const auto& [url, id] : cases) EXPECT_EQ(service_id_from_url(url), id) << url;
}

TEST(FeishuRulesTest, DuplicatesWithinHalfAnHour) {
  constexpr int64_t minute = 60'000;
  // The caller passes the time in, so half an hour can be tested without waiting.
  SeenMessages seen;
  EXPECT_TRUE(seen.first_sight("om_1", 0));
  EXPECT_FALSE(seen.first_sight("om_1", 29 * minute));
  // A refused sighting does not renew the entry: had the one at minute 29 done so, minute 31 would
  // still be refused.
  EXPECT_FALSE(seen.first_sight("om_1", 30 * minute - 1));
  EXPECT_TRUE(seen.first_sight("om_1", 31 * minute));   // passed on again, and noted anew
  EXPECT_FALSE(seen.first_sight("om_1", 32 * minute));

  // Old entries go only once the map holds more than a hundred, and only the old ones.
  SeenMessages many;
  // A hundred entries are still within the limit; the next insertion is the first to prune.
  for (int i = 0; i < 100; ++i) many.first_sight("old" + std::to_string(i), 0);
  many.first_sight("recent", 20 * minute);
  EXPECT_EQ(many.size(), 101u);  // pruned, but nothing was thirty minutes old yet
  // At exactly thirty minutes the entries from time 0 are old enough to go, leaving "recent", aged
  // ten minutes, and "late".
  many.first_sight("late", 30 * minute);
  EXPECT_EQ(many.size(), 2u);  // the hundred old ones went
  EXPECT_FALSE(many.first_sight("recent", 30 * minute));
}

// An event is stale only when its age exceeds 300,000 ms, so exactly five minutes still passes. A
// create_time that cannot be read as 64-bit integer text counts as fresh, so such a message is not
// dropped.
TEST(FeishuRulesTest, StaleEvents) {
  const int64_t now = 1'700'000'000'000;
  struct Case {
    // Held as JSON because the check must also cope with numbers and null.
    json create_time;
    bool stale;
  };
  const std::vector<Case> cases = {
      {std::to_string(now - 301'000), true},
      {"+" + std::to_string(now - 301'000), true},
      {std::to_string(now - 300'000), false},
      {std::to_string(now + 3'600'000), false},  // in the future
      {now - 301'000, false},                    // a number, not text
      {"", false},
      {"12x", false},
      {"99999999999999999999", false},  // does not fit in 64 bits
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stale_event(c.create_time, now), c.stale) << c.create_time;
  int64_t age = 0;
  // The optional third argument receives the age in milliseconds, not rounded to seconds.
  ASSERT_TRUE(is_stale_event(std::to_string(now - 301'500), now, &age));
  EXPECT_EQ(age, 301'500);
}

TEST(FeishuRulesTest, LogPrefixNeverBreaksACharacter) {
  // A plain cut at 200 would keep only the first of the character's three bytes, so the cut moves
  // back to 199.
  std::string text = std::string(199, 'a') + "\xe4\xbd\xa0" + "tail";  // 你 spans bytes 199-201
  EXPECT_EQ(utf8_prefix(text, 200), std::string(199, 'a'));
  EXPECT_EQ(utf8_prefix(std::string(200, 'a') + "b", 200), std::string(200, 'a'));
  EXPECT_EQ(utf8_prefix("short", 200), "short");
}

TEST(FeishuRulesTest, StatusRecordKeepsItsKeyOrder) {
  // Comparing the dumped text checks the key order as well as the values, and that an absent error
  // is written as null instead of being left out.
  EXPECT_EQ(FeishuWsStatus{}.to_json().dump(),
            R"({"connected":false,"connecting":false,"error":null,"reconnect_attempts":0})");
  FeishuWsStatus s{true, false, "x", 3};
  EXPECT_EQ(s.to_json().dump(), R"({"connected":true,"connecting":false,"error":"x","reconnect_attempts":3})");
}

}  // namespace
