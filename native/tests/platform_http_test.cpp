// The page's HTTP client through its five commands, against scripted servers on 127.0.0.1
// that answer slowly, piece by piece, redirect, compress, or never answer at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "host_https_fixture.h"
#include "platform/http_client.h"
#include "platform/text.h"
#include <filesystem>
#include "platform_fixture.h"

using namespace tarvolen;
using platform_test::Bridge;
using platform_test::TempHome;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A one-shot signal a server script waits on; released at the latest when the server stops.
class Gate {
 public:
  // The flag is set under the lock that wait holds while it tests it, so an open between that test
  // and the sleep cannot be missed. Nothing resets the flag: a wait that starts after open returns
  // at once.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns true once the gate is open and false when the limit runs out first. The limit matters
  // for teardown: a script whose gate was never opened still returns, so the server's destructor
  // can join its thread.
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// One parsed request as a script sees it; a header sent twice keeps its last value, since parsing
// assigns into the map.
struct Request {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// The script's view of one accepted socket. It borrows the descriptor: the connection thread that
// created it closes the socket after the script returns, so a script must not keep the object.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  // Repeats until all bytes are written, because a single call may take just part of a large body.
  // If the client has gone, the rest is dropped without an error; MSG_NOSIGNAL turns the SIGPIPE
  // that would kill the test process into a plain failure.
  void send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Whether the client closed the connection within the time given.
  bool closed_within(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[256];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }

 private:
  int fd_;
};

// HTTP/1.1 on 127.0.0.1, one request per connection, each answered by the script.
class ScriptedServer {
 public:
  using Script = std::function<void(const Request&, Conn&)>;

  // The socket is already listening when the constructor returns, so a test may connect at once.
  // The accept thread starts last, after the members it uses have been initialised.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
    // The address was bound with port 0, which lets the kernel choose a free port; getsockname
    // reads back which one it was, for url() to use.
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  // Declare whatever a script captures by reference before the server: locals are destroyed in
  // reverse order, and this destructor waits for the scripts still running, so they never outlive
  // what they use.
  ~ScriptedServer() {
    // The flag goes up before shutdown wakes the blocked accept, so the loop sees it and ends.
    // Joining the accept thread first means nobody adds to conns_ while it is walked, which is why
    // that vector has no lock.
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    accept_thread_.join();
    for (auto& t : conns_) t.join();
    close(fd_);
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, since connection threads may still be appending.
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      // SOCK_CLOEXEC keeps the connection out of child processes; an inherited copy would hold it
      // open after this side closed it.
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // One thread per connection, so a script that waits on a gate does not keep other
      // connections from being served. The descriptor is captured by value because c changes with
      // the next accept.
      conns_.emplace_back([this, c] {
        Request r;
        if (read_request(c, r)) {
          {
            // Recorded before the script runs, so once a test has a reply in hand the request
            // behind it is already in requests(). The lock is released before the script, which
            // may block for seconds.
            std::lock_guard lock(mu_);
            requests_.push_back(r);
          }
          Conn conn(c);
          script_(r, conn);
        }
        close(c);
      });
    }
  }

  // Fills r from the socket and returns false if the client closes before the head or the
  // announced body is complete; the script is then not run. The body length comes from
  // Content-Length alone.
  static bool read_request(int c, Request& r) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    // The cut at head_end leaves out the final CRLF, so the last header line has no '\r' while the
    // others do; hence the test before removing it below.
    std::istringstream head(data.substr(0, head_end));
    std::string line, version;
    std::getline(head, line);
    std::istringstream(line) >> r.method >> r.target >> version;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Skips the colon and at most one space: in "X-A: 1" the colon is at 3 and the value starts
      // at 5, in "X-A:1" it starts at 4.
      r.headers[name] = line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
    }
    size_t want = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The receive that completed the head may have brought body bytes along; they start after the
    // four bytes of the blank line, and the loop reads just what is still lacking.
    r.body = data.substr(head_end + 4);
    while (r.body.size() < want) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      r.body.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::vector<Request> requests_;
};

// Builds a response head including the closing blank line, so a body can be appended directly.
// "Connection: close" matches the server, which closes each socket after one script run.
std::string head(int status, const std::string& reason, const std::vector<std::string>& headers) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
  for (const auto& x : headers) h += x + "\r\n";
  return h + "\r\n";
}

