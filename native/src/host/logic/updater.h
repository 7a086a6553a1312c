// The updater: reads the configured HTTPS manifest, offers a newer version, downloads its
// package, verifies the package's minisign signature with the configured key and installs
// it by atomically replacing the program's executable. Needs no display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace tarvolen {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // Base64 of the two-line public key text, as configured
  std::string current_version;
  std::string target;                  // the executable an install replaces
  std::string platform_key;            // the manifest's platform entry, e.g. "linux-x86_64"
  std::string ca_file;                 // trust anchors used instead of the system's (tests)
  long timeout_seconds = 30;
};

struct UpdateOffer {
  std::string version;  // as the manifest writes it
  std::string date;
  std::string body;
  std::string url;
  std::string signature;  // Base64 of the minisign signature text
  json raw;               // the whole manifest
};

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The manifest's offer when it names a version newer than the running one; nothing for
  // the same or an older version (no downgrades). Throws CommandError on any failure.
  std::optional<UpdateOffer> check() const;

  // Downloads the package and verifies its signature before handing it back. `on_event`
  // gets {"event":"Started","data":{"contentLength":N|null}}, one
  // {"event":"Progress","data":{"chunkLength":N}} per chunk and {"event":"Finished"}.
  std::string download(const UpdateOffer& offer, const std::function<void(const json&)>& on_event) const;

  // Replaces the target executable with `package` in one rename. Refuses a version that is
  // not newer than the running one.
  void install(const UpdateOffer& offer, const std::string& package) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

// The options the running program uses: the compiled-in endpoint and key, the package
// version, this executable. Test seams, read from the environment only for tests:
//   TARVOLEN_TEST_UPDATER_ENDPOINT  replaces the endpoint list with this one address
//   TARVOLEN_TEST_UPDATER_PUBKEY    replaces the verification key (same form as configured)
//   TARVOLEN_TEST_UPDATER_CA_FILE   the trust anchors of a local HTTPS test server
UpdaterOptions updater_options_for(const AppContext& ctx);

// The real path of this program's executable as it was at start-up (an installed update
// replaces the file, after which /proc/self/exe names the old, deleted one).
const std::string& startup_executable_path();

// "plugin:updater|check", "download", "install", "download_and_install".
void register_updater_commands(CommandTable& t, std::shared_ptr<Updater> updater);

}  // namespace tarvolen
