/*
 * Checks how requests for the embedded web pages are answered and which security policies go with
 * them. Tests build a small table of Brotli-compressed files through Fixture, then pass request
 * paths, the two page policies and a nonce source to answer_asset_request and compare status, key,
 * type, body and policy header. The nonce source is a parameter, so a test can count draws or
 * predict values. The fixture owns the bytes that the table refers to, so it must be filled before
 * the table is made and outlive it. The last test stands apart and pins the default application
 * configuration, including its policies and the pattern for links that may be opened.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "config/app_config.h"
#include "config/assets.h"

using namespace tarvolen;

namespace {

std::string brotli(const std::string& s) {
  // n goes in as the buffer's capacity and comes back as the compressed length, which is why the
  // string is cut to n afterwards.
  size_t n = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

const std::string kIndex =
    "<html><head><style nonce=\"__TARVOLEN_STYLE_NONCE__\">a{}</style>"
    "<style nonce=\"__TARVOLEN_STYLE_NONCE__\"></style></head><body>main</body></html>";
const std::string kOverlay = "<html><style nonce=\"__TARVOLEN_STYLE_NONCE__\"></style>overlay</html>";
const std::string kCsp =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self'";
const std::string kFrameCsp = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'self'";
const PagePolicies kPolicies{kCsp, kFrameCsp};
// The frame page carries the placeholder too, as a model-written page might: it must stay as it is.
const std::string kFramePage =
    "<html><head><style nonce=\"__TARVOLEN_STYLE_NONCE__\">b{}</style></head><body>frame</body></html>";

// Owns the compressed data and the keys in one list, alternating data and key, so entry i is data
// and i + 1 its key.
struct Fixture {
  std::vector<std::string> blobs;
  std::vector<EmbeddedFile> files;
  // All calls belong before table(): growing the list can move its strings, which would leave the
  // pointers already handed to the table dangling.
  void add(const std::string& key, const std::string& raw, bool truncate = false) {
    std::string b = brotli(raw);
    // Half a stream cannot be decompressed to its end, which gives the tests a file that is listed
    // but unreadable.
    if (truncate) b.resize(b.size() / 2);
    blobs.push_back(b);
    // Keys must outlive the table: keep them in the blob list too.
    blobs.push_back(key);
  }
  AssetTable table() {
    // Starting from an empty list keeps a second call from entering each file twice.
    files.clear();
    for (size_t i = 0; i < blobs.size(); i += 2)
      files.push_back({blobs[i + 1], reinterpret_cast<const unsigned char*>(blobs[i].data()), blobs[i].size()});
    return AssetTable(files);
  }
};

Fixture make_fixture() {
  Fixture f;
  f.add("/index.html", kIndex);
  f.add("/overlay.html", kOverlay);
  f.add("/widget-frame.html", kFramePage);
  f.add("/assets/main-abc.js", "console.log(1)");
  f.add("/pdf.worker.min.mjs", "export {}");
  f.add("/docs/index.html", "<p>docs</p>");
  f.add("/tarvolen/工作.png", "\x89PNG-working");
  f.add("/broken.js", std::string(4000, 'x') + "tail", /*truncate=*/true);
  return f;
}

// A predictable source that counts up from 1001. The counter is shared by every test that uses it,
// so those tests must not depend on the exact values.
uint64_t counter_nonce() {
  static uint64_t n = 1000;
  return ++n;
}

// Covers the lookup rules: query and fragment are cut, percent escapes decoded, and a path without
// its extension or ending in a slash finds its page. What matches nothing falls back to the index
// page with status 200, so that /chat/some/route loads the application.
TEST(AssetsTest, PathResolution) {
  Fixture f = make_fixture();
  AssetTable t = f.table();
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/?q=1#frag", "/index.html", "text/html"},
      {"/overlay.html?x=1", "/overlay.html", "text/html"},
      {"/overlay", "/overlay.html", "text/html"},
      {"/widget-frame", "/widget-frame.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/chat/some/route", "/index.html", "text/html"},
      {"/assets/main-abc.js#x", "/assets/main-abc.js", "text/javascript"},
      {"/pdf.worker.min.mjs", "/pdf.worker.min.mjs", "text/javascript"},
      {"/tarvolen/%E5%B7%A5%E4%BD%9C.png", "/tarvolen/工作.png", "image/png"},
      {"/broken.js", "/index.html", "text/html"},  // a stream that does not decompress counts as missing
  };
  for (const auto& c : cases) {
    AssetResponse r = answer_asset_request(t, c.request, kPolicies, counter_nonce);
    EXPECT_EQ(r.status, 200) << c.request;
    EXPECT_EQ(r.key, c.key) << c.request;
    EXPECT_EQ(r.content_type, c.type) << c.request;
  }
  // The leading byte 0x89 is not valid UTF-8, so this also shows that binary content comes through
  // unchanged.
  EXPECT_EQ(answer_asset_request(t, "/tarvolen/%E5%B7%A5%E4%BD%9C.png", kPolicies, counter_nonce).body, "\x89PNG-working");
}

