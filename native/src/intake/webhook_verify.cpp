/*
 * Checks that a messaging platform's webhook was made with a configured secret and hands back its
 * readable body. WebhookKeys::verify copies the entries for the request's platform while holding
 * the mutex, then tries them in turn with that platform's check. A check takes the signature from
 * the headers, the query or the event itself, compares it with one worked out from the stored
 * secret, and decrypts the body where the platform encrypts. The encrypt and decrypt functions
 * mirror each other's byte layout, so a layout change has to be made in both.
 */
#include "intake/webhook_verify.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <memory>

#include "intake/json_value.h"
#include "platform/text.h"

namespace tarvolen::intake {

namespace {

// Gives lower-case digits, high half first: the byte 0x3f becomes "3f". Signatures are compared
// byte for byte, so the case matters.
std::string hex(const unsigned char* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Returns the 32 raw bytes of the MAC, not text; Slack's signature turns them into hex and
// DingTalk's into base64.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

std::string sha256(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time does not depend on where the texts differ, so a reply's timing does not tell how
// much of a guessed signature was right.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> aes256_cbc_decrypt(std::string_view key32, std::string_view iv16, std::string_view data,
                                               bool pkcs7) {
  // CBC works on whole 16-byte blocks, and the cipher reads 32 key bytes and 16 IV bytes through
  // bare pointers, so other sizes are turned away before OpenSSL sees them.
  if (key32.size() != 32 || iv16.size() != 16 || data.empty() || data.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key32.data()),
                         reinterpret_cast<const unsigned char*>(iv16.data())) != 1)
    return std::nullopt;
  // With padding off, the last block comes back as it is and the caller strips its own padding;
  // WeCom needs this because it pads to 32 bytes, which OpenSSL's 16-byte rule would reject.
  EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
  // One spare block, since EVP_DecryptUpdate may need room beyond the input length. The real
  // length, n1 + n2, is known only after the final call and is set then.
  std::string out(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1)
    return std::nullopt;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// The key must hold 32 bytes and the IV 16, as the cipher reads that many through the pointers.
// With pkcs7 false the data must already be a multiple of 16 bytes long; wecom_encrypt pads to 32
// for this.
std::string aes256_cbc_encrypt(std::string_view key32, std::string_view iv16, std::string_view data, bool pkcs7) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key32.data()),
                     reinterpret_cast<const unsigned char*>(iv16.data()));
  EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
  std::string out(data.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

std::optional<std::string> wecom_key(std::string_view aes_key43) {
  if (aes_key43.size() != 43) return std::nullopt;
  // 43 base64 characters are 32 bytes without the closing "=": 44 characters make 11 groups of 3
  // bytes, 33, less one for the "=".
  auto key = platform::base64_decode(std::string(aes_key43) + "=");
  if (!key || key->size() != 32) return std::nullopt;
  return key;
}

// Names are compared exactly and the callers ask in lower case, so r.headers must hold lower-case
// names. The first match wins, and a missing header looks the same as an empty one. The view
// points into the request's headers and must not outlive them.
std::string_view header(const WebhookRequest& r, std::string_view name) {
  if (r.headers)
    for (const auto& [n, v] : *r.headers)
      if (n == name) return v;
  return {};
}

std::string percent_decode(std::string_view s) {
  std::string out;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hex; otherwise the "%" is kept as an ordinary character.
    // "a%2Bb+c" gives "a+b c", while "%4" and "%zz" stay unchanged.
    if (s[i] == '%' && i + 2 < s.size() && val(s[i + 1]) >= 0 && val(s[i + 2]) >= 0) {
      out += static_cast<char>(val(s[i + 1]) * 16 + val(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Finds the first pair with this name and decodes its value; the name itself is compared
// undecoded. In "a=1&nonce=x%2By", "nonce" gives "x+y". A missing name, a name without "=" and an
// empty value all give an empty string.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// A signed time as milliseconds; `seconds` when the platform counts in seconds.
std::optional<int64_t> signed_time_ms(std::string_view text, bool seconds) {
  auto n = parse_decimal(text);
  // The bound keeps the multiplication by 1000 below from overflowing; it is applied to
  // millisecond values too.
  if (!n || *n > static_cast<uint64_t>(INT64_MAX / 1000)) return std::nullopt;
  return static_cast<int64_t>(*n) * (seconds ? 1000 : 1);
}

// Accepts times up to skew milliseconds before or after now, both ends included, so a sender's
// clock may run fast as well as slow. A time that could not be parsed is never fresh.
bool fresh(std::optional<int64_t> at, int64_t now, int64_t skew) {
  return at && *at >= now - skew && *at <= now + skew;
}

std::optional<std::string> verify_slack(const WebhookSecret& s, const WebhookRequest& r) {
  if (s.secret.empty()) return std::nullopt;
  std::string_view ts = header(r, "x-slack-request-timestamp");
  std::string_view sig = header(r, "x-slack-signature");
  if (ts.empty() || sig.empty() || !fresh(signed_time_ms(ts, true), r.now_ms, kSlackSkewMs)) return std::nullopt;
  // The signature is computed over the header's own timestamp text and the body bytes as received,
  // so neither may be reformatted before this point.
  if (!same_text(sig, slack_signature(s.secret, ts, r.body))) return std::nullopt;
  return std::string(r.body);
}

std::optional<std::string> verify_dingtalk(const WebhookSecret& s, const WebhookRequest& r) {
  if (s.secret.empty()) return std::nullopt;
  std::string_view ts = header(r, "timestamp");
  std::string_view sig = header(r, "sign");
  // DingTalk's timestamp is already in milliseconds, hence false here where Slack and Feishu pass
  // true.
  if (ts.empty() || sig.empty() || !fresh(signed_time_ms(ts, false), r.now_ms, kDingTalkSkewMs)) return std::nullopt;
  if (!same_text(sig, dingtalk_signature(s.secret, ts))) return std::nullopt;
  return std::string(r.body);
}

// Up to two proofs are checked: the header signature, when there is a key, and the token inside
// the event, when there is a secret. A proof that is present and wrong refuses the request, and at
// least one must succeed.
std::optional<std::string> verify_feishu(const WebhookSecret& s, const WebhookRequest& r) {
  std::string plain(r.body);
  bool signed_ok = false;
  if (!s.key.empty()) {
    // With an encrypt key every callback arrives encrypted; a plain one is not from the platform.
    auto outer = parse_json_value(r.body);
    if (!outer || !outer->is_object() || !(*outer)["encrypt"].is_string()) return std::nullopt;
    auto decrypted = feishu_decrypt(s.key, (*outer)["encrypt"].get<std::string>());
    if (!decrypted) return std::nullopt;
    plain = std::move(*decrypted);
    std::string_view ts = header(r, "x-lark-request-timestamp");
    std::string_view nonce = header(r, "x-lark-request-nonce");
    std::string_view sig = header(r, "x-lark-signature");
    if (!sig.empty()) {
      if (!fresh(signed_time_ms(ts, true), r.now_ms, kFeishuSkewMs) ||
          !same_text(sig, feishu_signature(ts, nonce, s.key, r.body)))
        return std::nullopt;
      signed_ok = true;
    }
  }
  if (!s.secret.empty()) {
    // The verification token travels inside the event: at the top (challenges and the first
    // event format) or in its header (the second).
    auto event = parse_json_value(plain);
    if (!event || !event->is_object()) return std::nullopt;
    const json* token = nullptr;
    if (auto it = event->find("token"); it != event->end() && it->is_string()) token = &*it;
    // The header is looked at only when the top level has no string token. The pointer refers into
    // event, which must stay alive until the comparison.
    if (auto h = event->find("header"); !token && h != event->end() && h->is_object())
      if (auto it = h->find("token"); it != h->end() && it->is_string()) token = &*it;
    if (!token || !same_text(token->get_ref<const std::string&>(), s.secret)) return std::nullopt;
    signed_ok = true;
  }
  // Reached unsigned when the entry has a key but no secret and the request carries no signature
  // header: decrypting alone does not count as proof.
  if (!signed_ok) return std::nullopt;
  return plain;
}

std::optional<std::string> verify_wecom(const WebhookSecret& s, const WebhookRequest& r) {
  // Both parts are needed: the secret is the token that goes into the signature, and the key
  // decrypts the message.
  if (s.secret.empty() || s.key.empty()) return std::nullopt;
  std::string sig = query_value(r.query, "msg_signature");
  std::string ts = query_value(r.query, "timestamp");
  std::string nonce = query_value(r.query, "nonce");
  if (sig.empty() || ts.empty()) return std::nullopt;
  // The encrypted message: {"encrypt": ...} or the XML form's <Encrypt> element.
  std::string encrypted;
  // An address check has its encrypted text in the query's echostr; the decrypted text is then
  // returned in place of a body.
  if (r.address_check) {
    encrypted = query_value(r.query, "echostr");
  } else if (auto body = parse_json_value(r.body); body && body->is_object()) {
    // Either spelling is accepted; if both are present, "Encrypt" wins because it is read last.
    // With neither, encrypted stays empty and the request is refused below.
    for (const char* name : {"encrypt", "Encrypt"})
      if (auto it = body->find(name); it != body->end() && it->is_string()) encrypted = it->get<std::string>();
  } else {
    std::string_view b = r.body;
    size_t open = b.find("<Encrypt>"), close = b.find("</Encrypt>");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      // "<Encrypt>" is 9 characters, and so is the CDATA opening; its end is 3. For
      // "<Encrypt><![CDATA[abc]]></Encrypt>", open is 0 and close is 24, so inner has 15
      // characters and dropping 12 leaves "abc".
      std::string_view inner = b.substr(open + 9, close - open - 9);
      if (inner.rfind("<![CDATA[", 0) == 0 && inner.size() >= 12 && inner.substr(inner.size() - 3) == "]]>")
        inner = inner.substr(9, inner.size() - 12);
      encrypted = std::string(inner);
    }
  }
  // The signature is checked over the encrypted text before anything is decrypted.
  if (encrypted.empty() || !same_text(sig, wecom_signature(s.secret, ts, nonce, encrypted))) return std::nullopt;
  return wecom_decrypt(s.key, encrypted);
}

}  // namespace

std::string slack_signature(std::string_view signing_secret, std::string_view timestamp, std::string_view body) {
  std::string base = "v0:" + std::string(timestamp) + ":" + std::string(body);
  std::string mac = hmac_sha256(signing_secret, base);
  return "v0=" + hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string dingtalk_signature(std::string_view secret, std::string_view timestamp) {
  return platform::base64_encode(hmac_sha256(secret, std::string(timestamp) + "\n" + std::string(secret)));
}

std::string feishu_signature(std::string_view timestamp, std::string_view nonce, std::string_view encrypt_key,
                             std::string_view body) {
  std::string d = sha256(std::string(timestamp) + std::string(nonce) + std::string(encrypt_key) + std::string(body));
  return hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

std::string wecom_signature(std::string_view token, std::string_view timestamp, std::string_view nonce,
                            std::string_view encrypted) {
  std::array<std::string, 4> parts{std::string(token), std::string(timestamp), std::string(nonce),
                                   std::string(encrypted)};
  // Sorting makes the result independent of which part is which: token "b", timestamp "3", nonce
  // "a" and text "c" are hashed as "3abc".
  std::sort(parts.begin(), parts.end());
  std::string joined = parts[0] + parts[1] + parts[2] + parts[3];
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), d);
  return hex(d, sizeof d);
}

// The IV goes in front of the encrypted bytes, where feishu_decrypt looks for it. Hashing the
// encrypt key gives the 32 bytes AES-256 needs, whatever the key's length.
std::string feishu_encrypt(std::string_view encrypt_key, std::string_view plain, std::string_view iv16) {
  return platform::base64_encode(std::string(iv16) + aes256_cbc_encrypt(sha256(encrypt_key), iv16, plain, true));
}

std::optional<std::string> feishu_decrypt(std::string_view encrypt_key, std::string_view base64) {
  auto raw = platform::base64_decode(base64);
  // The smallest valid input is the 16-byte IV plus one 16-byte block.
  if (!raw || raw->size() < 32) return std::nullopt;
  std::string_view all = *raw;
  return aes256_cbc_decrypt(sha256(encrypt_key), all.substr(0, 16), all.substr(16), true);
}

// Lays out 16 random bytes, a 4-byte length, the message and the receiver's id, then pads.
// random16 must be exactly 16 bytes, since wecom_decrypt reads the length at offset 16. A bad key
// gives an empty string.
std::string wecom_encrypt(std::string_view aes_key43, std::string_view plain, std::string_view receive_id,
                          std::string_view random16) {
  auto key = wecom_key(aes_key43);
  if (!key) return {};
  std::string data(random16);
  uint32_t n = static_cast<uint32_t>(plain.size());
  for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((n >> shift) & 0xff);
  data += plain;
  data += receive_id;
  // The pad is 1 to 32 bytes, each holding the pad's size. "hello" with the id "corp1" makes 16 +
  // 4 + 5 + 5 = 30 bytes, so two bytes of value 2 are added; data already a multiple of 32 gets a
  // full 32.
  size_t pad = 32 - data.size() % 32;
  data.append(pad, static_cast<char>(pad));
  return platform::base64_encode(aes256_cbc_encrypt(*key, std::string_view(*key).substr(0, 16), data, false));
}

std::optional<std::string> wecom_decrypt(std::string_view aes_key43, std::string_view base64) {
  auto key = wecom_key(aes_key43);
  auto raw = platform::base64_decode(base64);
  if (!key || !raw) return std::nullopt;
  auto plain = aes256_cbc_decrypt(*key, std::string_view(*key).substr(0, 16), *raw, false);
  if (!plain || plain->empty()) return std::nullopt;
  // Padded to 32 bytes (PKCS#7 with a 32-byte block), then 16 random bytes, the length in
  // network order, the message and the receiver's id.
  size_t pad = static_cast<unsigned char>(plain->back());
  if (pad < 1 || pad > 32 || pad > plain->size()) return std::nullopt;
  plain->resize(plain->size() - pad);
  // Makes sure the random bytes and the length are there before they are read, and keeps the
  // unsigned subtraction below from wrapping. In the "hello" example 30 bytes remain, the length
  // is 5, at most 10 is allowed, and bytes 20 to 24 are the message.
  if (plain->size() < 20) return std::nullopt;
  uint32_t n = 0;
  for (size_t i = 16; i < 20; ++i) n = (n << 8) | static_cast<unsigned char>((*plain)[i]);
  if (n > plain->size() - 20) return std::nullopt;
  return plain->substr(20, n);
}

void WebhookKeys::set(std::vector<WebhookSecret> secrets) {
  // An entry with neither secret nor key can verify nothing. Dropping it lets a platform with just
  // such entries count as unsigned instead of failing every request.
  std::erase_if(secrets, [](const WebhookSecret& s) { return s.secret.empty() && s.key.empty(); });
  std::lock_guard lock(mu_);
  secrets_ = std::move(secrets);
}

// A platform may have several entries, and the first that accepts the request decides. With no
// entry the verdict is unsigned_platform; with entries that all refuse, including ones lacking a
// part their check needs, it is bad_signature.
WebhookCheck WebhookKeys::verify(const WebhookRequest& r) const {
  std::vector<WebhookSecret> mine;
  {
    std::lock_guard lock(mu_);
    // The entries are copied so that hashing and decrypting run without the lock, and a set() in
    // the meantime cannot change what is being read.
    for (const auto& s : secrets_)
      if (s.platform == r.platform) mine.push_back(s);
  }
  if (mine.empty()) return {WebhookVerdict::unsigned_platform, {}};
  for (const auto& s : mine) {
    std::optional<std::string> body;
    if (r.platform == "slack") body = verify_slack(s, r);
    else if (r.platform == "dingtalk") body = verify_dingtalk(s, r);
    else if (r.platform == "feishu") body = verify_feishu(s, r);
    else if (r.platform == "wecom") body = verify_wecom(s, r);
    else return {WebhookVerdict::unsigned_platform, {}};  // no signing rule known for it
    if (body) return {WebhookVerdict::accepted, std::move(*body)};
  }
  return {WebhookVerdict::bad_signature, {}};
}

// Created on the first call, which C++ makes safe across threads; later calls return the same
// object.
WebhookKeys& webhook_keys() {
  static WebhookKeys keys;
  return keys;
}

}  // namespace tarvolen::intake
