#include "stores/secret_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// A secrets file is tens of small entries; anything this large is not one.
constexpr size_t kMaxFileBytes = 16u << 20;

// Reads a regular file of at most kMaxFileBytes. Answers 0, an errno value, or -1 with
// `why` set: a FIFO, a device or a link to one must neither hang nor flood the reader.
int read_regular_file(const std::string& path, std::string& out, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "not a regular file";
    return -1;
  }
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
    if (out.size() > kMaxFileBytes) {
      ::close(fd);
      why = "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
      return -1;
    }
  }
  ::close(fd);
  return 0;
}

// The file's bytes, nothing when it is absent; throws SecretStoreError (Io) otherwise.
std::optional<std::string> read_store_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // no file yet: an empty store
  std::string text, why;
  if (int err = read_regular_file(path, text, why)) fail(Kind::Io, err < 0 ? why : errno_text(err));
  return text;
}

// The entries that open under `key`, and the names of those that do not.
struct DecodedFile {
  SecretMap entries;
  std::vector<std::string> failed;
};

DecodedFile decode_file(const SecretKey& key, const std::string& text) {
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
  } catch (const std::runtime_error& e) {  // a type mismatch or JSON nested too deeply
    fail(Kind::Io, std::string("parse secrets.bin: ") + e.what());
  }
  if (version != 1) fail(Kind::Io, "unsupported secrets file version " + std::to_string(version));
  DecodedFile out;
  for (const auto& [name, value] : sealed) {
    if (auto plain = secret_format::open(key, value))
      out.entries.emplace(name, std::move(*plain));
    else
      out.failed.push_back(name);
  }
  return out;
}

// Another process (the driver, a second session) may use the same file: every change
// happens under this lock, taken on a file of its own because the secrets file itself is
// replaced by each write.
class FileLock {
 public:
  explicit FileLock(const std::string& store_path) {
    const std::string lock_path = store_path + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fail(Kind::Io, errno_text(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd_);
      fail(Kind::Io, errno_text(err));
    }
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::string hex_of(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Temporary files of this store's writes, a crashed one's included: "secrets.bin.tmp"
// followed by anything.
bool is_temp_of(const std::string& name, const std::string& store_name) {
  const std::string prefix = store_name + ".tmp";
  return name.compare(0, prefix.size(), prefix) == 0;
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
    std::string text, why;
    if (int err = read_regular_file(p, text, why)) {
      if (problem.empty()) problem = err < 0 ? std::string(p) + ": " + why : errno_text(err);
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

  store->disk_text_ = read_store_file(path);
  if (!store->disk_text_) return store;
  DecodedFile file = decode_file(store->key_, *store->disk_text_);
  store->entries_ = std::move(file.entries);
  store->failed_keys_ = std::move(file.failed);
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

void SecretStore::refresh_locked() {
  std::optional<std::string> now = read_store_file(path_);
  if (now == disk_text_) return;  // every write seals under new nonces: same bytes, same file
  SecretMap entries;
  if (now) entries = decode_file(key_, *now).entries;
  entries_ = std::move(entries);
  disk_text_ = std::move(now);
}

void SecretStore::refresh_for_reading_locked() {
  try {
    refresh_locked();
  } catch (const SecretStoreError&) {
    // A file that cannot be read just now: answer from what was read last.
  }
}

template <class Change>
void SecretStore::change_locked(Change&& change) {
  namespace fs = std::filesystem;
  const std::string parent = fs::path(path_).parent_path().string();
  if (int err = make_private_dirs(parent)) fail(Kind::Io, errno_text(err));
  FileLock file_lock(path_);
  // What another process wrote since we last looked is the base of this change, so that
  // neither side writes its own older map over the other's work.
  refresh_locked();
  change();
  persist_locked();
}

void SecretStore::persist_locked() {
  const std::string text = secret_format::encode_file(key_, entries_, random_nonce);
  namespace fs = std::filesystem;
  const fs::path target(path_);
  const std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  const std::string name = target.filename().string();

  // Under the file lock no other writer is between its temporary file and its rename, so
  // any temporary file left here is from an interrupted write.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (is_temp_of(e->d_name, name)) ::unlinkat(::dirfd(d), e->d_name, 0);
    ::closedir(d);
  }
  // A name of its own for every write, created afresh, owner-only, never through a link.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    uint8_t r[6];
    if (RAND_bytes(r, sizeof r) != 1) fail(Kind::Backend, "encrypt: the random source failed");
    tmp = (fs::path(dir) / (name + ".tmp." + hex_of(r, sizeof r))).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) fail(Kind::Io, errno_text(errno));
  }
  int err = write_all(fd, text.data(), text.size());
  if (!err) err = fsync_retry(fd);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path_.c_str()) != 0) err = errno;
  if (err) {
    // Nothing else will ever use this name; leaving it would only leave sealed values about.
    ::unlink(tmp.c_str());
    fail(Kind::Io, errno_text(err));
  }
  sync_parent_dir(path_);
  disk_text_ = text;
}

std::optional<std::string> SecretStore::get(const std::string& name) {
  return locked([&]() -> std::optional<std::string> {
    refresh_for_reading_locked();
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  });
}

void SecretStore::set(const std::string& name, const std::string& value) {
  locked([&] {
    change_locked([&] {
      entries_[name] = value;
      std::erase(failed_keys_, name);
    });
  });
}

void SecretStore::remove(const std::string& name) {
  locked([&] {
    change_locked([&] {
      entries_.erase(name);
      std::erase(failed_keys_, name);
    });
  });
}

std::vector<std::string> SecretStore::names() {
  return locked([&] {
    refresh_for_reading_locked();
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
    change_locked([&] {
      SecretMap taken;
      taken.swap(entries_);
      failed_keys_.clear();
    });
  });
}

}  // namespace tarvolen