TEST(AssetsTest, EachHtmlAnswerGetsFreshStyleNoncesInPageAndHeader) {
  Fixture f = make_fixture();
  AssetTable t = f.table();
  std::random_device rd;
  // random_device yields 32 bits a call, so two draws are joined to fill the 64-bit nonce.
  auto rnd = [&] { return (uint64_t(rd()) << 32) | rd(); };
  AssetResponse a = answer_asset_request(t, "/", kPolicies, rnd);
  AssetResponse b = answer_asset_request(t, "/", kPolicies, rnd);
  std::regex nonce_re("nonce=\"([0-9]+)\"");
  // The set spans both answers. With two style tags in each page, four different nonces must
  // appear in total.
  std::set<std::string> seen;
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->body.find("__TARVOLEN_STYLE_NONCE__"), std::string::npos);
    int count = 0;
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), nonce_re), end; it != end; ++it, ++count) {
      std::string n = (*it)[1];
      EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
      EXPECT_NE(r->csp.find("'nonce-" + n + "'"), std::string::npos);
    }
    EXPECT_EQ(count, 2);
    // script-src stays exactly as configured; the nonces go to style-src only.
    EXPECT_NE(r->csp.find("script-src 'self' 'unsafe-inline';"), std::string::npos);
    // The check above needs the semicolon right after the configured sources; this one rules out a
    // nonce appended to them.
    EXPECT_EQ(r->csp.find("script-src 'self' 'unsafe-inline' 'nonce"), std::string::npos);
  }
  // Non-HTML answers carry no policy header.
  EXPECT_TRUE(answer_asset_request(t, "/assets/main-abc.js", kPolicies, rnd).csp.empty());
}

TEST(AssetsTest, WidgetFramePageHasItsOwnPolicyAndNoNonce) {
  Fixture f = make_fixture();
  AssetTable t = f.table();
  int drawn = 0;
  // Counting the draws shows more than an unchanged body would: a nonce drawn and then discarded
  // would also be noticed.
  auto rnd = [&] { return uint64_t(++drawn); };
  for (const char* request : {"/widget-frame.html", "/widget-frame.html?v=2#x", "/widget-frame"}) {
    AssetResponse r = answer_asset_request(t, request, kPolicies, rnd);
    EXPECT_EQ(r.status, 200) << request;
    EXPECT_EQ(r.key, "/widget-frame.html") << request;
    EXPECT_EQ(r.csp, kFrameCsp) << request;
    EXPECT_EQ(r.body, kFramePage) << request;
  }
  EXPECT_EQ(drawn, 0) << "a nonce was drawn for the frame page";
  // The application's pages keep their policy and nonces around it.
  AssetResponse page = answer_asset_request(t, "/overlay.html", kPolicies, rnd);
  // The overlay has a single style tag and no nonce was drawn before, so its nonce is 1.
  EXPECT_EQ(page.csp,
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline' 'nonce-1'; "
            "img-src 'self'");
}

// With no index page to fall back on, the answer is an error that names the path without its
// leading slash and query.
TEST(AssetsTest, TableWithoutIndexAnswers500) {
  Fixture f;
  f.add("/a.js", "x");
  AssetTable t = f.table();
  AssetResponse r = answer_asset_request(t, "/missing/page?x", kPolicies, counter_nonce);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "asset not found: missing/page");
}

TEST(AppConfigTest, SecurityPolicyAndIdentity) {
  AppConfig c = default_app_config();
  EXPECT_EQ(c.identity.product_name, "塔沃AI");
  EXPECT_EQ(c.identity.version, "0.1.2");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].width, 1200);
  EXPECT_EQ(c.windows[0].min_height, 600);
  EXPECT_EQ(c.windows[0].title_bar_style, TitleBarStyle::Overlay);
  // The pattern must match the whole policy. It fixes the directives and the number of script
  // origins, four, while leaving the host names open.
  std::regex policy(
      "default-src 'self'; script-src 'self' 'unsafe-inline'( https://[^ ;]+){4}; connect-src 'self' https: http:; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: https://[^ ;]+ http://[^ ;]+");
  EXPECT_TRUE(std::regex_match(c.csp, policy)) << c.csp;
  EXPECT_EQ(c.updater.pubkey.size(), 152u);

  // The frame page's policy, directive by directive.
  std::string origins;
  for (const auto& o : c.widget_script_origins) origins += " " + o;
  EXPECT_EQ(c.widget_script_origins.size(), 4u);
  std::map<std::string, std::string> directives;
  std::stringstream in(c.widget_frame_csp);
  for (std::string part; std::getline(in, part, ';');) {
    size_t begin = part.find_first_not_of(' ');
    size_t gap = part.find(' ', begin);
    // For a directive without a value gap is npos, and gap - begin is still larger than what
    // remains, so substr takes the rest of the part.
    std::string name = part.substr(begin, gap - begin);
    // The value keeps its leading space, which is why the expected values start with one and
    // connect-src equals the joined origins. A repeated directive fails here because emplace does
    // not insert it.
    EXPECT_TRUE(directives.emplace(name, gap == std::string::npos ? "" : part.substr(gap)).second) << name;
  }
  std::map<std::string, std::string> expected{
      {"default-src", " 'none'"},
      {"script-src", " 'unsafe-inline'" + origins},
      {"style-src", " 'unsafe-inline'"},
      {"img-src", " 'self' data: blob:" + origins},
      {"font-src", " 'self' data: blob:" + origins},
      {"media-src", " 'self' data: blob:" + origins},
      {"connect-src", origins},
      {"frame-ancestors", " 'self'"},
      {"sandbox", " allow-scripts"},
  };
  EXPECT_EQ(directives, expected) << c.widget_frame_csp;
  // The pattern is searched for, not matched whole, so it has to reject the other schemes and bare
  // paths by itself.
  std::regex open(c.shell.open_pattern);
  for (const char* ok : {"https://example.com/x", "http://a.b", "mailto:someone@x.org", "tel:12345"})
    EXPECT_TRUE(std::regex_search(ok, open)) << ok;
  for (const char* no : {"file:///etc/hosts", "/etc/hosts", "ftp://x.y", "javascript:alert(1)"})
    EXPECT_FALSE(std::regex_search(no, open)) << no;
}

}  // namespace
