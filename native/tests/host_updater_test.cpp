// The updater through the real dispatcher, against a local HTTPS server with a certificate
// and a signing key made for the test.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "host/logic/minisign.h"
#include "host/logic/updater.h"
#include "host_https_fixture.h"

using namespace tarvolen;
namespace fs = std::filesystem;

namespace {

// A minisign key pair and signer, as the release tooling would have.
struct SigningKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The id is not derived from the key. It is a label written into both the public key and each
  // signature, which lets the verifier say that a different key was used.
  std::string id;

  // The id is eight copies of one byte, so 'A' (0x41) reads as 4141414141414141 in error texts.
  // sodium_init must come before the key pair is made; it returns 1 when the library is already
  // set up, so only a negative result is a failure.
  explicit SigningKey(char id_byte) : id(8, id_byte) {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk, sk);
  }

  // The configured form: Base64 of the two-line public key text.
  std::string config_pubkey() const {
    // The raw key is 2 + 8 + 32 = 42 bytes. It is encoded once as the second line and again
    // together with the comment line.
    std::string raw = "Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return base64_encode("untrusted comment: minisign public key\n" + base64_encode(raw) + "\n");
  }

  // The manifest's form: Base64 of the four-line signature text ("ED": the BLAKE2b hash is signed).
  std::string sign(const std::string& data, const std::string& trusted = "timestamp:1 file:tarvolen") const {
    unsigned char hash[64];
    // The data is hashed without a key into 64 bytes, and the signature below is made over that
    // hash, not over the data.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    std::string sig_bytes(reinterpret_cast<char*>(sig), sizeof sig);
    // The global signature covers the 64 signature bytes followed by the trusted comment. Changing
    // the comment therefore breaks this signature while the one over the data still holds.
    std::string global_msg = sig_bytes + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(), sk);
    std::string text = "untrusted comment: signature from minisign secret key\n" + base64_encode("ED" + id + sig_bytes) +
                       "\ntrusted comment: " + trusted + "\n" +
                       base64_encode(std::string(reinterpret_cast<char*>(global), sizeof global)) + "\n";
    return base64_encode(text);
  }
};

