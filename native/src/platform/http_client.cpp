/*
 * Carries out HTTP requests with libcurl on one background thread, while the methods called from
 * other threads just register requests, leave callbacks and queue work for it. A request moves
 * from create() to send(), then start() on the loop thread, possibly through several redirect hops
 * in finish(), and its body is fetched piece by piece with read_body() under a second id that
 * comes with the head. Whatever changes a transfer's state ends in settle(), which pairs waiting
 * callbacks with results. Curl handles belong to the loop thread; shared fields are under the
 * transfer's `mu`, which is never held while the client's `mu_` is being taken.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/args.h"
#include "app/tasks.h"
#include "platform/text.h"

namespace tarvolen {

namespace {

// The scheme, host and port of an address, lower-cased ("" when it has none).
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  // The search starts behind the "://" so that its own slashes do not end the origin. Without a
  // path, query or fragment `end` is npos and the whole address is taken. The port stays as
  // written: a default one is neither added nor removed.
  auto end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, end);
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

// A private Feishu deployment (or a test server) may bring its own trust anchors for the long
// connection (TARVOLEN_FEISHU_CA_FILE beside TARVOLEN_FEISHU_BASE_URL). The channels' replies go
// to the same origin, so requests there trust the same anchors besides the system's; every other
// address keeps the system's trust alone.
struct ExtraTrust {
  std::string origin;
  std::string ca_file;
};

// An empty `ca_file` means no extra trust: either variable is unset or empty, or the base address
// is not https. start() calls this for each hop, so the environment is read anew every time.
ExtraTrust feishu_trust() {
  ExtraTrust t;
  const char* base = std::getenv("TARVOLEN_FEISHU_BASE_URL");
  const char* ca = std::getenv("TARVOLEN_FEISHU_CA_FILE");
  if (base && *base && ca && *ca) {
    t.origin = origin_of(base);
    if (t.origin.rfind("https://", 0) == 0) t.ca_file = ca;
  }
  return t;
}

// Each read of the body is a round trip through the page's bridge, which costs far more than
// the bytes: pieces of megabytes keep a large body to a few dozen of them.
constexpr size_t kMaxBuffered = 8 << 20;  // body bytes held before the transfer pauses
// A full buffer of 8 MiB therefore takes two reads to empty, and settle() resumes a paused
// transfer after the second, once less than 4 MiB is left.
constexpr size_t kMaxPiece = 4 << 20;     // bytes handed out per read
constexpr uint32_t kDefaultRedirects = 10;

// The cast matters: std::isalnum is undefined for negative values, which a plain char above 127
// can have.
bool is_tchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Used for methods and header names. An empty string fails, as does one with a space, a colon or a
// line break, which would change the shape of the request line or header.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// A line break would end the header early and begin another, and a NUL would cut the C string that
// start() hands to libcurl. An empty value passes; start() writes it in a special form.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Line ends are stripped at the back only, since header lines arrive from libcurl with their CR
// LF. A blank line becomes "", which is how on_header() recognises the end of a head.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

struct UrlInfo {
  std::string scheme, host, port;
};

// Empty when libcurl cannot parse the address, which includes one without a scheme, because no
// flag asks it to guess. The default port is filled in, so an address that spells out 443 and one
// that leaves it out compare equal for https in finish().
std::optional<UrlInfo> url_info(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlInfo> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    auto part = [u](CURLUPart p, unsigned flags) {
      char* v = nullptr;
      std::string s;
      if (curl_url_get(u, p, &v, flags) == CURLUE_OK && v) s = v;
      curl_free(v);
      return s;
    };
    out = UrlInfo{lower(part(CURLUPART_SCHEME, 0)), lower(part(CURLUPART_HOST, 0)),
                  part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  }
  curl_url_cleanup(u);
  return out;
}

// `location` taken relative to `base`, as an absolute address; empty when it is no address.
std::string resolve_location(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  // Setting a second URL on a handle that already holds one makes libcurl resolve it against the
  // first: "c" against a base path of /a/b gives /a/c. The flag encodes characters such as spaces
  // that servers send raw.
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &v, 0) == CURLUE_OK && v) out = v;
    curl_free(v);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_http_scheme(const std::string& url) {
  auto info = url_info(url);
  return info && (info->scheme == "http" || info->scheme == "https");
}

// Null for a code not listed; publish_head() then uses the phrase the server sent.
const char* reason_phrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return nullptr;
  }
}

// Headers that carry a credential: for the origin they were given to only.
bool is_credential_header(const std::string& lower_name, const std::vector<std::string>& marked) {
  static const char* const kCredentials[] = {"authorization", "proxy-authorization", "cookie", "x-api-key", "api-key"};
  for (const char* c : kCredentials)
    if (lower_name == c) return true;
  // The marked names come as the caller wrote them and are lowered here, whereas `lower_name` has
  // to arrive in lower case.
  for (const auto& m : marked)
    if (lower(m) == lower_name) return true;
  return false;
}

bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Whether libcurl undid every coding the response names; its length and coding headers
// then describe bytes the caller never sees.
bool decoded_by_curl(const std::string& encoding) {
  // Brotli and zstd depend on how libcurl was built, so its feature bits are asked once and kept.
  static const bool brotli = curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_BROTLI;
  static const bool zstd = curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ZSTD;
  bool any = false;
  size_t i = 0;
  // The `<=` gives the part behind the last comma its turn; `i` then becomes size + 1 and the loop
  // ends. With "gzip, br" both parts must be decodable for true; one unknown name gives false at
  // once, and "identity" alone gives false because nothing was undone.
  while (i <= encoding.size()) {
    size_t j = encoding.find(',', i);
    if (j == std::string::npos) j = encoding.size();
    std::string e = lower(trim(std::string_view(encoding).substr(i, j - i)));
    i = j + 1;
    if (e.empty() || e == "identity") continue;
    if (e == "gzip" || e == "x-gzip" || e == "deflate" || (e == "br" && brotli) || (e == "zstd" && zstd)) any = true;
    else return false;
  }
  return any;
}

}  // namespace

// One request through all its redirect hops. libcurl gets a plain pointer to it as callback data,
// so `running_` holds an owning reference while a handle exists, and shared_from_this() lets the
// callbacks pass an owning pointer to settle().
struct HttpClient::Transfer : std::enable_shared_from_this<HttpClient::Transfer> {
  // The id from create(). After the head, `by_rid_` also maps a separate body id to this same
  // transfer, and send() and read_body() tell the two apart by comparing with this field.
  uint64_t rid = 0;
  FetchConfig cfg;
  HttpClient* owner = nullptr;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();

  // The loop thread's alone.
  CURL* easy = nullptr;
  // libcurl does not copy the list, so it is freed only after the easy handle is cleaned up.
  curl_slist* header_slist = nullptr;
  // Working copies of the request: redirects rewrite the address, method, body and headers, while
  // `cfg` keeps the limits and the rules.
  std::string url, method;
  std::optional<std::string> body;
  HeaderList headers;
  size_t upload_pos = 0;
  uint32_t redirects = 0;
  // Set by on_header() when it stops a transfer to follow a redirect, and consumed by finish().
  // `fail_text` travels the same way for a redirect that is refused.
  std::string redirect_to;
  long redirect_code = 0;
  std::string fail_text;
  HeaderList received;
  std::string reason;
  // The loop thread's own mark that the final head went out. From then on header lines are
  // trailers, and an error concerns the body rather than the sending.
  bool head_published = false;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Shared with the command threads, under `mu`.
  std::mutex mu;
  HeadCallback head_cb;  // a send waiting for the head
  BodyCallback body_cb;  // a read waiting for body bytes
  bool sent = false;
  bool head_ready = false;
  FetchResponse head;
  std::string buffered;
  bool paused = false;
  // True from queueing a resume until it runs, so that further reads in between do not queue more.
  bool unpause_posted = false;
  bool done = false;
  std::string error;
  // Never reset: start(), on_body() and finish() each check it and stop.
  bool cancelled = false;

  // The first error is kept. The lock ends before settle(), which takes the same mutex and would
  // otherwise block on it forever.
  void fail(const std::string& text) {
    {
      std::lock_guard lock(mu);
      if (error.empty()) error = text;
    }
    owner->settle(shared_from_this());
  }

  void publish_head(long code) {
    head_published = true;
    FetchResponse h;
    h.status = code;
    const char* phrase = reason_phrase(code);
    h.status_text = phrase ? phrase : platform::utf8_lossy(reason);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    h.url = effective ? effective : url;
    bool decoded = false;
    for (const auto& [n, v] : received)
      if (n == "content-encoding" && decoded_by_curl(v)) decoded = true;
    // For a decoded body the coding and the compressed length are left out, since a caller who
    // trusted that length would expect the wrong number of bytes.
    for (const auto& [n, v] : received) {
      if (decoded && (n == "content-encoding" || n == "content-length")) continue;
      h.headers.emplace_back(platform::utf8_lossy(n), platform::utf8_lossy(v));
    }
    {
      std::lock_guard lock(mu);
      head = std::move(h);
      head_ready = true;
    }
    owner->settle(shared_from_this());
  }

  // libcurl calls this once per header line, the closing blank line included. Returning anything
  // but `len` makes it abort the transfer with an error, which is used on purpose for redirects.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    std::string_view line(data, len);
    if (t->head_published) return len;  // trailers
    if (line.rfind("HTTP/", 0) == 0) {
      // A new status line starts a new head, so fields of an earlier one are dropped. The reason
      // is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found", and "HTTP/2
      // 404" gives an empty one.
      t->received.clear();
      std::string status = trim(line);
      size_t sp = status.find(' ');
      sp = sp == std::string::npos ? sp : status.find(' ', sp + 1);
      t->reason = sp == std::string::npos ? "" : status.substr(sp + 1);
      return len;
    }
    if (trim(line).empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) {  // an interim answer; the real one follows
        t->received.clear();
        return len;
      }
      // A limit of 0 turns following off: the redirect answer itself then goes to the caller as
      // the response, as does one without a location.
      uint32_t max = t->cfg.max_redirections.value_or(kDefaultRedirects);
      const std::string* location = nullptr;
      for (const auto& [n, v] : t->received)
        if (n == "location") location = &v;
      if (is_redirect(code) && location && max > 0) {
        std::string target = resolve_location(t->url, *location);
        if (target.empty()) {
          t->fail_text = "error following redirect for url (" + t->url + "): invalid location";
        } else if (t->redirects >= max) {
          t->fail_text = "error following redirect for url (" + t->url + "): too many redirects";
        } else if (!is_http_scheme(target) || !t->cfg.allow_url || !t->cfg.allow_url(target)) {
          t->fail_text = "url not allowed on the configured scope: " + platform::utf8_lossy(target);
        } else {
          t->redirect_to = target;
          t->redirect_code = code;
        }
        return 0;  // ends this transfer; finish() starts the next one or fails
      }
      t->publish_head(code);
      return len;
    }
    // Blank lines have returned above, so the line has a first character. The text is joined to
    // the previous field with one space.
    if ((line[0] == ' ' || line[0] == '\t') && !t->received.empty()) {  // folded continuation
      t->received.back().second += " " + trim(line);
      return len;
    }
    // Split at the first colon, so a value may hold more of them, as an address in a location
    // does. Names are stored in lower case, which the comparisons above rely on.
    size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      t->received.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * count;
    {
      std::lock_guard lock(t->mu);
      if (t->cancelled) return 0;
      // Tested before appending, so the buffer can pass the limit by one chunk. The chunk that
      // meets a full buffer is refused whole.
      if (t->buffered.size() >= kMaxBuffered) {
        // libcurl keeps these bytes and offers them again once reading makes room.
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t->buffered.append(data, len);
      // Without a waiting read the bytes just stay buffered for the next one. With one, settle()
      // must run after the lock is released.
      if (!t->body_cb) return len;
    }
    t->owner->settle(t->shared_from_this());
    return len;
  }

  static size_t on_upload(char* buf, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->body) return 0;
    // Never more than libcurl's buffer or what is left of the body. At the end `n` is 0, which
    // tells libcurl that the upload is complete.
    size_t n = std::min(size * count, t->body->size() - t->upload_pos);
    std::memcpy(buf, t->body->data() + t->upload_pos, n);
    t->upload_pos += n;
    return n;
  }

  // libcurl rewinds with this when it has to send the body again, for instance after a reused
  // connection turned out to be closed. An offset equal to the size is valid and leaves nothing to
  // send.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    size_t size = t->body ? t->body->size() : 0;
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > size) return CURL_SEEKFUNC_CANTSEEK;
    t->upload_pos = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

HttpClient& HttpClient::instance() {
  // Lives until exit like the thread pools, whose threads may still wait on it then.
  static auto* client = new HttpClient;
  return *client;
}

HttpClient::HttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  async_pool();  // exists before us, so it is never gone while a command waits here
}

HttpClient::~HttpClient() { shutdown(); }

void HttpClient::ensure_thread() {
  std::lock_guard life(life_mu_);  // never beside a loop that is still ending
  std::lock_guard lock(mu_);
  // A joinable thread means the loop is running. shutdown() moves the thread out, so a later
  // request starts a fresh loop with its own handle and generation.
  if (thread_.joinable()) return;
  multi_ = curl_multi_init();
  uint64_t generation = ++generation_;
  thread_ = std::thread([this, generation] { loop(generation); });
}

// The queued work runs on the loop thread, in order. The wakeup ends its poll early instead of
// leaving the work for up to a second. It happens under `mu_` because loop() clears `multi_` under
// that lock before freeing the handle.
void HttpClient::post(std::function<void()> op) {
  std::lock_guard lock(mu_);
  ops_.push_back(std::move(op));
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::shared_ptr<HttpClient::Transfer> HttpClient::find(uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = by_rid_.find(rid);
  return it == by_rid_.end() ? nullptr : it->second;
}

void HttpClient::drop(const std::shared_ptr<Transfer>& t) {
  std::lock_guard lock(mu_);
  // A transfer can be listed under its request id and its body id, so the whole map is searched
  // instead of erasing one key.
  for (auto it = by_rid_.begin(); it != by_rid_.end();) {
    if (it->second == t) it = by_rid_.erase(it);
    else ++it;
  }
}

// Checks and registers a request without sending anything. The checks throw before the transfer
// exists, so a refused request leaves nothing behind, and a missing `allow_url` counts as a
// refusal.
uint64_t HttpClient::create(FetchConfig config) {
  if (!config.allow_url || !config.allow_url(config.url) || !is_http_scheme(config.url))
    throw CommandError("url not allowed on the configured scope: " + config.url);
  if (!is_token(config.method)) throw CommandError("invalid HTTP method: " + config.method);
  for (const auto& [name, value] : config.headers) {
    if (!is_token(name)) throw CommandError("invalid header name: " + name);
    if (!is_field_value(value)) throw CommandError("invalid header value for " + name);
  }
  drop_expired_unsent();
  auto t = std::make_shared<Transfer>();
  t->owner = this;
  t->url = config.url;
  t->method = config.method;
  t->body = config.body;
  t->headers = config.headers;
  // Moved last, because the lines above still copy from `config`.
  t->cfg = std::move(config);
  ensure_thread();
  std::lock_guard lock(mu_);
  t->rid = next_rid_++;
  by_rid_[t->rid] = t;
  return t->rid;
}

void HttpClient::send(uint64_t rid, HeadCallback done) {
  auto t = find(rid);
  // A body id finds a transfer too but is not a request id, hence the second test. Errors go to
  // the callback here; create() throws instead.
  if (!t || t->rid != rid) return done(std::nullopt, "no request with id " + std::to_string(rid));
  {
    std::lock_guard lock(t->mu);
    if (t->sent) return done(std::nullopt, "request " + std::to_string(rid) + " was already sent");
    t->sent = true;
    // Stored before the start is queued, so that even an immediate failure finds the callback
    // waiting.
    t->head_cb = std::move(done);
  }
  ensure_thread();
  post([this, t] { start(t); });
  settle(t);  // cancelled meanwhile
}

// One read may wait at a time. When bytes, the end or an error are already there, settle() answers
// on the calling thread before this returns; otherwise the loop thread answers later.
void HttpClient::read_body(uint64_t body_rid, BodyCallback done) {
  auto t = find(body_rid);
  if (!t || t->rid == body_rid) return done(std::nullopt, "no response body with id " + std::to_string(body_rid));
  {
    std::lock_guard lock(t->mu);
    if (t->body_cb) return done(std::nullopt, "another read of response body " + std::to_string(body_rid) + " is waiting");
    t->body_cb = std::move(done);
  }
  settle(t);
}

// Safe to call from any thread and at any time: it does nothing when no callback waits or no
// result is there. Under the lock it takes out the callback and its result, so two threads cannot
// both answer it; the calls come last, without locks, so a callback may call read_body() at once.
void HttpClient::settle(const std::shared_ptr<Transfer>& t) {
  HeadCallback head_cb;
  std::optional<FetchResponse> head;
  std::string head_error;
  BodyCallback body_cb;
  std::optional<BodyPiece> piece;
  std::string body_error;
  bool resume = false, forget = false;
  {
    std::lock_guard lock(t->mu);
    if (t->head_cb && (t->head_ready || !t->error.empty() || t->cancelled)) {
      head_cb = std::move(t->head_cb);
      // A moved-from std::function has no specified content, and a leftover one would look like a
      // send still waiting.
      t->head_cb = nullptr;
      if (t->cancelled) {
        head_error = "Request cancelled";
      } else if (!t->head_ready) {
        head_error = t->error;
        forget = true;
      } else {
        head = t->head;
      }
    }
    if (t->body_cb && (!t->buffered.empty() || t->done || !t->error.empty() || t->cancelled)) {
      body_cb = std::move(t->body_cb);
      t->body_cb = nullptr;
      if (t->cancelled) {
        // Cancelling comes first and discards buffered bytes. After that the bytes go before an
        // error, so what arrived ahead of a broken connection is still delivered.
        body_error = "Request cancelled";
      } else if (!t->buffered.empty()) {
        size_t n = std::min(kMaxPiece, t->buffered.size());
        piece = BodyPiece{t->buffered.substr(0, n), false};
        t->buffered.erase(0, n);
        resume = t->paused && !t->unpause_posted && t->buffered.size() < kMaxBuffered / 2;
        if (resume) t->unpause_posted = true;
      } else {
        body_error = t->error;
        // The end is an empty piece marked true, sent once the buffer is drained. After it, or
        // after an error, the ids are forgotten and a further read is told that there is no such
        // body.
        if (body_error.empty()) piece = BodyPiece{"", true};
        forget = true;
      }
    }
  }
  if (head && head_cb) {
    std::lock_guard g(mu_);
    // The body id is registered before the head callback runs, so the caller can read as soon as
    // it has the head.
    head->body_rid = next_rid_++;
    by_rid_[head->body_rid] = t;
  }
  if (forget) drop(t);
  if (resume)
    post([t] {
      // By now the transfer may have ended or been cancelled, and its handle is gone.
      if (!t->easy) return;
      {
        std::lock_guard l(t->mu);
        // Both flags are cleared before libcurl continues. If the buffer fills again during the
        // call below, on_body() sets `paused` anew; clearing it afterwards would lose that and the
        // transfer would never resume.
        t->paused = false;
        t->unpause_posted = false;
      }
      curl_easy_pause(t->easy, CURLPAUSE_CONT);  // may call on_body right away
    });
  if (head_cb) head_cb(std::move(head), std::move(head_error));
  if (body_cb) body_cb(std::move(piece), std::move(body_error));
}

void HttpClient::set_unsent_lifetime(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  unsent_lifetime_ = d;
  // Lets the next create() sweep with the new lifetime without waiting out the old interval.
  last_sweep_ = {};
}

void HttpClient::drop_expired_unsent() {
  const auto now = std::chrono::steady_clock::now();
  // Keeps the removed transfers alive until `mu_` is released, so their bodies are not freed under
  // the lock. They were never sent and so have no curl handle to clean up.
  std::vector<std::shared_ptr<Transfer>> expired;
  {
    std::lock_guard lock(mu_);
    // At most one sweep per tenth of the lifetime: cheap however many requests are made.
    if (now - last_sweep_ < unsent_lifetime_ / 10) return;
    last_sweep_ = now;
    for (auto it = by_rid_.begin(); it != by_rid_.end();) {
      const auto& t = it->second;
      bool sent;
      {
        std::lock_guard l(t->mu);
        sent = t->sent;
      }
      if (!sent && now - t->created >= unsent_lifetime_) {
        // Copied before the erase, because `t` refers to the map's own element.
        expired.push_back(t);
        it = by_rid_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Takes either id; an unknown one is ignored. Waiting callbacks are answered right away, while the
// curl handle is released on the loop thread, the one that may be using it. If start() has not run
// yet, it sees the flag and creates no handle.
void HttpClient::cancel(uint64_t rid) {
  auto t = find(rid);
  if (!t) return;
  {
    std::lock_guard lock(t->mu);
    t->cancelled = true;
  }
  drop(t);
  settle(t);
  post([this, t] {
    if (!t->easy) return;
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->header_slist);
    t->header_slist = nullptr;
    running_.erase(t->easy);
    t->easy = nullptr;
  });
}

// Holds `life_mu_` to the end so that no new loop starts while the old one winds down. Waiting
// callbacks get "Request cancelled" before the join.
void HttpClient::shutdown() {
  std::lock_guard life(life_mu_);
  std::vector<std::shared_ptr<Transfer>> all;
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    for (auto& [rid, t] : by_rid_) all.push_back(t);
    by_rid_.clear();
    ++generation_;  // the running loop ends
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread = std::move(thread_);
  }
  for (auto& t : all) {
    {
      std::lock_guard lock(t->mu);
      t->cancelled = true;
    }
    settle(t);
  }
  // Joined without `mu_`, which the loop needs in order to see the new generation and end.
  if (thread.joinable()) thread.join();
}

// Runs on the loop thread, once for the first request and once for each redirect hop, each with a
// new handle. What the previous hop left in the working fields is reset first.
void HttpClient::start(const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lock(t->mu);
    if (t->cancelled) return;
  }
  CURL* e = curl_easy_init();
  if (!e) {
    t->fail("error sending request for url (" + t->url + "): could not start a transfer");
    return;
  }
  t->easy = e;
  t->received.clear();
  t->reason.clear();
  t->upload_pos = 0;
  t->errbuf[0] = '\0';
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  // Keeps libcurl from using signals for timeouts, which are not safe in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, each target checked
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const ExtraTrust extra = feishu_trust(); !extra.ca_file.empty() && origin_of(t->url) == extra.origin) {
    curl_easy_setopt(e, CURLOPT_CAINFO, extra.ca_file.c_str());  // libcurl keeps its own copy
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");  // the system's anchors stay trusted
  }
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A server on this machine is never reached through a proxy.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (t->cfg.connect_timeout_ms)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(*t->cfg.connect_timeout_ms));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  if (t->method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (t->body || t->method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size is known beforehand, so it can be announced. A POST without a body announces 0.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body ? t->body->size() : 0));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_upload);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, t.get());
    // Changes only the method word: a PUT or PATCH still uploads through the callbacks set above.
    if (t->method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
  } else if (t->method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t->method.c_str());
  }

  curl_slist* list = nullptr;
  // libcurl reads "name;" as a header to send with an empty value, whereas "name:" with nothing
  // behind it would remove the header.
  for (const auto& [name, value] : t->headers)
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");  // no wait for "100 Continue"
  t->header_slist = list;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  // Entered before the transfer can run, since this reference keeps alive the object behind the
  // callback pointers.
  running_[e] = t;
  curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
}

void HttpClient::finish(void* easy, int result) {
  auto it = running_.find(easy);
  if (it == running_.end()) return;
  // A copy, since erasing the entry may drop the last other reference.
  std::shared_ptr<Transfer> t = it->second;
  running_.erase(it);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
  curl_easy_cleanup(t->easy);
  curl_slist_free_all(t->header_slist);
  t->easy = nullptr;
  t->header_slist = nullptr;
  {
    std::lock_guard lock(t->mu);
    if (t->cancelled) return;
  }
  // Looked at before `result`: on_header() ended the transfer by returning 0, so libcurl reports
  // an error even though the redirect is wanted. The same holds for `fail_text` below.
  if (!t->redirect_to.empty()) {
    auto from = url_info(t->url), to = url_info(t->redirect_to);
    long code = t->redirect_code;
    // A POST answered with 302 continues as a GET without its body, and 303 does this to every
    // method but HEAD. With 307 or 308, or a PUT answered with 301, method and body stay.
    bool to_get = (code == 303 && t->method != "HEAD") || ((code == 301 || code == 302) && t->method == "POST");
    HeaderList kept;
    for (auto& [n, v] : t->headers) {
      std::string ln = lower(n);
      if (to_get && (ln == "content-type" || ln == "content-length" || ln == "content-encoding")) continue;
      // Credentials are for the origin they were given to.
      bool other_origin = !from || !to || from->scheme != to->scheme || from->host != to->host || from->port != to->port;
      if (other_origin && is_credential_header(ln, t->cfg.secret_headers)) continue;
      kept.emplace_back(n, v);
    }
    // Dropped headers stay dropped: a later hop back to the first origin does not get the
    // credentials again.
    t->headers = std::move(kept);
    if (to_get) {
      t->method = "GET";
      t->body.reset();
    }
    t->url = std::move(t->redirect_to);
    t->redirect_to.clear();
    ++t->redirects;
    start(t);
    return;
  }
  if (!t->fail_text.empty()) {
    t->fail(t->fail_text);
    return;
  }
  if (result != CURLE_OK) {
    std::string why = t->errbuf[0] ? std::string(t->errbuf) : curl_easy_strerror(static_cast<CURLcode>(result));
    t->fail(t->head_published ? "error reading response body: " + platform::utf8_lossy(why)
                              : "error sending request for url (" + t->url + "): " + platform::utf8_lossy(why));
    return;
  }
  {
    std::lock_guard lock(t->mu);
    if (!t->head_ready) {  // no head at all: nothing an HTTP caller could use
      if (t->error.empty()) t->error = "error sending request for url (" + t->url + "): no response head";
    }
    // Not yet the end for the reader: settle() hands out the buffered bytes first.
    t->done = true;
  }
  settle(t);
}

void HttpClient::loop(uint64_t generation) {
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(mu_);
    multi = static_cast<CURLM*>(multi_);
  }
  for (;;) {
    std::vector<std::function<void()>> ops;
    {
      std::lock_guard lock(mu_);
      if (generation_ != generation) break;
      // Taken out in one swap so that the work runs without `mu_`, which settle() and drop() take
      // themselves.
      ops.swap(ops_);
    }
    for (auto& op : ops) op();
    int running = 0;
    curl_multi_perform(multi, &running);
    // Collected first and finished afterwards, because removing a handle from the multi handle
    // invalidates the messages read from it.
    std::vector<std::pair<void*, int>> finished;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) finished.emplace_back(m->easy_handle, static_cast<int>(m->data.result));
    for (auto& [easy, result] : finished) finish(easy, result);
    // Sleeps until there is network activity, a libcurl timer, a wakeup from post() or shutdown(),
    // or one second has passed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Transfers still running are released here, on the thread that owns them, because the easy
  // handles must leave the multi handle before it is cleaned up.
  for (auto& [easy, t] : running_) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(t->header_slist);
    t->header_slist = nullptr;
    t->easy = nullptr;
  }
  running_.clear();
  {
    // A request made meanwhile may already have started the next loop with its own handle.
    std::lock_guard lock(mu_);
    if (multi_ == multi) {
      multi_ = nullptr;
      ops_.clear();
    }
  }
  curl_multi_cleanup(multi);
}

}  // namespace tarvolen