// A header list as the page sends it: a list of [name, value] pairs.
json pairs(const std::vector<std::vector<std::string>>& list) {
  json out = json::array();
  for (const auto& p : list) out.push_back(p);
  return out;
}

// One piece in chunked transfer coding, with the length in hexadecimal: "one" becomes
// "3\r\none\r\n". The terminating zero chunk is left to the script, which can thus leave a body
// unfinished.
std::string chunk(const std::string& s) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", s.size());
  return std::string(size) + "\r\n" + s + "\r\n";
}

// Wraps the commands the tests share. fetch registers a request and gives its id, send waits for
// the response head and gives a second id for the body, and read takes the body piece by piece.
class PlatformHttp : public ::testing::Test {
 protected:
  TempHome home;  // private HOME for anything the commands look up
  Bridge bridge;

  // Keys in extra replace the defaults at the top level, so {"method": "PUT"} changes the method
  // and leaves the rest. A refusal is recorded as a test failure here; tests that expect one call
  // the command directly.
  json fetch(const std::string& url, json extra = json::object()) {
    json config = {{"method", "GET"}, {"url", url}, {"headers", json::array()}, {"data", nullptr},
                   {"maxRedirections", nullptr}, {"connectTimeout", nullptr}};
    config.update(extra);
    Answer a = bridge.main("plugin:http|fetch", {{"clientConfig", config}});
    EXPECT_TRUE(a.ok) << a.error;
    return a.value;
  }
  Answer send(const json& rid) { return bridge.main("plugin:http|fetch_send", {{"rid", rid}}); }
  Answer read(const json& rid) { return bridge.main("plugin:http|fetch_read_body", {{"rid", rid}}); }

  // The whole body, piece by piece, until the end flag.
  std::string body(const json& rid) {
    std::string out;
    // The bound turns a body that never reports its end into a failure instead of an endless loop.
    for (int i = 0; i < 10000; ++i) {
      Answer a = read(rid);
      if (!a.ok) {
        ADD_FAILURE() << a.error;
        return out;
      }
      auto bytes = a.value.get<std::vector<uint8_t>>();
      // The last byte of every piece is a flag, not content: 0 means more may follow, 1 means the
      // end. "one" arrives as 'o','n','e',0, and the end as a lone 1, which the size check insists
      // on.
      if (bytes.back() == 1) {
        EXPECT_EQ(bytes.size(), 1u);
        return out;
      }
      out.append(bytes.begin(), bytes.end() - 1);
    }
    ADD_FAILURE() << "the body never ended";
    return out;
  }

  static std::string header(const json& response, const std::string& name) {
    for (const auto& h : response["headers"])
      if (h[0] == name) return h[1];
    return "<none>";
  }
};

TEST_F(PlatformHttp, HeadFirstThenTheBodyInPiecesAsTheyArrive) {
  Gate first, second;
  std::atomic<bool> second_sent{false};
  // The two gates fix the order of events. A client that collected the whole body before answering
  // would return only after both gates had timed out, and second_sent would then be true at the
  // check below.
  ScriptedServer server([&](const Request&, Conn& c) {
    c.send(head(200, "OK", {"Content-Type: text/plain", "X-Trace: t1", "Transfer-Encoding: chunked"}));
    first.wait();
    c.send(chunk("one"));
    second.wait();
    second_sent = true;
    c.send(chunk("two") + "0\r\n\r\n");
  });
  json rid = fetch(server.url("/stream"));
  Answer h = send(rid);  // answers while the server still holds the whole body back
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(h.value["status"], 200);
  EXPECT_EQ(h.value["statusText"], "OK");
  EXPECT_EQ(h.value["url"], server.url("/stream"));
  EXPECT_EQ(header(h.value, "x-trace"), "t1");
  EXPECT_EQ(header(h.value, "content-type"), "text/plain");
  json body_rid = h.value["rid"];
  EXPECT_NE(body_rid, rid);

  first.open();
  Answer one = read(body_rid);
  EXPECT_EQ(one.value, json({'o', 'n', 'e', 0}));
  // Must come before second.open(): it shows that the first piece was handed over while the second
  // did not yet exist.
  EXPECT_FALSE(second_sent);
  second.open();
  EXPECT_EQ(body(body_rid), "two");
  // Reading the end flag retires both ids: the body's own, and the one of the request it came
  // from, as the next check shows.
  EXPECT_EQ(read(body_rid).error, "no response body with id " + body_rid.dump());
  EXPECT_EQ(send(rid).error, "no request with id " + rid.dump());
}