std::string read_file(const fs::path& p) {
  std::stringstream s;
  // The temporary stream lives until the end of the statement, long enough for the copy. A missing
  // file reads as an empty string, so a comparison fails with a message instead of throwing.
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Sets up an installed "old program" at version 0.1.2 and a server offering a correctly signed
  // 0.2.0. No Updater is made yet: call() does that on first use, so a test may still change
  // options_ beforehand.
  UpdaterTest()
      : dir_(make_dir()), server_(dir_.string()), key_('A'), package_(std::string(100000, 'N') + "new program") {
    // The sink may run on another thread than the test, so the list is written under mu_ and read
    // through events(), which takes the same lock.
    events_.add_sink([this](const std::string& name, const json& payload, const std::string& target) {
      std::lock_guard lock(mu_);
      events_seen_.push_back({{"name", name}, {"payload", payload}, {"target", target}});
    });
    target_ = dir_ / "bin" / "tarvolen";
    fs::create_directories(target_.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the mode is set. The install test expects mode 0750 on the new program too.
    std::ofstream(target_) << "old program";
    fs::permissions(target_, fs::perms(0750));
    options_.endpoints = {server_.url("/latest.json")};
    options_.pubkey = key_.config_pubkey();
    options_.current_version = "0.1.2";
    options_.target = target_.string();
    options_.platform_key = "linux-x86_64";
    options_.ca_file = server_.ca_file();
    options_.timeout_seconds = 10;
    serve_release("0.2.0", key_.sign(package_));
  }
  ~UpdaterTest() override {
    // The error_code form does not throw on a file system error, which matters in a destructor; a
    // directory that cannot be removed is simply left.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Static because it runs in the initialiser list, before the members exist. mkdtemp replaces the
  // X's in place, so it needs the writable buffer of a std::string.
  static fs::path make_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tarvolen-updater-XXXXXX").string();
    return mkdtemp(tmpl.data());
  }

  // The signature goes into the manifest as given, which lets a test publish a wrong one. An empty
  // body stands for package_, so an empty package cannot be served this way. The darwin entry must
  // be ignored, as the configured platform is linux-x86_64.
  void serve_release(const std::string& version, const std::string& signature, const std::string& body = "") {
    json manifest = {{"version", version},
                     {"notes", "See https://github.com/o/r/releases/tag/v" + version},
                     {"pub_date", "2025-01-02T03:04:05Z"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", server_.url("/pkg")}, {"signature", signature}}},
                       {"darwin-x86_64", {{"url", server_.url("/other")}, {"signature", "x"}}}}}};
    server_.route("/latest.json", {200, manifest.dump()});
    server_.route("/pkg", {200, body.empty() ? package_ : body, {}, 16384});
  }

  // Runs one command and waits for its answer. The Updater and the dispatcher are built on the
  // first call and kept, so an id from a check stays known to later calls. After changing
  // options_, a test must reset dispatcher_ or the next call still goes to the Updater built
  // before.
  Answer call(const std::string& cmd, json args = json::object()) {
    if (!dispatcher_) {
      CommandTable t;
      updater_ = std::make_shared<Updater>(options_);
      register_updater_commands(t, updater_);
      dispatcher_ = std::make_unique<Dispatcher>(std::move(t), state_, events_, nullptr, nullptr);
    }
    std::promise<Answer> done;
    // The callback holds `done` by reference, which is valid because the function does not return
    // before the answer is set. A command that never answers would block the test here. "main" is
    // the calling window, to which the download events are addressed.
    dispatcher_->dispatch(cmd, Payload::from_json(args), "main", [&](Answer a) { done.set_value(std::move(a)); });
    return done.get_future().get();
  }

  // Returns 0 if the check failed or offered nothing. Only the failed check is recorded as a test
  // failure; a null answer gives 0 silently.
  uint32_t check_id() {
    Answer a = call("plugin:updater|check");
    EXPECT_TRUE(a.ok) << a.error;
    return a.ok && a.value.is_object() ? a.value["id"].get<uint32_t>() : 0;
  }

  std::vector<json> events() {
    std::lock_guard lock(mu_);
    return events_seen_;
  }

  // Members are initialised in the order of declaration, and server_ is built from dir_, so dir_
  // has to stay first.
  fs::path dir_;
  test_support::LocalHttpsServer server_;
  SigningKey key_;
  std::string package_;
  fs::path target_;
  UpdaterOptions options_;
  std::shared_ptr<Updater> updater_;
  StateRegistry state_;
  EventBus events_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::mutex mu_;
  std::vector<json> events_seen_;
};

