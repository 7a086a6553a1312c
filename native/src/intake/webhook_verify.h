// Checking that an instant-messaging webhook really comes from its platform, the way each
// platform signs its callbacks. The interface hands over the channels' webhook secrets
// (`set_im_webhook_secrets`); a platform with no secret, or a request that does not carry a
// valid signature, is refused. Secrets never leave this module: nothing here logs.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/payload.h"

namespace tarvolen::intake {

// One channel's webhook secrets. What `secret` and `key` mean depends on the platform:
//   slack:    secret = the app's signing secret
//   dingtalk: secret = the robot's app secret (signs "timestamp\nsecret")
//   feishu:   secret = the verification token, key = the encrypt key (either or both)
//   wecom:    secret = the callback token, key = the EncodingAESKey (both)
struct WebhookSecret {
  std::string platform;
  std::string secret;
  std::string key;
};

// A request as the server read it: header names lower-cased, values trimmed.
struct WebhookRequest {
  std::string_view platform;
  std::string_view query;  // after the "?", without it; empty when none
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  std::string_view body;
  int64_t now_ms = 0;
  // WeCom's check of the callback address (a GET): the encrypted text is the query's
  // `echostr`, and what the platform wants back is its plain text.
  bool address_check = false;
};

enum class WebhookVerdict { accepted, unsigned_platform, bad_signature };

struct WebhookCheck {
  WebhookVerdict verdict = WebhookVerdict::bad_signature;
  // The platform's event as it is to be handed on (decrypted where the platform encrypts).
  std::string body;
};

// How far a signed time may lie from now.
inline constexpr int64_t kSlackSkewMs = 5 * 60 * 1000;
inline constexpr int64_t kDingTalkSkewMs = 60 * 60 * 1000;
inline constexpr int64_t kFeishuSkewMs = 60 * 60 * 1000;

class WebhookKeys {
 public:
  // Replaces every secret. Entries with neither a secret nor a key are dropped.
  void set(std::vector<WebhookSecret> secrets);
  // Whether the request carries a valid signature for one of its platform's secrets.
  WebhookCheck verify(const WebhookRequest& request) const;

 private:
  mutable std::mutex mu_;
  std::vector<WebhookSecret> secrets_;
};

// The process-wide secrets, filled by the interface and read by the process-wide server.
WebhookKeys& webhook_keys();

// Exposed for tests: each platform's signing rule.
std::string slack_signature(std::string_view signing_secret, std::string_view timestamp, std::string_view body);
std::string dingtalk_signature(std::string_view secret, std::string_view timestamp);
std::string feishu_signature(std::string_view timestamp, std::string_view nonce, std::string_view encrypt_key,
                             std::string_view body);
std::string wecom_signature(std::string_view token, std::string_view timestamp, std::string_view nonce,
                            std::string_view encrypted);
// Encryption as the platforms do it (tests build signed messages with these).
std::string feishu_encrypt(std::string_view encrypt_key, std::string_view plain, std::string_view iv16);
std::optional<std::string> feishu_decrypt(std::string_view encrypt_key, std::string_view base64);
std::string wecom_encrypt(std::string_view aes_key43, std::string_view plain, std::string_view receive_id,
                          std::string_view random16);
std::optional<std::string> wecom_decrypt(std::string_view aes_key43, std::string_view base64);

}  // namespace tarvolen::intake