TEST_F(PlatformHttp, CancellingTheBodyInTheMiddleEndsTheReadAndTheConnection) {
  std::atomic<bool> closed{false};
  Gate done;
  ScriptedServer server([&](const Request&, Conn& c) {
    // No terminating chunk follows, so the client has to expect more; the script then holds the
    // connection open until the client closes it.
    c.send(head(200, "OK", {"Transfer-Encoding: chunked"}) + chunk("one"));
    closed = c.closed_within(10s);
    done.open();
  });
  json rid = fetch(server.url("/slow"));
  Answer h = send(rid);
  ASSERT_TRUE(h.ok) << h.error;
  json body_rid = h.value["rid"];
  EXPECT_EQ(read(body_rid).value, json({'o', 'n', 'e', 0}));

  // The read blocks on its own thread so that this one can cancel it. The timeout below proves
  // that it really was waiting when the cancel came.
  auto pending = std::async(std::launch::async, [&] { return read(body_rid); });
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);  // nothing more is coming
  EXPECT_TRUE(bridge.main("plugin:http|fetch_cancel_body", {{"rid", body_rid}}).ok);
  Answer cut = pending.get();
  EXPECT_EQ(cut.error, "Request cancelled");
  // Waiting for the gate first is what makes reading closed meaningful: the script stores the
  // result before it opens the gate.
  EXPECT_TRUE(done.wait());
  EXPECT_TRUE(closed);
  EXPECT_EQ(read(body_rid).error, "no response body with id " + body_rid.dump());
  EXPECT_TRUE(bridge.main("plugin:http|fetch_cancel_body", {{"rid", body_rid}}).ok);  // again: nothing to do
}

TEST_F(PlatformHttp, CancellingBeforeTheHeadEndsTheSend) {
  std::atomic<bool> closed{false};
  Gate done;
  ScriptedServer server([&](const Request&, Conn& c) {
    closed = c.closed_within(10s);
    done.open();
  });
  json rid = fetch(server.url("/never"));
  auto pending = std::async(std::launch::async, [&] { return send(rid); });
  // Besides showing that send blocks without a head, the pause gives the request time to reach the
  // server. Cancelled earlier, the script might never run and done would stay shut.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(bridge.main("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
  EXPECT_EQ(pending.get().error, "Request cancelled");
  EXPECT_TRUE(done.wait());
  EXPECT_TRUE(closed);
}