TEST_F(UpdaterTest, ChecksDownloadsVerifiesAndReplacesTheExecutable) {
  Answer check = call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["version"], "0.2.0");
  EXPECT_EQ(check.value["currentVersion"], "0.1.2");
  // The manifest's `pub_date` and `notes` come back as `date` and `body`, while `rawJson` keeps
  // the manifest's own names.
  EXPECT_EQ(check.value["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(check.value["body"], "See https://github.com/o/r/releases/tag/v0.2.0");
  EXPECT_EQ(check.value["rawJson"]["version"], "0.2.0");

  uint32_t id = check.value["id"].get<uint32_t>();
  Answer install = call("plugin:updater|download_and_install", {{"id", id}});
  ASSERT_TRUE(install.ok) << install.error;
  EXPECT_EQ(read_file(target_), package_);
  // The new file takes over the mode of the one it replaces. Losing the execute bits would leave a
  // program that cannot be started.
  EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0750));
  // Nothing else is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);

  // Started with the length, one Progress per chunk adding up to it, then Finished; all to
  // the calling window, with the update's id.
  auto seen = events();
  // An assertion that stops the test, because front() and back() below need a non-empty list. Four
  // means Started, at least two Progress events and Finished, so the package must arrive in more
  // than one piece.
  ASSERT_GE(seen.size(), 4u);
  for (const auto& e : seen) {
    EXPECT_EQ(e["name"], "updater:download");
    EXPECT_EQ(e["target"], "main");
    EXPECT_EQ(e["payload"]["id"], id);
  }
  EXPECT_EQ(seen.front()["payload"]["event"], "Started");
  EXPECT_EQ(seen.front()["payload"]["data"]["contentLength"], package_.size());
  EXPECT_EQ(seen.back()["payload"]["event"], "Finished");
  size_t total = 0;
  // Skips the first and last events. The chunk lengths must add up to the 100011 bytes of the
  // package, 100000 plus the 11 of "new program".
  for (size_t i = 1; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["payload"]["event"], "Progress");
    total += seen[i]["payload"]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(total, package_.size());
  EXPECT_GE(seen.size(), 4u);

  // The offer is used up.
  Answer again = call("plugin:updater|install", {{"id", id}});
  EXPECT_EQ(again.error, "no pending update with id " + std::to_string(id));
}

