/*
 * Reads minisign keys and signatures into fixed-size arrays and checks data against them with
 * libsodium. Both parsers split the text into non-empty lines, decode the Base64 and check the
 * exact length before cutting fields out by offset. verify_minisign then compares the key ids,
 * checks the signature of the data and finally the one covering the trusted comment. Success is a
 * plain return; every failure is an exception, so callers must not swallow it.
 */
#include "host/logic/minisign.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace tarvolen {

namespace {

// The static runs sodium_init once, even with several threads, and keeps its result, so a failed
// start throws on each later call too. A positive result means it was already initialised, which
// is fine.
void ensure_sodium() {
  static const int rc = sodium_init();
  if (rc < 0) throw std::runtime_error("libsodium could not be initialised");
}

// The results are views into `text`, which must outlive them. Blank lines are dropped and a
// trailing carriage return is cut, so "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string base64_decode(std::string_view text) {
  ensure_sodium();
  // Four characters yield three bytes, and the extra 3 cover a rounded-down group: 56 characters
  // get 45 bytes of room for 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Whitespace inside the text is skipped. Decoding stops at the first other foreign character, so
  // `end` must be at the very end or trailing rubbish would pass.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw std::invalid_argument("not valid Base64");
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  // The length macro counts the NUL that libsodium writes: 3 bytes need 5, four characters and the
  // terminator.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // Testing before decrementing lets the unsigned index run from 7 down to 0 without wrapping.
  for (size_t i = id.size(); i-- > 0;) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
  std::string_view encoded;
  // The first line that is not an untrusted comment is taken as the key, so bare Base64 works too;
  // lines after it are ignored.
  for (auto line : lines_of(text)) {
    if (starts_with(line, "untrusted comment:")) continue;
    encoded = line;
    break;
  }
  if (encoded.empty()) throw std::invalid_argument("the public key text holds no key");
  std::string raw = base64_decode(encoded);
  // 2 + 8 + 32 bytes; the fixed offsets below rely on this check.
  if (raw.size() != 42) throw std::invalid_argument("the public key has the wrong length");
  if (raw.compare(0, 2, "Ed") != 0) throw std::invalid_argument("the public key is not an Ed25519 key");
  MinisignPublicKey k;
  std::copy(raw.begin() + 2, raw.begin() + 10, k.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), k.key.begin());
  return k;
}

MinisignSignature parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], "trusted comment: "))
    throw std::invalid_argument("the signature text does not have the four lines of a signature");
  std::string raw = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw.size() != 74) throw std::invalid_argument("the signature has the wrong length");
  MinisignSignature s;
  // Only the case of the second letter tells the two algorithms apart, so the comparison must stay
  // case-sensitive.
  if (raw.compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw.compare(0, 2, "Ed") != 0) throw std::invalid_argument("the signature is not an Ed25519 signature");
  std::copy(raw.begin() + 2, raw.begin() + 10, s.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), s.signature.begin());
  // Kept exactly as written after the prefix, because these bytes are part of what the global
  // signature covers.
  s.trusted_comment = std::string(lines[2].substr(std::string_view("trusted comment: ").size()));
  std::string global = base64_decode(lines[3]);
  if (global.size() != 64) throw std::invalid_argument("the trusted comment's signature has the wrong length");
  std::copy(global.begin(), global.end(), s.global_signature.begin());
  return s;
}

void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
  ensure_sodium();
  // The id is only a label and proves nothing, but comparing it first gives a clearer reason than
  // a failed verification.
  if (sig.key_id != key.key_id)
    throw std::invalid_argument("the signature was made with key " + key_id_text(sig.key_id) +
                                ", not with the configured key " + key_id_text(key.key_id));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long len = data.size();
  // Declared outside the branch because `bytes` may point into it until the signature is checked.
  // Its 64 bytes select BLAKE2b-512.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  if (sig.prehashed) {
    crypto_generichash(hash, sizeof hash, bytes, len, nullptr, 0);
    bytes = hash;
    len = sizeof hash;
  }
  if (crypto_sign_verify_detached(sig.signature.data(), bytes, len, key.key.data()) != 0)
    throw std::invalid_argument("the signature does not match the data");
  // The trusted comment is signed together with the signature; an altered one is refused.
  std::string global(sig.signature.begin(), sig.signature.end());
  // The signed message is the 64 raw signature bytes followed directly by the comment, so a 5-byte
  // comment makes 69 bytes.
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    throw std::invalid_argument("the trusted comment's signature does not match");
}

}  // namespace tarvolen
