// A small HTTPS server on 127.0.0.1 for tests, with a self-signed certificate made at start
// (written as a PEM file for the client to trust). One connection at a time; each answer
// closes its connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvolen::test_support {

// The constructor finishes the certificate, the TLS context and the listening socket before it
// starts the thread that runs serve(), so those need no lock. Afterwards the test and that thread
// share routes_ and hits_, under mu_, and the atomic stop_; routes can therefore be added while
// the server runs.
class LocalHttpsServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Only the writes are split: Content-Length still names the whole body. A body of 10 with
    // chunk 4 goes out as 4, 4 and 2 bytes, with 20 ms after each.
    size_t chunk = 0;  // when set, the body goes out in pieces of this size, a moment apart
  };

  explicit LocalHttpsServer(const std::string& dir) : ca_file_(dir + "/test-ca.pem") {
    make_certificate();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    // The address was bound with port 0, so the system picked a free port; getsockname tells which
    // one.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpsServer() {
    // Set before the shutdown that wakes the blocked accept4, so that serve() sees it and returns.
    // The context and the descriptor are released only after the join, as the thread uses both.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    std::remove(ca_file_.c_str());
  }

  // Replaces an earlier answer for the same path. The match is exact and includes any query
  // string.
  void route(const std::string& path, Response r) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  // Requests answered with 404 count too; a path never asked for gives 0.
  int hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }

 private:
  void make_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate: that makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // A client that connects by address checks it against an IP entry here, and CA:TRUE lets the
    // certificate serve as its own trust anchor.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers every field, so it comes after the last change to the certificate.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context keeps its own references to both, so the local ones can go.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void serve() {
    while (!stop_) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stop_) return;
        continue;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake, such as from a client that rejects the certificate, never reaches
      // answer() and counts no hit.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the 6 characters "/a?x=1".
    size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    Response r{404, "not found", {}, 0};
    {
      std::lock_guard lock(mu_);
      ++hits_[path];
      // Copied, so that the lock is not held during the slow sending below.
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                       std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    SSL_write(ssl, head.data(), static_cast<int>(head.size()));
    // With an empty body the step is 0, but the loop then never runs.
    size_t step = r.chunk ? r.chunk : r.body.size();
    for (size_t off = 0; off < r.body.size(); off += step) {
      size_t n = std::min(step, r.body.size() - off);
      SSL_write(ssl, r.body.data() + off, static_cast<int>(n));
      if (r.chunk) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
  std::thread thread_;
};

}  // namespace tarvolen::test_support