TEST_F(PlatformHttp, RedirectsAreFollowedWithinTheScopeAndTheLimit) {
  std::string base;
  // Any path not listed answers with the method, body and Authorization it received, so the final
  // text shows what survived the redirect.
  ScriptedServer server([&](const Request& r, Conn& c) {
    if (r.target == "/abs") c.send(head(302, "Found", {"Location: " + base + "/final", "Content-Length: 0"}));
    else if (r.target == "/rel") c.send(head(307, "Temporary Redirect", {"Location: final", "Content-Length: 0"}));
    else if (r.target == "/see-other") c.send(head(303, "See Other", {"Location: /final", "Content-Length: 0"}));
    else if (r.target == "/loop") c.send(head(302, "Found", {"Location: /loop", "Content-Length: 0"}));
    else if (r.target == "/ftp") c.send(head(302, "Found", {"Location: ftp://127.0.0.1/x", "Content-Length: 0"}));
    else if (r.target == "/file") c.send(head(301, "Moved", {"Location: file:///etc/passwd", "Content-Length: 0"}));
    else {
      std::string text = r.method + " " + r.body + " auth=" + (r.headers.count("authorization") ? r.headers.at("authorization") : "");
      c.send(head(200, "OK", {"Content-Length: " + std::to_string(text.size())}) + text);
    }
  });
  // Filled in after construction because the port is not known earlier. The script holds it by
  // reference, and no request is under way yet.
  base = server.url("");
  const json auth = pairs({{"Authorization", "Bearer k"}});
  struct Case {
    std::string path, method;
    std::optional<std::string> data;
    std::string body;
  };
  // 303 turns the POST into a GET without its body, while 307 repeats method and body. The two
  // spaces in "GET  auth" surround the empty body. "/rel" also covers a relative Location: "final"
  // resolves to "/final".
  for (const auto& c : std::vector<Case>{{"/abs", "GET", {}, "GET  auth=Bearer k"},
                                         {"/rel", "POST", "abc", "POST abc auth=Bearer k"},
                                         {"/see-other", "POST", "abc", "GET  auth=Bearer k"}}) {
    json extra = {{"method", c.method}, {"headers", auth}};
    if (c.data) extra["data"] = std::vector<uint8_t>(c.data->begin(), c.data->end());
    Answer h = send(fetch(server.url(c.path), extra));
    ASSERT_TRUE(h.ok) << c.path << ": " << h.error;
    EXPECT_EQ(h.value["status"], 200);
    EXPECT_EQ(h.value["url"], server.url("/final")) << c.path;
    EXPECT_EQ(body(h.value["rid"]), c.body) << c.path;
  }

  EXPECT_EQ(send(fetch(server.url("/loop"), {{"maxRedirections", 3}})).error,
            "error following redirect for url (" + server.url("/loop") + "): too many redirects");
  auto reqs = server.requests();
  // Three redirects allowed means four requests: the first one and three followed. The fourth 302
  // is the one that raises the error. The filter is needed because the list also holds the
  // requests of the cases above.
  EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(), [](const Request& r) { return r.target == "/loop"; }), 4);
  EXPECT_EQ(send(fetch(server.url("/ftp"))).error, "url not allowed on the configured scope: ftp://127.0.0.1/x");
  EXPECT_EQ(send(fetch(server.url("/file"))).error, "url not allowed on the configured scope: file:///etc/passwd");

  // A limit of zero does not produce the error above: the 302 itself is returned, with its
  // Location for the caller to handle.
  Answer kept = send(fetch(server.url("/abs"), {{"maxRedirections", 0}}));
  EXPECT_EQ(kept.value["status"], 302);
  EXPECT_EQ(kept.value["statusText"], "Found");
  EXPECT_EQ(header(kept.value, "location"), base + "/final");
}

// Credential headers go to the origin they were given to: after a redirect to another
// origin they are left out, those the caller marked as secret included; other headers and
// a redirect within the origin keep them.
TEST_F(PlatformHttp, CredentialsStayWithTheirOrigin) {
  const std::vector<std::string> credentials = {"authorization", "cookie", "proxy-authorization", "x-api-key",
                                                "api-key", "x-goog-api-key"};
  // Lists the credentials in the order of the vector above, not in the order sent, so the expected
  // text below has to follow that order.
  auto seen = [&](const Request& r) {
    std::string text;
    for (const auto& name : credentials)
      if (r.headers.count(name)) text += name + "=" + r.headers.at(name) + " ";
    return text + "keep=" + (r.headers.count("x-keep") ? r.headers.at("x-keep") : std::string());
  };
  ScriptedServer other([&](const Request& r, Conn& c) {
    std::string text = seen(r);
    c.send(head(200, "OK", {"Content-Length: " + std::to_string(text.size())}) + text);
  });
  ScriptedServer first([&](const Request& r, Conn& c) {
    if (r.target == "/same") {
      c.send(head(302, "Found", {"Location: /landing", "Content-Length: 0"}));
    } else if (r.target == "/landing") {
      std::string text = seen(r);
      c.send(head(200, "OK", {"Content-Length: " + std::to_string(text.size())}) + text);
    } else {
      c.send(head(302, "Found", {"Location: " + other.url("/landing"), "Content-Length: 0"}));
    }
  });
  const json headers = pairs({{"Authorization", "Bearer secret"},
                              {"Cookie", "s=1"},
                              {"Proxy-Authorization", "Basic eDp5"},
                              {"X-Api-Key", "sk-ant"},
                              {"Api-Key", "azure"},
                              {"X-Goog-Api-Key", "g"},
                              {"X-Keep", "1"}});
  // The secret header is named in another case than in the header list, so the match has to ignore
  // case.
  Answer h = send(fetch(first.url("/go"), {{"headers", headers}, {"secretHeaders", {"X-GOOG-API-KEY"}}}));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(body(h.value["rid"]), "keep=1");
  h = send(fetch(first.url("/same"), {{"headers", headers}, {"secretHeaders", {"X-GOOG-API-KEY"}}}));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(body(h.value["rid"]),
            "authorization=Bearer secret cookie=s=1 proxy-authorization=Basic eDp5 x-api-key=sk-ant api-key=azure "
            "x-goog-api-key=g keep=1");
}