TEST_F(UpdaterTest, OnlyANewerVersionIsOffered) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {
      {"0.1.2", false}, {"v0.1.2", false}, {"0.1.1", false}, {"0.0.9", false},
      {"0.1.3-beta.1", true},  // a pre-release of a later version is newer
      {"v0.1.10", true},
  };
  // The same Updater serves all the cases, so each check has to fetch the manifest again; a
  // remembered one would repeat the first answer.
  for (const auto& c : cases) {
    serve_release(c.version, key_.sign(package_));
    Answer a = call("plugin:updater|check");
    ASSERT_TRUE(a.ok) << c.version << ": " << a.error;
    // An offer keeps the version as the manifest wrote it, "v" included. Having nothing newer is a
    // successful answer with a null value, not an error.
    if (c.offered) EXPECT_EQ(a.value["version"], c.version);
    else EXPECT_TRUE(a.value.is_null()) << c.version;
  }
  // A check reads only the manifest; the package is not fetched until a download is asked for.
  EXPECT_EQ(server_.hits("/pkg"), 0);
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyAreNeverInstalled) {
  // Its id is eight times 0x42, so the first case can expect both ids by name in the error.
  SigningKey other('B');
  struct Case {
    const char* what;
    std::string signature;
    std::string served;  // empty: the signed package
    std::string error;
  } cases[] = {
      {"another key", other.sign(package_), "",
       "the update's signature does not verify: the signature was made with key 4242424242424242, not with the "
       "configured key 4141414141414141"},
      {"altered package", key_.sign(package_), package_ + "!",
       "the update's signature does not verify: the signature does not match the data"},
      {"altered trusted comment", [&] {
         // Changes only the trusted comment, under the outer Base64, swapping 13 characters for
         // 13. The signature over the package still matches, so the refusal can come only from the
         // global signature.
         std::string text = base64_decode(key_.sign(package_));
         text.replace(text.find("file:tarvolen"), 13, "file:tarvolex");
         return base64_encode(text);
       }(), "", "the update's signature does not verify: the trusted comment's signature does not match"},
      {"not a signature", base64_encode("hello"), "",
       "the update's signature is invalid: the signature text does not have the four lines of a signature"},
  };
  for (const auto& c : cases) {
    serve_release("0.2.0", c.signature, c.served);
    // The check is repeated for each case because the signature belongs to the offer, and the
    // manifest has just changed.
    uint32_t id = check_id();
    Answer a = call("plugin:updater|download_and_install", {{"id", id}});
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.error, c.error) << c.what;
    EXPECT_EQ(read_file(target_), "old program") << c.what;
    // A download alone that fails verification leaves nothing to install.
    Answer d = call("plugin:updater|download", {{"id", id}});
    EXPECT_EQ(d.error, c.error) << c.what;
    EXPECT_EQ(call("plugin:updater|install", {{"id", id}}).error, "the update has not been downloaded") << c.what;
  }
  // The count is still one after all the failed attempts, so they left no partial file next to the
  // program.
  EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, OnlyVerifiedHttpsIsUsed) {
  // The test server's certificate is trusted only through the configured CA file.
  options_.ca_file.clear();
  // Dropping the dispatcher makes the next call build an Updater with the changed options.
  dispatcher_.reset();
  Answer untrusted = call("plugin:updater|check");
  EXPECT_FALSE(untrusted.ok);
  // rfind with position 0 tests for a prefix. Only the start is compared, as the rest of the
  // certificate message comes from the TLS library.
  EXPECT_EQ(untrusted.error.rfind("failed to fetch the update manifest: SSL certificate problem", 0), 0u)
      << untrusted.error;

  options_.ca_file = server_.ca_file();
  options_.endpoints = {"http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json"};
  dispatcher_.reset();
  Answer plain = call("plugin:updater|check");
  EXPECT_EQ(plain.error, "failed to fetch the update manifest: not an https address: " + options_.endpoints[0]);

  // A package address that is plain HTTP, directly or by a redirect, is refused too.
  options_.endpoints = {server_.url("/latest.json")};
  dispatcher_.reset();
  // Replaces only the package route. The manifest still comes over HTTPS, so the check succeeds
  // and the refusal falls in the download.
  server_.route("/pkg", {302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/pkg2"}}});
  uint32_t id = check_id();
  Answer redirected = call("plugin:updater|download", {{"id", id}});
  EXPECT_FALSE(redirected.ok);
  EXPECT_EQ(redirected.error.rfind("failed to download the update: ", 0), 0u) << redirected.error;
  // The error alone could also come after the redirect was followed; the zero count shows that the
  // plain address was never asked.
  EXPECT_EQ(server_.hits("/pkg2"), 0);
  EXPECT_EQ(read_file(target_), "old program");
}

TEST_F(UpdaterTest, InstallRefusesADowngradeEvenWhenAskedDirectly) {
  // Uses the Updater without the commands, because a check would not offer an older version and so
  // could not lead to this refusal.
  Updater updater(options_);
  UpdateOffer older;
  older.version = "0.1.1";
  // The inner catch compares the text and throws again, so EXPECT_THROW still sees the exception
  // and its type. Without the second throw the macro would report that nothing was thrown.
  EXPECT_THROW(
      {
        try {
          updater.install(older, "older program");
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "refusing to install version 0.1.1 over version 0.1.2");
          throw;
        }
      },
      CommandError);
  EXPECT_EQ(read_file(target_), "old program");
}

TEST_F(UpdaterTest, BadCallsAreRefused) {
  // No check has run in this test, so no id can be pending.
  EXPECT_EQ(call("plugin:updater|download", {{"id", 7}}).error, "no pending update with id 7");
  EXPECT_EQ(call("plugin:updater|install", json::object()).error,
            "invalid args `id` for command `plugin:updater|install`: command plugin:updater|install missing required "
            "key id");
  server_.route("/latest.json", {200, "{\"version\": \"soon\"}"});
  EXPECT_EQ(call("plugin:updater|check").error, "invalid update manifest: `version` is not a semantic version");
  // 0.3.0 is newer than 0.1.2, so the missing platform is reported as an error and not answered
  // with null as "no update".
  server_.route("/latest.json", {200, R"({"version": "0.3.0", "platforms": {"windows-x86_64": {}}})"});
  EXPECT_EQ(call("plugin:updater|check").error, "the update manifest has no package for linux-x86_64");
  server_.route("/latest.json", {503, "busy"});
  EXPECT_EQ(call("plugin:updater|check").error, "failed to fetch the update manifest: the server answered status 503");
}

}  // namespace
