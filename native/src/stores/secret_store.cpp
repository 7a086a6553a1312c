#include "stores/secret_store.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/args.h"
#include "config/app_config.h"
#include "stores/encoding.h"
#include "stores/file_io.h"

namespace tarvolen {

namespace {

using Kind = SecretStoreError::Kind;

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// AES-GCM can seal at most 2^39 - 256 bits under one nonce.
constexpr uint64_t kMaxPlaintext = (uint64_t{1} << 36) - 32;

[[noreturn]] void fail(Kind kind, const std::string& text) { throw SecretStoreError(kind, text); }

// The derivation texts are put together here rather than kept as single literals; files
// are readable only by builds that derive them identically.
std::string kdf_salt() {
  std::string s = "tarvolen";
  s += "-secrets";
  s += "-v1";
  return s;  // 19 bytes
}
std::string kdf_info() {
  std::string s = "tarvolen";
  s += ":secrets";
  s += ":aes256gcm";
  return s;  // 26 bytes
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

int read_whole_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

SecretNonce random_nonce() {
  SecretNonce n;
  // Never seal without a fresh nonce: a random source that fails ends the write instead.
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1)
    fail(Kind::Backend, "encrypt: the random source failed");
  return n;
}

std::string names_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(names[i]);
  }
  return out + "]";
}

}  // namespace

SecretStoreError::SecretStoreError(Kind kind, const std::string& text)
    : std::runtime_error((kind == Kind::Io ? "io error: " : "backend error: ") + text), kind_(kind) {}

namespace secret_format {

std::optional<std::string> canonical_host_uid(std::string_view raw) {
  std::string hex;
  for (char c : raw) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (c != '-' && !std::isspace(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  if (hex.size() != 32) return std::nullopt;
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

SecretKey derive_key(const std::string& host_uid) {
  const std::string salt = kdf_salt();
  const std::string info = kdf_info();
  SecretKey key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (!ctx) fail(Kind::Backend, "key derivation: HKDF unavailable");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(host_uid.data()),
                                        host_uid.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  int ok = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) fail(Kind::Backend, "key derivation failed");
  return key;
}

std::string seal(const SecretKey& key, const SecretNonce& nonce, std::string_view plaintext) {
  if (plaintext.size() > kMaxPlaintext) fail(Kind::Backend, "encrypt: value too long for AES-GCM");
  std::vector<uint8_t> out(kNonceSize + plaintext.size() + kTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  CipherCtx c;
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    fail(Kind::Backend, "encrypt: cipher setup failed");
  size_t done = 0;
  uint8_t* dst = out.data() + kNonceSize;
  while (done < plaintext.size()) {
    int chunk = static_cast<int>(std::min<size_t>(plaintext.size() - done, INT_MAX / 2));
    int n = 0;
    if (EVP_EncryptUpdate(c.p, dst + done, &n, reinterpret_cast<const uint8_t*>(plaintext.data()) + done,
                          chunk) != 1)
      fail(Kind::Backend, "encrypt: sealing failed");
    done += static_cast<size_t>(n);
  }
  int n = 0;
  if (EVP_EncryptFinal_ex(c.p, dst + done, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plaintext.size()) != 1)
    fail(Kind::Backend, "encrypt: sealing failed");
  return base64_encode(out.data(), out.size());
}

std::optional<std::string> open(const SecretKey& key, std::string_view sealed_base64) {
  auto raw = base64_decode_strict(sealed_base64);
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
  const size_t len = raw->size() - kNonceSize - kTagSize;
  std::string plain(len, '\0');
  CipherCtx c;
  if (!c.p || EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, key.data(), raw->data()) != 1)
    return std::nullopt;
  size_t done = 0;
  const uint8_t* src = raw->data() + kNonceSize;
  while (done < len) {
    int chunk = static_cast<int>(std::min<size_t>(len - done, INT_MAX / 2));
    int n = 0;
    if (EVP_DecryptUpdate(c.p, reinterpret_cast<uint8_t*>(plain.data()) + done, &n, src + done, chunk) != 1)
      return std::nullopt;
    done += static_cast<size_t>(n);
  }
  int n = 0;
  uint8_t final_block[16];
  if (EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<uint8_t*>(src + len)) != 1 ||
      EVP_DecryptFinal_ex(c.p, final_block, &n) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  if (!is_valid_utf8(plain)) return std::nullopt;
  return plain;
}

std::string encode_file(const SecretKey& key, const SecretMap& entries,
                        const std::function<SecretNonce()>& next_nonce) {
  // Built by hand: "version" must come first, and entries stay in the map's byte order.
  std::string out = "{\"version\":1,\"entries\":{";
  bool first = true;
  for (const auto& [name, value] : entries) {
    if (!first) out += ',';
    first = false;
    try {
      out += json(name).dump();
    } catch (const json::exception& e) {
      fail(Kind::Io, std::string("serialize: ") + e.what());
    }
    out += ":\"" + seal(key, next_nonce(), value) + '"';
  }
  return out + "}}";
}

}  // namespace secret_format

std::string read_host_uid() {
  std::string problem;
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string text;
    if (int err = read_whole_file(p, text)) {
      if (problem.empty()) problem = errno_text(err);
      continue;
    }
    if (auto uid = secret_format::canonical_host_uid(text)) return *uid;
    // An empty or half-made /etc/machine-id (a fresh image) leaves the D-Bus copy to try.
    if (problem.empty()) problem = std::string("malformed identifier in ") + p;
  }
  fail(Kind::Backend, "machine uid: " + problem);
}

std::string secret_fallback_dir() {
  const uid_t uid = ::getuid();
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    struct stat st;
    if (::stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) return x;
  }
  const std::string dir =
      (std::filesystem::path(temp_directory()) / ("tarvolen-" + std::to_string(uid))).string();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(Kind::Io, errno_text(errno));
  // A shared temporary directory lets anyone create the name first; use it only when it
  // is a real directory of ours that nobody else can enter.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) fail(Kind::Io, errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    fail(Kind::Io, dir + " is not a private directory of this user");
  return dir;
}