// Requests waiting on a server that does not answer hold no worker: other commands answer
// at once however many wait.
TEST_F(PlatformHttp, WaitingRequestsLeaveRoomForOtherCommands) {
  // A server that never accepts: every connection waits in its queue or in the handshake.
  uint16_t port = 0;
  int silent = platform_test::silent_listener(port, 1024);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow";

  const int n = 600;
  std::vector<json> rids;
  std::vector<std::future<Answer>> waiting;
  for (int i = 0; i < n; ++i) {
    rids.push_back(fetch(url));
    // The id is copied into the lambda: a reference into rids would dangle as soon as the vector
    // grew. Each send blocks in a thread of the test itself, leaving open whether the bridge is
    // held up too.
    waiting.push_back(std::async(std::launch::async, [this, rid = rids.back()] { return send(rid); }));
  }
  std::this_thread::sleep_for(300ms);
  // Both commands must finish within three seconds in total. Were the 600 waiting sends to occupy
  // the workers, these calls would sit behind them until their own 5 s limit.
  auto t0 = std::chrono::steady_clock::now();
  Answer exists = bridge.call("main", "plugin:fs|exists", {{"path", home.h("x")}}, 5s);
  EXPECT_TRUE(exists.ok) << exists.error;
  Answer ran = bridge.call("main", "run_shell_command", {{"command", "echo ran"}, {"sandboxEnabled", false}}, 5s);
  EXPECT_TRUE(ran.ok) << ran.error;
  EXPECT_EQ(ran.value["stdout"], "ran");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  // Everything is cancelled before the first get(), because nothing else ends these sends; the
  // listener stays open until then so that they end by the cancel and not by a connection error.
  for (const auto& rid : rids) bridge.main("plugin:http|fetch_cancel", {{"rid", rid}});
  for (auto& w : waiting) EXPECT_EQ(w.get().error, "Request cancelled");
  close(silent);
}

// A request made and never sent is dropped after a while instead of being kept for ever.
TEST_F(PlatformHttp, RequestsNeverSentExpire) {
  // The client is a single instance shared by the tests in this process, so the shortened lifetime
  // is put back at the end. The 300 ms sleep exceeds it, which makes the first request stale by
  // the time the second is made.
  HttpClient::instance().set_unsent_lifetime(200ms);
  json old = fetch("http://127.0.0.1:9/never");
  std::this_thread::sleep_for(300ms);
  json fresh = fetch("http://127.0.0.1:9/never");  // a new request sweeps the old ones away
  EXPECT_EQ(send(old).error, "no request with id " + old.dump());
  EXPECT_EQ(bridge.main("plugin:http|fetch_cancel", {{"rid", fresh}}).ok, true);
  HttpClient::instance().set_unsent_lifetime(std::chrono::minutes(2));
}

TEST_F(PlatformHttp, RequestShapeAndDecompressedBodies) {
  const std::vector<uint8_t> gz = {31, 139, 8, 0, 0, 0, 0, 0, 2, 3, 203, 72, 205, 201, 201, 87, 200, 64, 144, 58, 10,
                                   201, 249, 185, 5, 69, 169, 197, 197, 169, 41, 10, 73, 249, 41, 149, 0, 182, 237, 133,
                                   170, 34, 0, 0, 0};
  ScriptedServer server([&](const Request& r, Conn& c) {
    if (r.target == "/gz") {
      c.send(head(200, "OK", {"Content-Encoding: gzip", "Content-Length: " + std::to_string(gz.size())}) +
             std::string(gz.begin(), gz.end()));
    } else if (r.target == "/empty") {
      c.send(head(204, "No Content", {}));
    } else {
      c.send(head(200, "OK", {"Content-Length: 0"}));
    }
  });

  Answer h = send(fetch(server.url("/gz")));
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_EQ(body(h.value["rid"]), "hello hello hello, compressed body");
  EXPECT_EQ(header(h.value, "content-encoding"), "<none>");  // they describe bytes never handed out
  EXPECT_EQ(header(h.value, "content-length"), "<none>");

  Answer e = send(fetch(server.url("/empty")));
  EXPECT_EQ(e.value["status"], 204);
  EXPECT_EQ(e.value["statusText"], "No Content");
  // A response without a body still gets a body id, and its first read gives the end flag straight
  // away.
  EXPECT_EQ(read(e.value["rid"]).value, json({1}));

  json rid = fetch(server.url("/echo?q=1"), {{"method", "PUT"},
                                             {"headers", pairs({{"X-A", "1"}, {"Content-Type", "application/octet-stream"}})},
                                             {"data", {0, 1, 2, 255}}});
  Answer put = send(rid);
  ASSERT_TRUE(put.ok) << put.error;
  // The id is still known here because the response body has not been read to its end; after that
  // the error would be "no request with id", as in the first test.
  EXPECT_EQ(send(rid).error, "request " + rid.dump() + " was already sent");
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  const Request& r = reqs.back();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/echo?q=1");
  EXPECT_EQ(r.headers.at("x-a"), "1");
  // The length is given explicitly because the data starts with a zero byte, at which a plain C
  // string would end.
  EXPECT_EQ(r.body, std::string("\0\1\2\xff", 4));
  // An Expect header would announce that the client waits for an interim reply before sending its
  // body, and this server never sends one.
  EXPECT_EQ(r.headers.count("expect"), 0u);
}

