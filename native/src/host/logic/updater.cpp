/*
 * Fetches an update manifest, compares its version with the running one, downloads and verifies
 * the package it names, and renames that over the executable. The commands at the end pass data
 * between these steps: check stores an offer under a numeric id, download stores the verified
 * package beside it, and install uses that package and drops the entry. Updater holds nothing but
 * its options, so what the commands share lives in PendingUpdates, under one mutex and a busy flag
 * per entry. The steps report their failures as CommandError, with the failed step named in the
 * text.
 */
#include "host/logic/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "config/app_config.h"
#include "host/logic/minisign.h"
#include "host/logic/version.h"

namespace tarvolen {

namespace fs = std::filesystem;

namespace {

bool is_https(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

// One request's state, handed to the curl callbacks as their user pointer. It lives on the stack
// of https_get, so nothing may keep a pointer to it after that returns.
struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  // Set at the first 2xx header block, so on_start runs at most once per request.
  bool started = false;
  std::function<void(std::optional<uint64_t>)> on_start;
  std::function<void(size_t)> on_chunk;
};

// curl calls this once per header line; returning a count other than the one received would abort
// the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  std::string_view line(data, len);
  // The blank line ends one response's headers; a redirect's own headers do not count.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && code < 300 && !t->started) {
      t->started = true;
      // curl gives -1 when the length is not known, and on_start then gets nullopt instead of a
      // number.
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (t->on_start) t->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
    }
  }
  return len;
}

// The whole body is gathered in memory, and on_chunk hears of bytes that are already appended.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  t->body.append(data, len);
  if (t->on_chunk && len > 0) t->on_chunk(len);
  return len;
}

// One HTTPS GET; TLS verified, redirects followed on HTTPS only. Throws CommandError with
// `what` and the cause.
std::string https_get(const UpdaterOptions& o, const std::string& url, const std::string& what, bool bounded,
                      std::function<void(std::optional<uint64_t>)> on_start = {},
                      std::function<void(size_t)> on_chunk = {}) {
  if (!is_https(url)) throw CommandError(what + ": not an https address: " + url);
  CURL* curl = curl_easy_init();
  if (!curl) throw CommandError(what + ": could not start a request");
  Transfer t;
  t.curl = curl;
  t.on_start = std::move(on_start);
  t.on_chunk = std::move(on_chunk);
  // curl puts its detailed message here; if it leaves none, the error text falls back to
  // curl_easy_strerror. The buffer must outlive the transfer.
  char error[CURL_ERROR_SIZE] = {0};
  std::string agent = "tarvolen-updater/" + o.current_version;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
  // Keeps curl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, o.timeout_seconds);
  if (bounded) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, o.timeout_seconds);
  } else {
    // A package may take long; a stalled one may not.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second, this drops a transfer that stays below it for
    // timeout_seconds, 30 by default, however long the whole package takes.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, o.timeout_seconds);
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status has to be read before the cleanup frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw CommandError(what + ": " + (error[0] ? std::string(error) : curl_easy_strerror(rc)));
  // curl reports success for a 404 or 500 as well, since the transfer itself worked, so the status
  // is tested separately and the error page's body is dropped.
  if (status < 200 || status >= 300) throw CommandError(what + ": the server answered status " + std::to_string(status));
  return std::move(t.body);
}

// A missing member and one that is not a string both come back empty, so callers have a single
// case to test.
std::string text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

SemVer running_version(const UpdaterOptions& o) {
  auto v = parse_version(o.current_version);
  if (!v) throw CommandError("the running version is not a semantic version: " + o.current_version);
  return *v;
}

}  // namespace

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

std::optional<UpdateOffer> Updater::check() const {
  if (options_.endpoints.empty()) throw CommandError("no update endpoint is configured");
  // Parsed before any request, so an unusable running version fails without touching the network.
  SemVer current = running_version(options_);
  std::string body;
  std::string last_error;
  // The first endpoint that answers with a 2xx status ends the search, even if its body then
  // proves to be no valid manifest. When every fetch fails, the last endpoint's error is the one
  // reported.
  for (const auto& endpoint : options_.endpoints) {
    try {
      body = https_get(options_, endpoint, "failed to fetch the update manifest", true);
      last_error.clear();
      break;
    } catch (const CommandError& e) {
      last_error = e.what();
    }
  }
  if (!last_error.empty()) throw CommandError(last_error);

  // With exceptions turned off, a parse error gives a discarded value, which is not an object and
  // so fails the next test.
  json manifest = json::parse(body, nullptr, false);
  if (!manifest.is_object()) throw CommandError("invalid update manifest: not a JSON object");
  UpdateOffer offer;
  offer.version = text_member(manifest, "version");
  auto version = parse_version(offer.version);
  if (!version) throw CommandError("invalid update manifest: `version` is not a semantic version");
  // With 1.2.0 running, "v1.2.0" and "1.2.0-rc.1" give no offer, while "1.2.1" goes on.
  if (compare_versions(*version, current) <= 0) return std::nullopt;
  offer.date = text_member(manifest, "pub_date");
  offer.body = text_member(manifest, "notes");
  offer.raw = manifest;
  // The package of this platform, or one package for every platform at the top level.
  const json* entry = &manifest;
  if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
    auto e = p->find(options_.platform_key);
    // Once the manifest has a platforms object, the top-level package is no longer a fallback, so
    // a platform without an entry is an error.
    if (e == p->end() || !e->is_object())
      throw CommandError("the update manifest has no package for " + options_.platform_key);
    entry = &*e;
  }
  offer.url = text_member(*entry, "url");
  offer.signature = text_member(*entry, "signature");
  if (offer.url.empty() || offer.signature.empty())
    throw CommandError("invalid update manifest: the package has no `url` or no `signature`");
  // https_get would refuse such an address too, but testing it here keeps the offer from ever
  // reaching the page.
  if (!is_https(offer.url)) throw CommandError("invalid update manifest: the package address is not https");
  return offer;
}