std::shared_ptr<SecretStore> SecretStore::load(const std::string& path,
                                               const std::optional<std::string>& host_uid) {
  std::string uid;
  if (host_uid) {
    auto c = secret_format::canonical_host_uid(*host_uid);
    if (!c) fail(Kind::Backend, "machine uid: malformed identifier");
    uid = *c;
  } else {
    uid = read_host_uid();
  }
  std::shared_ptr<SecretStore> store(new SecretStore());
  store->key_ = secret_format::derive_key(uid);
  store->path_ = path;

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return store;  // no file yet: an empty store

  std::string text;
  if (int err = read_whole_file(path, text)) fail(Kind::Io, errno_text(err));

  uint32_t version = 0;
  SecretMap sealed;
  try {
    Payload doc = Payload::parse(text);
    ValueRef root{doc.value, doc, ""};
    RecordFields fields(root, "struct FileModel");
    version = fields.required<uint32_t>("version");
    sealed = fields.required<SecretMap>("entries");
  } catch (const json::exception& e) {
    fail(Kind::Io, std::string("parse secrets.bin: ") + e.what());
  } catch (const TypeMismatch& e) {
    fail(Kind::Io, std::string("parse secrets.bin: ") + e.what());
  }
  if (version != 1) fail(Kind::Io, "unsupported secrets file version " + std::to_string(version));

  for (const auto& [name, value] : sealed) {
    if (auto plain = secret_format::open(store->key_, value))
      store->entries_.emplace(name, std::move(*plain));
    else
      store->failed_keys_.push_back(name);
  }
  if (!store->failed_keys_.empty())
    std::cerr << "[secrets] " + std::to_string(store->failed_keys_.size()) +
                     " entries failed to decrypt (likely hardware change): " +
                     names_list(store->failed_keys_) + "\n"
              << std::flush;
  return store;
}

SecretStore::~SecretStore() { OPENSSL_cleanse(key_.data(), key_.size()); }

template <class Fn>
decltype(auto) SecretStore::locked(Fn&& fn) {
  return lock_.run<SecretStoreError>(std::forward<Fn>(fn), [] { fail(Kind::Backend, kPoisonedLockText); });
}

void SecretStore::persist_locked() {
  const std::string text = secret_format::encode_file(key_, entries_, random_nonce);
  namespace fs = std::filesystem;
  const std::string parent = fs::path(path_).parent_path().string();
  if (int err = make_private_dirs(parent)) fail(Kind::Io, errno_text(err));

  // A stale temporary file from an interrupted write is removed rather than reused, and
  // the new one is created afresh, owner-only, never through a symbolic link.
  const std::string tmp = fs::path(path_).replace_extension("bin.tmp").string();
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) fail(Kind::Io, errno_text(errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail(Kind::Io, errno_text(errno));
  int err = write_all(fd, text.data(), text.size());
  if (!err) err = fsync_retry(fd);
  if (::close(fd) != 0 && !err) err = errno;
  if (err) fail(Kind::Io, errno_text(err));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) fail(Kind::Io, errno_text(errno));
  sync_parent_dir(path_);
}

std::optional<std::string> SecretStore::get(const std::string& name) {
  return locked([&]() -> std::optional<std::string> {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  });
}

void SecretStore::set(const std::string& name, const std::string& value) {
  locked([&] {
    entries_[name] = value;
    std::erase(failed_keys_, name);
    persist_locked();
  });
}

void SecretStore::remove(const std::string& name) {
  locked([&] {
    entries_.erase(name);
    std::erase(failed_keys_, name);
    persist_locked();
  });
}

std::vector<std::string> SecretStore::names() {
  return locked([&] {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [name, _] : entries_) out.push_back(name);
    return out;
  });
}

std::vector<std::string> SecretStore::failed_keys() {
  return locked([&] { return failed_keys_; });
}

void SecretStore::clear_all() {
  locked([&] {
    SecretMap taken;
    taken.swap(entries_);
    failed_keys_.clear();
    persist_locked();
  });
}

}  // namespace tarvolen
