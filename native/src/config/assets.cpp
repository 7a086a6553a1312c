/*
 * Finds embedded files by request path, decompresses them on demand and wraps them in a response
 * with a content type and, for HTML, a security policy. A request is cut at its query,
 * percent-decoded and tried against a short list of keys; the key that answers, not the address
 * asked for, decides how the body is treated. Nonces put into a page and those added to its policy
 * come from one list, so the two must be built together. The table itself is only read after
 * construction.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <array>
#include <sstream>

namespace tarvolen {

// Only the pointer and size are kept, so the compressed data must outlive the table. With
// duplicate keys the first one stays, because emplace does not overwrite.
AssetTable::AssetTable(const std::vector<EmbeddedFile>& files) {
  for (const auto& f : files) entries_.emplace(std::string(f.key), Stored{f.data, f.size});
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<uint8_t, 4096> buf;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult r;
  do {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, since the last piece arrives together with the
    // success code. What remains of avail_out is the unused part of the buffer.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early (needs more input) or is corrupt counts as missing.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// Each call decompresses again; nothing is cached. The map's transparent comparator lets find take
// the view without building a string.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second.data, it->second.size);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A": 4 * 16 + 1 = 65. A "%" without two hex digits after it is kept as it stands.
// The text is decoded once, so "%2541" gives "%41" and not "A".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

static bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".wasm")) return "application/wasm";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".woff")) return "font/woff";
  if (ends_with(key, ".ttf")) return "font/ttf";
  if (ends_with(key, ".jpg") || ends_with(key, ".jpeg")) return "image/jpeg";
  if (ends_with(key, ".gif")) return "image/gif";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".webp")) return "image/webp";
  return "application/octet-stream";
}

// Invalid UTF-8 sequences become U+FFFD, as a lossy text conversion would give.
static std::string utf8_lossy(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    // The lead byte gives the length; 0 marks a stray continuation byte or a byte that cannot
    // begin a sequence.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    // 0xC0 and 0xC1 would encode characters below 0x80 in two bytes. The checks below likewise
    // refuse overlong forms, surrogates and values above U+10FFFF.
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      ok = cp >= 0x800 && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok && len == 4) {
      unsigned cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                    (s[i + 3] & 0x3F);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character after a broken start survives: E2 41 gives
      // U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// Adds the nonces to the style-src directive and leaves every other directive as it is.
static std::string csp_with_style_nonces(std::string_view csp, const std::vector<uint64_t>& nonces) {
  // With no nonce the policy must stay untouched, because a nonce in style-src makes browsers
  // ignore 'unsafe-inline' there.
  if (nonces.empty()) return std::string(csp);
  std::string extra;
  for (uint64_t n : nonces) extra += " 'nonce-" + std::to_string(n) + "'";
  std::string out;
  bool found = false;
  size_t start = 0;
  while (start <= csp.size()) {
    size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view dir = csp.substr(start, end - start);
    std::string_view trimmed = dir;
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (!out.empty()) out += "; ";
    out += trimmed;
    // The space in the comparison keeps longer names such as style-src-elem from matching; the
    // second test catches the directive without any sources.
    if (trimmed.substr(0, 10) == "style-src " || trimmed == "style-src") {
      out += extra;
      found = true;
    }
    start = end + 1;
  }
  if (!found) out += "; style-src" + extra;
  return out;
}

// "/a/?x" is cut to "/a", so rel is "a" and the keys tried are "/a", "/a.html", "/a/index.html"
// and "/index.html".
AssetResponse answer_asset_request(const AssetTable& table, std::string_view path_and_more,
                                   const PagePolicies& policies,
                                   const std::function<uint64_t()>& random_u64) {
  std::string_view path = path_and_more;
  // The cut comes before decoding, so an encoded "%3F" remains part of the file name.
  size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string rel = decoded.empty() ? std::string("index.html")
                                    : (decoded.front() == '/' ? decoded.substr(1) : decoded);

  std::optional<std::string> bytes;
  std::string key;
  for (const std::string& candidate :
       {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html", std::string("/index.html")}) {
    // An entry that fails to decompress is passed over like a missing one. As "/index.html" is the
    // last candidate, an unknown path gets the start page, and the 500 below is reached only when
    // that cannot be read either.
    bytes = table.get(candidate);
    if (bytes) {
      key = candidate;
      break;
    }
  }

  AssetResponse r;
  if (!bytes) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + rel;
    return r;
  }
  r.key = key;
  r.content_type = content_type_for(key);
  // Compared with the key found, so a request for "/widget-frame" gets this policy as well.
  if (key == kWidgetFramePage) {
    // Model-written code runs here: it must never learn a nonce of the application's pages.
    r.body = utf8_lossy(*bytes);
    r.csp = std::string(policies.widget_frame);
  } else if (ends_with(key, ".html")) {
    std::string text = utf8_lossy(*bytes);
    std::vector<uint64_t> nonces;
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t hit = text.find(kStyleNoncePlaceholder, pos);
      if (hit == std::string::npos) break;
      // Each placeholder gets a nonce of its own, and the search resumes behind it in the source
      // text.
      uint64_t n = random_u64();
      nonces.push_back(n);
      out.append(text, pos, hit - pos);
      out += std::to_string(n);
      pos = hit + kStyleNoncePlaceholder.size();
    }
    out.append(text, pos, std::string::npos);
    r.body = std::move(out);
    r.csp = csp_with_style_nonces(policies.app, nonces);
  } else {
    r.body = std::move(*bytes);
  }
  return r;
}

}  // namespace tarvolen