std::string Updater::download(const UpdateOffer& offer, const std::function<void(const json&)>& on_event) const {
  // Read the key and signature first: a package that cannot be verified is not fetched.
  MinisignPublicKey key;
  MinisignSignature sig;
  try {
    key = parse_minisign_public_key(base64_decode(options_.pubkey));
  } catch (const std::invalid_argument& e) {
    throw CommandError(std::string("the configured update key is invalid: ") + e.what());
  }
  try {
    sig = parse_minisign_signature(base64_decode(offer.signature));
  } catch (const std::invalid_argument& e) {
    throw CommandError(std::string("the update's signature is invalid: ") + e.what());
  }
  std::string package = https_get(
      options_, offer.url, "failed to download the update", false,
      [&](std::optional<uint64_t> length) {
        on_event({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
      },
      [&](size_t chunk) { on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); });
  // Marks the end of the transfer alone. The signature is checked next, so a listener that has
  // seen this event may still get an error.
  on_event({{"event", "Finished"}});
  try {
    verify_minisign(key, sig, package);
  } catch (const std::invalid_argument& e) {
    throw CommandError(std::string("the update's signature does not verify: ") + e.what());
  }
  return package;
}

void Updater::install(const UpdateOffer& offer, const std::string& package) const {
  // The version is tested again because install takes whatever offer it is given; one that does
  // not parse is refused as well.
  SemVer current = running_version(options_);
  auto version = parse_version(offer.version);
  if (!version || compare_versions(*version, current) <= 0)
    throw CommandError("refusing to install version " + offer.version + " over version " + options_.current_version);
  std::error_code ec;
  // Resolves symbolic links, so the rename replaces the real file and not a link to it. An empty
  // or vanished target ends here.
  fs::path target = fs::canonical(options_.target, ec);
  if (ec) throw CommandError("failed to install the update: " + options_.target + ": " + ec.message());
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    throw CommandError("failed to install the update: " + target.string() + ": " + std::strerror(errno));

  // Written beside the executable, flushed, then renamed over it: a crash leaves either
  // the old program or the new one, never a part of one.
  std::string temp = (target.parent_path() / ".tarvolen-update-XXXXXX").string();
  // mkostemp writes the chosen name into temp, which the later unlink and rename use. Sharing the
  // target's directory keeps both names on one filesystem, as an atomic rename requires.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw CommandError("failed to install the update: " + target.parent_path().string() + ": " + std::strerror(errno));
  auto fail = [&](const std::string& step) {
    // Saved first, since close and unlink can overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    throw CommandError("failed to install the update: " + step + ": " + std::strerror(err));
  };
  size_t written = 0;
  // One write may take only part of the data, so each round goes on from where the last stopped; a
  // call interrupted by a signal is repeated.
  while (written < package.size()) {
    ssize_t n = ::write(fd, package.data() + written, package.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write");
    }
    written += static_cast<size_t>(n);
  }
  // mkostemp creates the file for its owner alone and not executable, so the old program's
  // permission bits are copied. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(fd, st.st_mode & 07777) != 0) fail("chmod");
  // Must come before the rename, or a crash could leave the program's name on data that never
  // reached the disk.
  if (::fsync(fd) != 0) fail("fsync");
  // The fail helper is not used from here on because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw CommandError(std::string("failed to install the update: close: ") + std::strerror(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    throw CommandError("failed to install the update: rename: " + std::string(std::strerror(err)));
  }
  // Flushes the directory so that the rename itself survives a crash. The new program is already
  // in place, so a failure here is not reported.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

const std::string& startup_executable_path() {
  // Resolved on the first call and kept, so that call must come before any install. On failure the
  // path is empty, and install then stops when it resolves its target.
  static const std::string path = [] {
    std::error_code ec;
    auto p = fs::canonical("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
  }();
  return path;
}

UpdaterOptions updater_options_for(const AppContext& ctx) {
  UpdaterOptions o;
  o.endpoints = ctx.config.updater.endpoints;
  o.pubkey = ctx.config.updater.pubkey;
  o.current_version = ctx.package.version_text();
  o.target = startup_executable_path();
  struct utsname u {};
  uname(&u);
  o.platform_key = std::string("linux-") + u.machine;
  // For each of these variables, unset and empty both leave the option as it was.
  if (const char* v = std::getenv("TARVOLEN_TEST_UPDATER_ENDPOINT"); v && *v) o.endpoints = {v};
  if (const char* v = std::getenv("TARVOLEN_TEST_UPDATER_PUBKEY"); v && *v) o.pubkey = v;
  if (const char* v = std::getenv("TARVOLEN_TEST_UPDATER_CA_FILE"); v && *v) o.ca_file = v;
  return o;
}

namespace {

// Offers found by "check", kept until the page installs one; the page names them by id.
struct PendingUpdates {
  struct Entry {
    UpdateOffer offer;
    std::optional<std::string> package;  // verified
    // True while a download or install works on its copy of the entry; take sets it and release
    // clears it.
    bool busy = false;
  };
  // Guards next_id and entries. It is held for short map accesses, not across network or disk
  // work.
  std::mutex mu;
  uint32_t next_id = 1;
  std::map<uint32_t, Entry> entries;
};

}  // namespace

void register_updater_commands(CommandTable& t, std::shared_ptr<Updater> updater) {
  auto pending = std::make_shared<PendingUpdates>();

  t.add({"plugin:updater|check", Mode::Async,
         [updater, pending](Invocation&) -> json {
           auto offer = updater->check();
           if (!offer) return nullptr;
           std::lock_guard lock(pending->mu);
           // Each check that finds an offer adds an entry of its own, even for a version already
           // offered; an entry goes away once its install succeeds.
           uint32_t id = pending->next_id++;
           // Built before the offer is moved into the map below, which leaves its strings
           // unusable.
           json answer = {{"id", id},
                          {"currentVersion", updater->options().current_version},
                          {"version", offer->version},
                          {"date", offer->date.empty() ? json(nullptr) : json(offer->date)},
                          {"body", offer->body.empty() ? json(nullptr) : json(offer->body)},
                          {"rawJson", offer->raw}};
           pending->entries[id] = {std::move(*offer), std::nullopt, false};
           return answer;
         },
         true});

  // Takes the entry for one step; two steps on one update at once are refused.
  auto take = [pending](uint32_t id) {
    std::lock_guard lock(pending->mu);
    auto it = pending->entries.find(id);
    if (it == pending->entries.end()) throw CommandError("no pending update with id " + std::to_string(id));
    if (it->second.busy) throw CommandError("the update is already being downloaded or installed");
    it->second.busy = true;
    // Returns a copy, so the slow step can run without the lock.
    return it->second;
  };
  // A failed step passes nullopt, which keeps a package stored earlier, so a failed install can be
  // tried again without another download.
  auto release = [pending](uint32_t id, std::optional<std::string> package) {
    std::lock_guard lock(pending->mu);
    auto it = pending->entries.find(id);
    if (it == pending->entries.end()) return;
    it->second.busy = false;
    if (package) it->second.package = std::move(package);
  };
  auto download = [updater, take, release](Invocation& inv, uint32_t id) {
    auto entry = take(id);
    std::string label = inv.window_label;
    EventBus& events = inv.events;
    try {
      std::string package = updater->download(entry.offer, [&](const json& e) {
        json payload = e;
        payload["id"] = id;
        events.emit_to(label, "updater:download", payload);
      });
      // The entry gets a copy for a later install, and the caller gets the package as well.
      release(id, package);
      return package;
    } catch (...) {
      // Without this, the entry would stay busy and later steps on it would be refused.
      release(id, std::nullopt);
      throw;
    }
  };
  auto install = [updater, take, release, pending](uint32_t id, const std::string* package) {
    auto entry = take(id);
    try {
      // Tested after take and inside the try, so that the entry is released again.
      if (!package && !entry.package) throw CommandError("the update has not been downloaded");
      updater->install(entry.offer, package ? *package : *entry.package);
    } catch (...) {
      release(id, std::nullopt);
      throw;
    }
    std::lock_guard lock(pending->mu);
    pending->entries.erase(id);
  };

  t.add({"plugin:updater|download", Mode::Async,
         [download](Invocation& inv) -> json {
           // The returned package is dropped here; the install command finds the copy stored in
           // the entry.
           download(inv, inv.args.required<uint32_t>("id"));
           return nullptr;
         },
         true});
  t.add({"plugin:updater|install", Mode::Async,
         [install](Invocation& inv) -> json {
           install(inv.args.required<uint32_t>("id"), nullptr);
           return nullptr;
         },
         true});
  t.add({"plugin:updater|download_and_install", Mode::Async,
         [download, install](Invocation& inv) -> json {
           uint32_t id = inv.args.required<uint32_t>("id");
           // Handed straight to install, which prefers it to the stored copy.
           std::string package = download(inv, id);
           install(id, &package);
           return nullptr;
         },
         true});
}

}  // namespace tarvolen
