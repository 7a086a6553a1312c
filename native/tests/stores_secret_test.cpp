// The secret store: its file format against a fixed vector, and its commands through the
// real dispatcher across restarts, machine changes and unreadable files.
#include <gtest/gtest.h>

#include <regex>

#include "stores/encoding.h"
#include "stores/poison_lock.h"
#include "stores/secret_store.h"
#include "file_size_limit.h"
#include "stores_harness.h"

using namespace stores_test;
using namespace tarvolen;

namespace {

// Computed independently (Node's crypto) from the identifier kMachineA and three entries,
// the k-th sealed under a nonce of twelve bytes k.
constexpr const char* kVectorKey = "fb628c42e5457c91d69b3b8c674dd29bcf76b2f5162962ff289178572dc5826f";
// Each value is Base64 of nonce, ciphertext and tag in one run. A nonce of 12 bytes fills exactly
// 16 characters, so the three nonces can be read off the front: AQEB..., AgIC..., AwMD... . Names
// stand in byte order: Z (0x5a), a (0x61), then the Cyrillic name, whose first byte is 0xd0.
constexpr const char* kVectorFile =
    R"({"version":1,"entries":{"Zeta":"AQEBAQEBAQEBAQEBfnLoPm3i6mBSzoEG+rDvog==",)"
    R"("alpha":"AgICAgICAgICAgICDm/A2KNxEl9Xk65P16L5qvkZwtZ0nqMR5ra0",)"
    R"("ключ":"AwMDAwMDAwMDAwMDXR9THZv14fR79/m5FlDwmJg+j7mlgGya2rZOsfvxa6I99bcy"}})";
// The values cover the empty text, plain ASCII and multi-byte UTF-8. Changing an entry means
// recomputing kVectorFile outside this program, or the vector no longer checks the format
// independently.
const SecretMap kVectorEntries = {{"Zeta", ""}, {"alpha", "sk-test-123"}, {"ключ", "значение ✓"}};

std::string hex(const SecretKey& k) {
  std::string out;
  char b[3];
  for (uint8_t c : k) {
    // Two digits and the terminating NUL fill the three bytes of b exactly.
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// The optional is dereferenced unchecked, so kMachineA must stay an identifier that
// canonical_host_uid accepts.
SecretKey vector_key() { return secret_format::derive_key(*secret_format::canonical_host_uid(kMachineA)); }

// Fixed nonces make sealing repeatable, so its output can be compared with a constant.
SecretNonce nonce_of(uint8_t b) {
  SecretNonce n;
  n.fill(b);
  return n;
}

// Passes the size along with the pointer, so zero bytes inside the string are encoded too.
std::string b64(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(SecretFormat, FixedVectorBothWays) {
  // A trailing newline is dropped, and a text already in canonical form comes back unchanged, so
  // both spellings lead to the same key.
  EXPECT_EQ(secret_format::canonical_host_uid(std::string(kMachineA) + "\n"),
            "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(secret_format::canonical_host_uid("00112233-4455-6677-8899-AABBCCDDEEFF"),
            "00112233-4455-6677-8899-AABBCCDDEEFF");
  // Rejected for length: 16 digits instead of 32. The next one has 32 characters, but its last is
  // g, which is not a hex digit.
  EXPECT_FALSE(secret_format::canonical_host_uid("0011223344556677"));
  EXPECT_FALSE(secret_format::canonical_host_uid("00112233445566778899aabbccddeefg"));

  const SecretKey key = vector_key();
  EXPECT_EQ(hex(key), kVectorKey);
  uint8_t next = 1;
  // The counter hands out nonces 1, 2, 3 in the order encode_file asks for them, so this passes
  // only if entries are sealed in name order with one nonce each. The whole text is compared,
  // which also pins field order and the absence of spaces.
  EXPECT_EQ(secret_format::encode_file(key, kVectorEntries, [&] { return nonce_of(next++); }), kVectorFile);

  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/tarvolen-vector-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  write_file(dir / "secrets.bin", kVectorFile);
  // The other direction: load gets the raw identifier, not the key, and must arrive at the same
  // key by itself to open the entries.
  auto store = SecretStore::load((dir / "secrets.bin").string(), kMachineA);
  EXPECT_EQ(store->names(), (std::vector<std::string>{"Zeta", "alpha", "ключ"}));
  for (const auto& [name, value] : kVectorEntries) EXPECT_EQ(store->get(name), value) << name;
  EXPECT_TRUE(store->failed_keys().empty());
  fs::remove_all(dir);
}

TEST(SecretFormat, ThisMachinesIdentifier) {
  std::string raw = read_file("/etc/machine-id");
  // The second location counts only when the first yields no valid identifier.
  if (!secret_format::canonical_host_uid(raw)) raw = read_file("/var/lib/dbus/machine-id");
  const auto want = secret_format::canonical_host_uid(raw);
  if (!want) GTEST_SKIP() << "this machine has no machine identifier";
  const std::string uid = read_host_uid();
  EXPECT_EQ(uid, *want);
  EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
}

TEST(SecretFormat, Base64IsStrictAndCanonical) {
  // Lengths 0 to 6 go through every remainder modulo 3, and so every amount of padding. The last
  // sample needs its explicit length because it begins with a zero byte.
  for (const std::string& s :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", std::string("\0\xff\x10", 3)}) {
    auto back = base64_decode_strict(b64(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(std::string(back->begin(), back->end()), s);
  }
  EXPECT_EQ(b64("fo"), "Zm8=");
  // Besides missing or misplaced padding, whitespace and the URL alphabet, the list has two texts
  // with stray bits: in "Zh==" h is 33 (100001), and its low four bits belong to no byte, so only
  // "Zg==" may stand for "f". "Zm9=" fails likewise against "Zm8=".
  for (const char* bad :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm9v====", "Zm-v"})
    EXPECT_FALSE(base64_decode_strict(bad)) << bad;
}

TEST(SecretFormat, WhichEntriesOpen) {
  const SecretKey key = vector_key();
  const std::string empty = secret_format::seal(key, nonce_of(7), "");
  // A nonce of 12 bytes plus a tag of 16 and no ciphertext; 28 bytes take ten groups of four
  // characters.
  EXPECT_EQ(empty.size(), 40u);  // 28 bytes
  std::string flipped = *[&] {
    auto raw = *base64_decode_strict(secret_format::seal(key, nonce_of(7), "value"));
    // Nonce and ciphertext stay intact and the result is valid Base64, so only the tag check can
    // reject it.
    raw.back() ^= 1;  // last byte of the tag
    return std::optional(b64(std::string(raw.begin(), raw.end())));
  }();
  std::string noncanonical = empty;
  // 28 bytes encode with "==" at the end, so this replaces the first of the two signs. B has the
  // value 1, and its lowest bit falls under the "=" that remains.
  noncanonical[noncanonical.size() - 2] = 'B';  // 40 chars end in "=": set a bit the padding covers
  ASSERT_EQ(noncanonical.back(), '=');

  // An empty plain text and nullopt are different results: the first is an entry that opened, the
  // second one that did not. The 27-byte case is one byte short of nonce plus tag.
  struct Case {
    const char* what;
    std::string sealed;
    std::optional<std::string> plain;
  } cases[] = {
      {"28 bytes with a valid tag is the empty text", empty, ""},
      {"12 bytes", b64(std::string(12, 'n')), std::nullopt},
      {"27 bytes", b64(std::string(27, 'n')), std::nullopt},
      {"tag does not verify", flipped, std::nullopt},
      {"not canonical Base64", noncanonical, std::nullopt},
      {"not Base64 at all", "not base64!", std::nullopt},
      {"plaintext not UTF-8", secret_format::seal(key, nonce_of(7), "\xff\xfe"), std::nullopt},
      {"other key",
       secret_format::seal(secret_format::derive_key("FFEEDDCC-BBAA-9988-7766-554433221100"), nonce_of(7),
                           "x"),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_format::open(key, c.sealed), c.plain) << c.what;
}

TEST(PoisonLock, AnUnforeseenFailureBreaksTheLockForGood) {
  PoisonLock lock;
  // Called in place of the body once the lock is poisoned.
  auto refuse = [] { throw std::runtime_error(kPoisonedLockText); };
  EXPECT_THROW(
      lock.run<std::invalid_argument>([]() -> int { throw std::invalid_argument("ordinary"); }, refuse),
      std::invalid_argument);
  // Running normally here shows that the exception type named in the template argument passed
  // through without poisoning the lock.
  EXPECT_EQ(lock.run<std::invalid_argument>([] { return 1; }, refuse), 1);
  // bad_alloc is not an invalid_argument, so it poisons the lock, yet the caller still receives
  // the original exception.
  EXPECT_THROW(lock.run<std::invalid_argument>([]() -> int { throw std::bad_alloc(); }, refuse),
               std::bad_alloc);
  try {
    lock.run<std::invalid_argument>([] { return 2; }, refuse);
    FAIL() << "a poisoned lock ran its body";
  } catch (const std::runtime_error& e) {
    // Spelled out instead of using kPoisonedLockText, so a change to that text is noticed.
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
}

// In these tests start() returns what was logged while loading, and calling it again stands for a
// restart that reads the files anew. ok() gives a command's result, err() its error text.
class SecretCommands : public StoreHarness {};

TEST_F(SecretCommands, NoFileStartsEmptyAndTheFirstWriteCreatesPrivateFiles) {
  EXPECT_EQ(start(), "");
  EXPECT_EQ(ok("secret_list"), json::array());
  EXPECT_EQ(ok("secret_failed_keys"), json::array());
  EXPECT_FALSE(fs::exists(secrets_file()));

  // With the folder gone, the write has to create the whole directory chain again, which is what
  // the mode checks below look at.
  fs::remove_all(home_ / "Library");
  EXPECT_EQ(ok("secret_set", {{"key", "openai"}, {"value", "sk-1"}}), nullptr);
  EXPECT_EQ(mode_of(secrets_file()), 0600u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(home_ / "Library"), 0700u);
  EXPECT_EQ(ok("secret_get", {{"key", "openai"}}), "sk-1");
  EXPECT_EQ(ok("secret_get", {{"key", "absent"}}), nullptr);
  EXPECT_EQ(ok("secret_has", {{"key", "openai"}}), true);
  EXPECT_EQ(ok("secret_has", {{"key", "absent"}}), false);
}

TEST_F(SecretCommands, ARestartReadsWhatTheLastRunWrote) {
  start();
  ok("secret_set", {{"key", "openai"}, {"value", "sk-1"}});
  ok("secret_set", {{"key", "Zhipu"}, {"value", ""}});
  ok("secret_set", {{"key", "im-channel:7"}, {"value", "密钥 ✓"}});
  // Replaces the earlier value, so the file must end up with one openai entry.
  ok("secret_set", {{"key", "openai"}, {"value", "sk-2"}});
  ok("secret_delete", {{"key", "im-channel:7"}});

  const std::string text = read_file(secrets_file());
  const json doc = json::parse(text);
  // rfind with position 0 tests for a prefix. Zhipu comes first although openai was set earlier,
  // since Z (0x5a) sorts before o (0x6f).
  EXPECT_EQ(text.rfind("{\"version\":1,\"entries\":{\"Zhipu\":\"", 0), 0u) << text;
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(base64_decode_strict(doc["entries"]["Zhipu"].get<std::string>())->size(), 28u);
  EXPECT_EQ(base64_decode_strict(doc["entries"]["openai"].get<std::string>())->size(), 4u + 28u);
  EXPECT_EQ(text.find("sk-2"), std::string::npos);

  // Deleting an absent name still rewrites the file, under fresh nonces.
  EXPECT_EQ(ok("secret_delete", {{"key", "never-set"}}), nullptr);
  const std::string again = read_file(secrets_file());
  EXPECT_NE(again, text);
  EXPECT_EQ(json::parse(again)["entries"].size(), 2u);

  EXPECT_EQ(start(), "");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ok("secret_list"), (json{"Zhipu", "openai"}));  // byte order: upper case first
  EXPECT_EQ(ok("secret_get", {{"key", "openai"}}), "sk-2");
  EXPECT_EQ(ok("secret_get", {{"key", "Zhipu"}}), "");
  EXPECT_EQ(ok("secret_has", {{"key", "im-channel:7"}}), false);
  EXPECT_EQ(ok("secret_failed_keys"), json::array());
}

TEST_F(SecretCommands, AnotherMachineListsFailedKeysAndTheNextWriteDropsThem) {
  start();
  ok("secret_set", {{"key", "b"}, {"value", "value-of-b"}});
  ok("secret_set", {{"key", "a"}, {"value", "value-of-a"}});
  ok("secret_set", {{"key", "c"}, {"value", "value-of-c"}});

  const std::string log = start(kMachineB);
  // Names are listed in sorted order, not in the order b, a, c in which they were written.
  EXPECT_EQ(log, "[secrets] 3 entries failed to decrypt (likely hardware change): [\"a\", \"b\", \"c\"]\n");
  EXPECT_EQ(ok("secret_failed_keys"), (json{"a", "b", "c"}));
  EXPECT_EQ(ok("secret_list"), json::array());
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), nullptr);

  ok("secret_set", {{"key", "a"}, {"value", "new-a"}});
  ok("secret_delete", {{"key", "c"}});
  // Setting a and deleting c each take that name off the failed list; b was not touched and stays
  // until the restart.
  EXPECT_EQ(ok("secret_failed_keys"), (json{"b"}));
  // Only the new a is on disk. The first write already left out the entries that could not be
  // opened, so the next start has nothing to report.
  EXPECT_EQ(json::parse(read_file(secrets_file()))["entries"].size(), 1u);

  EXPECT_EQ(start(kMachineB), "");
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "new-a");
  EXPECT_EQ(ok("secret_failed_keys"), json::array());
}

TEST_F(SecretCommands, AnUnreadableFileFallsBackAndIsLeftAlone) {
  const std::string prefix = "[secrets] Failed to load secret store: ";
  const std::string suffix = ". Starting with empty store.\n";
  struct Case {
    const char* file;
    const char* error;  // exact, or the beginning when it ends in "*"
  } cases[] = {
      {R"({"version":2,"entries":{}})", "io error: unsupported secrets file version 2"},
      {"not json", "io error: parse secrets.bin: *"},
      {"", "io error: parse secrets.bin: *"},
      {R"({"version":1,"entries":{}} x)", "io error: parse secrets.bin: *"},
      {R"({"entries":{}})", "io error: parse secrets.bin: missing field `version`"},
      {R"({"version":1,"version":1,"entries":{}})", "io error: parse secrets.bin: duplicate field `version`"},
      {R"({"version":1,"entries":[]})",
       "io error: parse secrets.bin: invalid type: sequence, expected a map"},
      {R"({"version":-1,"entries":{}})",
       "io error: parse secrets.bin: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Removes what the previous round saved, so each case begins without a fallback file.
    fs::remove(fallback_file());
    fs::create_directories(data_dir());
    write_file(secrets_file(), c.file);
    const std::string log = start();
    ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
    // Must stop the test here: with a shorter log the unsigned subtractions below would wrap
    // around.
    ASSERT_GE(log.size(), prefix.size() + suffix.size());
    EXPECT_EQ(log.substr(log.size() - suffix.size()), suffix);
    const std::string error = log.substr(prefix.size(), log.size() - prefix.size() - suffix.size());
    const std::string want = c.error;
    if (want.back() == '*')
      EXPECT_EQ(error.rfind(want.substr(0, want.size() - 1), 0), 0u) << error;
    else
      EXPECT_EQ(error, want);

    ok("secret_set", {{"key", "k"}, {"value", "v"}});
    // The write went to the fallback file; the unreadable one keeps its exact bytes.
    EXPECT_EQ(read_file(secrets_file()), c.file);
    EXPECT_EQ(mode_of(fallback_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(fallback_file()), 0600u);
    EXPECT_EQ(start().rfind(prefix, 0), 0u);  // the next run reads the fallback file again
    EXPECT_EQ(ok("secret_get", {{"key", "k"}}), "v");
  }
}

TEST_F(SecretCommands, WithoutAnyStoreEveryCommandIsRefused) {
  fs::create_directories(data_dir());
  write_file(secrets_file(), R"({"version":2,"entries":{}})");
  // Someone else's shared-temp directory is no place for the fallback file.
  const fs::path squat = fallback_file().parent_path();
  fs::create_directories(squat);
  fs::permissions(squat, fs::perms(0755));
  start();
  // Holds every argument any of the commands requires, so none can fail for a missing key instead
  // of the missing store.
  const json args = {{"key", "k"}, {"value", "v"}, {"knownKeys", json::array()}};
  for (const char* cmd : {"secret_get", "secret_set", "secret_delete", "secret_has", "secret_list",
                          "secret_failed_keys", "secret_clear_all"})
    EXPECT_EQ(err(cmd, args), std::string("state not managed for field `state` on command `") + cmd +
                                  "`. You must call `.manage()` before using this command");
  EXPECT_FALSE(fs::exists(fallback_file()));
}

TEST_F(SecretCommands, AFailedWriteKeepsTheFileAndTheChangeInMemory) {
  start();
  ok("secret_set", {{"key", "a"}, {"value", "first"}});
  const std::string before = read_file(secrets_file());
  {
    // A full disk, as far as this process can tell: no file may grow past a few bytes.
    FileSizeLimit full(16);
    const std::string e = err("secret_set", {{"key", "a"}, {"value", "second-secret-value"}});
    EXPECT_EQ(e, "io error: File too large");
  }
  EXPECT_EQ(read_file(secrets_file()), before);
  // After a failed write memory is ahead of the file: the command reported an error, but reads
  // give the new value.
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "second-secret-value");
  for (const auto& e : fs::directory_iterator(data_dir()))  // no half-written temporary file left
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Two stores on one file stand for two processes: each change is made on top of what the
// other wrote, and reads take up the other's changes.
TEST_F(SecretCommands, StoresSharingAFileSeeEachOthersChanges) {
  fs::create_directories(data_dir());
  // Both stores load before the file exists, so whatever one later knows of the other's changes it
  // must have picked up from disk.
  auto a = SecretStore::load(secrets_file().string(), std::string(kMachineA));
  auto b = SecretStore::load(secrets_file().string(), std::string(kMachineA));
  a->set("x", "1");
  EXPECT_EQ(b->get("x"), "1");
  b->set("y", "2");
  // The write by a has to keep y, which b added in the meantime; saving only its own entries would
  // lose it.
  a->set("z", "3");
  EXPECT_EQ(a->names(), (std::vector<std::string>{"x", "y", "z"}));
  b->remove("x");
  EXPECT_EQ(a->get("x"), std::nullopt);
  a->clear_all();
  EXPECT_EQ(b->names(), std::vector<std::string>{});
  b->set("w", "4");
  // A freshly loaded store shows what is really on disk: b's write did not bring back the entries
  // a had cleared.
  EXPECT_EQ(SecretStore::load(secrets_file().string(), std::string(kMachineA))->names(), std::vector<std::string>{"w"});
}

TEST_F(SecretCommands, AStaleTemporaryFileIsReplacedNotFollowed) {
  start();
  ok("secret_set", {{"key", "a"}, {"value", "1"}});
  const fs::path outside = root_ / "outside.txt";
  write_file(outside, "untouched");
  // Writing through this link would overwrite outside.txt.
  fs::create_symlink(outside, data_dir() / "secrets.bin.tmp");

  ok("secret_set", {{"key", "a"}, {"value", "2"}});
  EXPECT_EQ(read_file(outside), "untouched");
  // symlink_status looks at the entry itself, so a link moved into the place of secrets.bin would
  // be caught.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(secrets_file())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() / "secrets.bin.tmp")));
  start();
  EXPECT_EQ(ok("secret_get", {{"key", "a"}}), "2");
}

TEST_F(SecretCommands, ClearAllNeedsKnownKeysButEmptiesEverything) {
  start();
  for (int i = 0; i < 5; ++i) ok("secret_set", {{"key", "k" + std::to_string(i)}, {"value", "v"}});
  EXPECT_EQ(err("secret_clear_all"),
            "invalid args `knownKeys` for command `secret_clear_all`: command secret_clear_all missing "
            "required key "
            "knownKeys");
  // The refused call cleared nothing.
  EXPECT_EQ(ok("secret_list").size(), 5u);
  // An empty knownKeys still clears all five entries, so the list is required but does not limit
  // what is removed.
  EXPECT_EQ(ok("secret_clear_all", {{"knownKeys", json::array()}}), nullptr);
  EXPECT_EQ(ok("secret_list"), json::array());
  // The file remains, with an empty map, instead of being deleted.
  EXPECT_EQ(read_file(secrets_file()), R"({"version":1,"entries":{}})");
  EXPECT_EQ(err("secret_set", {{"key", "k"}}),
            "invalid args `value` for command `secret_set`: command secret_set missing required key value");
}

}  // namespace