TEST_F(PlatformHttp, ABodyReadSlowlyArrivesWholeThroughTheHeldBuffer) {
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The i / 4096 term makes equal offsets in neighbouring blocks differ: byte 0 is 0, byte 4096 is
  // 1. With i * 31 alone the pattern would repeat every 256 bytes, and a lost or swapped block
  // could go unnoticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
  ScriptedServer server([&](const Request&, Conn& c) {
    c.send(head(200, "OK", {"Content-Length: " + std::to_string(big.size())}) + big);
  });
  Answer h = send(fetch(server.url("/big")));
  ASSERT_TRUE(h.ok) << h.error;
  // Let the client hold back more than it keeps, so the transfer pauses and resumes.
  std::this_thread::sleep_for(300ms);
  std::string got = body(h.value["rid"]);
  EXPECT_EQ(got.size(), big.size());
  // Compared as a boolean so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(got == big);
}

// The interface's own forms: the request body as bytes, the response body in pieces of bytes
// ending with none. Every byte value, and a body larger than one piece.
TEST_F(PlatformHttp, BodiesAsBytesOutAndBytesBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Over two of the largest pieces handed out, however the bytes happen to arrive.
  std::string big(9 * 1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 1000) & 0xff);
  ScriptedServer server([&](const Request& r, Conn& c) {
    // The echoed request comes first, so one comparison covers the bytes going out as well as
    // those coming back: 256 + 9437187 bytes in all.
    std::string reply = r.body + big;
    c.send(head(200, "OK", {"Content-Length: " + std::to_string(reply.size())}) + reply);
  });
  Answer h = send(fetch(server.url("/echo"), {{"method", "POST"}, {"data", json::binary(std::vector<uint8_t>(all.begin(), all.end()))}}));
  ASSERT_TRUE(h.ok) << h.error;
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().body, all);
  std::string got;
  int pieces = 0;
  // With "bytes" set there is no flag byte: an empty piece marks the end. The loop breaks before
  // the increment, so pieces counts just those with content.
  for (;; ++pieces) {
    ASSERT_LT(pieces, 10000) << "the body never ended";
    Answer a = bridge.main("plugin:http|fetch_read_body", {{"rid", h.value["rid"]}, {"bytes", true}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_binary()) << a.value.dump();
    if (a.value.get_binary().empty()) break;
    got.append(a.value.get_binary().begin(), a.value.get_binary().end());
  }
  EXPECT_GT(pieces, 2);
  EXPECT_TRUE(got == all + big) << got.size();
  EXPECT_EQ(bridge.main("plugin:http|fetch_read_body", {{"rid", h.value["rid"]}, {"bytes", true}}).error,
            "no response body with id " + h.value["rid"].dump());
}

