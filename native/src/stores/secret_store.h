// The secret store: a small map of names to text values, kept on disk sealed with
// AES-256-GCM under a key derived from the machine's identifier, so that the file can be
// read only on the machine that wrote it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stores/poison_lock.h"

namespace tarvolen {

class SecretStoreError : public std::runtime_error {
 public:
  enum class Kind { Io, Backend };
  SecretStoreError(Kind kind, const std::string& text);
  Kind kind() const { return kind_; }
  // what() is the display form: "io error: ..." or "backend error: ...".

 private:
  Kind kind_;
};

using SecretKey = std::array<uint8_t, 32>;
using SecretNonce = std::array<uint8_t, 12>;
using SecretMap = std::map<std::string, std::string>;  // std::string orders by bytes

// The file format, on its own so that it can be checked against fixed vectors.
namespace secret_format {

// 32 hexadecimal digits (hyphens and surrounding white space allowed) as the upper-case
// 8-4-4-4-12 text the key is derived from; nothing when the text is not such an identifier.
std::optional<std::string> canonical_host_uid(std::string_view raw);
SecretKey derive_key(const std::string& host_uid);
// Base64 of nonce ‖ ciphertext ‖ tag. Throws SecretStoreError (Backend) when sealing fails.
std::string seal(const SecretKey& key, const SecretNonce& nonce, std::string_view plaintext);
// The plaintext, or nothing when the text is not canonical Base64, too short, fails its tag
// or is not UTF-8.
std::optional<std::string> open(const SecretKey& key, std::string_view sealed_base64);
// The whole file: compact JSON, "version" first, entries in name order, each sealed under
// its own nonce from `next_nonce`.
std::string encode_file(const SecretKey& key, const SecretMap& entries,
                        const std::function<SecretNonce()>& next_nonce);

}  // namespace secret_format

// The machine identifier in its canonical form (/etc/machine-id, else
// /var/lib/dbus/machine-id). Throws SecretStoreError (Backend) "machine uid: ...".
std::string read_host_uid();

// Where the fallback file lives: $XDG_RUNTIME_DIR when it is ours, else
// $TMPDIR/tarvolen-<uid> (created 0700, refused unless it is our own private directory).
// Throws SecretStoreError (Io).
std::string secret_fallback_dir();

class SecretStore {
 public:
  // Derives the key and reads `path`; an absent file gives an empty store. `host_uid`
  // replaces the machine's own identifier (a raw identifier text). Throws SecretStoreError.
  static std::shared_ptr<SecretStore> load(const std::string& path,
                                           const std::optional<std::string>& host_uid = std::nullopt);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Every operation holds the lock for its whole run, file write included; each one that
  // changes the map rewrites the whole file. They throw SecretStoreError.
  //
  // Other processes may share the file: reads take up what another one wrote since, and
  // changes are made under an advisory lock on "<file>.lock", on top of the file as it is.
  std::optional<std::string> get(const std::string& name);
  void set(const std::string& name, const std::string& value);
  void remove(const std::string& name);
  std::vector<std::string> names();
  std::vector<std::string> failed_keys();
  void clear_all();

  const std::string& path() const { return path_; }

 private:
  SecretStore() = default;
  void persist_locked();
  // Takes up the file's content when it is no longer what this store last read or wrote.
  void refresh_locked();
  void refresh_for_reading_locked();
  // Under the file lock: refresh, apply `change`, persist.
  template <class Change>
  void change_locked(Change&& change);
  template <class Fn>
  decltype(auto) locked(Fn&& fn);

  PoisonLock lock_;
  SecretKey key_{};
  SecretMap entries_;
  std::string path_;
  std::optional<std::string> disk_text_;  // the file as last read or written; none: absent
  std::vector<std::string> failed_keys_;
};

}  // namespace tarvolen
