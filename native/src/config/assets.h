// The interface's files, compiled into the program as Brotli streams, and how a request of
// the application's own origin is answered from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen {

struct EmbeddedFile {
  std::string_view key;  // request path, begins with "/"
  const unsigned char* data;
  size_t size;
};

// Provided by the generated table (tarvolen_assets), or by a test fixture.
std::vector<EmbeddedFile> embedded_files();

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(const std::vector<EmbeddedFile>& files);

  // Decompressed bytes of the entry with exactly this key; nothing when there is no such
  // entry or its stream does not decompress completely.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return entries_.count(std::string(key)) != 0; }
  size_t size() const { return entries_.size(); }
  std::vector<std::string> keys() const;

 private:
  struct Stored {
    const unsigned char* data;
    size_t size;
  };
  std::map<std::string, Stored, std::less<>> entries_;
};

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string csp;  // empty when no Content-Security-Policy header is sent
  std::string key;  // the entry answered, empty on 500
};

// Placeholder the pages carry in their style element's nonce attribute.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARVOLEN_STYLE_NONCE__";

// The page that model-written HTML is shown in. A frame loaded from an inline document
// would inherit the application page's policy and its style nonces, which void
// 'unsafe-inline'; this page is loaded by address instead and answered with a policy
// of its own, and never gets a nonce.
inline constexpr std::string_view kWidgetFramePage = "/widget-frame.html";

struct PagePolicies {
  std::string_view app;           // every other HTML page; the style nonces are added to it
  std::string_view widget_frame;  // kWidgetFramePage only, sent as it is
};

// Answers a request for an address of the application's origin. `path_and_more` is what
// follows the origin ("/index.html?x#y", "/" or ""). `random_u64` gives nonces.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view path_and_more,
                                   const PagePolicies& policies,
                                   const std::function<uint64_t()>& random_u64);

std::string percent_decode(std::string_view s);
std::string content_type_for(std::string_view key);

}  // namespace tarvolen