TEST_F(PlatformHttp, BadRequestsAreRefusedBeforeAnythingIsSent) {
  ScriptedServer server([](const Request&, Conn& c) { c.send(head(200, "OK", {"Content-Length: 0"})); });
  // Calls the command directly, since the fixture's fetch would fill in defaults such as the
  // method and report a refusal as a failure. The configs are partial on purpose; the last one
  // leaves out the url.
  auto refusal = [&](json config) {
    return bridge.main("plugin:http|fetch", {{"clientConfig", config}}).error;
  };
  std::string url = server.url("/x");
  // Passed on as it is, the line break would end this header and start a second one in the
  // request.
  EXPECT_EQ(refusal({{"url", url}, {"headers", pairs({{"X-A", "1\r\nX-Injected: 2"}})}}), "invalid header value for X-A");
  EXPECT_EQ(refusal({{"url", url}, {"headers", pairs({{"Bad Name", "1"}})}}), "invalid header name: Bad Name");
  EXPECT_EQ(refusal({{"url", url}, {"method", "GE T"}}), "invalid HTTP method: GE T");
  // 256 is the first integer that does not fit a byte; it is refused, not wrapped to 0.
  EXPECT_EQ(refusal({{"url", url}, {"data", {1, 256}}}),
            "invalid args `clientConfig` for command `plugin:http|fetch`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(refusal({{"url", url}, {"headers", pairs({{"X-A"}})}}),
            "invalid args `clientConfig` for command `plugin:http|fetch`: invalid length 1, expected a header name and "
            "value");
  EXPECT_EQ(refusal({{"method", "GET"}}),
            "invalid args `clientConfig` for command `plugin:http|fetch`: missing field `url`");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(send(999999).error, "no request with id 999999");
}

TEST_F(PlatformHttp, ConnectionFailuresAndUntrustedCertificatesAreErrors) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Binding and closing yields a port that was free a moment ago, so connecting to it is refused.
  close(s);  // nobody listens there now
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  std::string err = send(fetch(url)).error;
  // rfind with position 0 is a starts-with test: it fixes the prefix and leaves the reason after
  // it open, which is printed on failure.
  EXPECT_EQ(err.rfind("error sending request for url (" + url + "): ", 0), 0u) << err;

  tarvolen::test_support::LocalHttpsServer tls(home.temp());
  tls.route("/x", {200, "secret", {}, 0});
  std::string tls_url = tls.url("/x");
  err = send(fetch(tls_url)).error;
  EXPECT_EQ(err.rfind("error sending request for url (" + tls_url + "): ", 0), 0u) << err;
  // The certificate is rejected during the handshake, before any HTTP request goes out, so the
  // route is never reached.
  EXPECT_EQ(tls.hits("/x"), 0);
}

}  // namespace

namespace {

// The Feishu deployment's own trust anchors reach the channels' replies to that origin, and no
// other address.
TEST_F(PlatformHttp, TheFeishuOriginTrustsItsOwnAnchorsAndNoOtherDoes) {
  tarvolen::test_support::LocalHttpsServer feishu(home.temp());
  // The lambda creates a subdirectory before the server is constructed in it, which keeps the
  // files of the two servers apart.
  tarvolen::test_support::LocalHttpsServer other([&] {
    std::string dir = home.temp() + "/other";
    std::filesystem::create_directories(dir);
    return dir;
  }());
  feishu.route("/open-apis/im/v1/messages", {200, "{\"code\":0}", {}, 0});
  other.route("/x", {200, "secret", {}, 0});
  // Set once the servers run, because the port is part of the value, and before the first fetch.
  setenv("TARVOLEN_FEISHU_BASE_URL", ("https://127.0.0.1:" + std::to_string(feishu.port())).c_str(), 1);
  setenv("TARVOLEN_FEISHU_CA_FILE", feishu.ca_file().c_str(), 1);
  // Clears both variables on every way out, including an assertion that returns early, so later
  // tests in the same process do not inherit them.
  struct Unset {
    ~Unset() {
      unsetenv("TARVOLEN_FEISHU_BASE_URL");
      unsetenv("TARVOLEN_FEISHU_CA_FILE");
    }
  } unset;

  // An empty error means the send succeeded, so the certificate was accepted by way of the CA
  // file; the hit count confirms that the request arrived.
  EXPECT_EQ(send(fetch(feishu.url("/open-apis/im/v1/messages"))).error, "");
  EXPECT_EQ(feishu.hits("/open-apis/im/v1/messages"), 1);
  // Same host, other port: the extra anchors must not apply here, and the connection has to fail
  // before the route is hit.
  std::string err = send(fetch(other.url("/x"))).error;
  EXPECT_EQ(err.rfind("error sending request for url (" + other.url("/x") + "): ", 0), 0u) << err;
  EXPECT_EQ(other.hits("/x"), 0);
}

}  // namespace
