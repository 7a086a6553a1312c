// Ed25519 signatures in the minisign format, which update packages are signed with.
//
// Public key text:  "untrusted comment: ...\n" + Base64("Ed" + key id (8) + public key (32))
// Signature text:   "untrusted comment: ...\n" + Base64(algorithm (2) + key id (8) + signature (64))
//                   "trusted comment: TEXT\n"  + Base64(signature over signature + TEXT (64))
// The algorithm is "Ed" (the data itself is signed) or "ED" (its BLAKE2b-512 hash is).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvolen {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Each throws std::invalid_argument with a short reason on malformed input.
MinisignPublicKey parse_minisign_public_key(std::string_view text);
MinisignSignature parse_minisign_signature(std::string_view text);
std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// Key ids are shown as minisign shows them: 16 upper-case hex digits, last byte first.
std::string key_id_text(const std::array<uint8_t, 8>& id);

// Throws std::invalid_argument with the reason when `data` is not signed by `key`: another
// key's signature, a signature that does not verify, or a trusted comment that was altered.
void verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);

}  // namespace tarvolen
