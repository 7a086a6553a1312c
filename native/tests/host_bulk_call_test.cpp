// Bulk calls through the application's URI scheme: who may call, how a call is read and its
// body placed, and a round trip through the real commands, the bodies' bytes exact.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "host/logic/bulk_call.h"
#include "host/logic/bulk_fd.h"
#include "platform_fixture.h"

using namespace tarvolen;
using platform_test::Bridge;
using platform_test::TempHome;
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kOwn = "tarvolen://localhost";

std::string encoded(const json& call) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : call.dump()) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST(HostBulkCall, OnlyTheShownDocumentOfAnApplicationWindowMayCall) {
  PageKeys keys;
  keys.issued("old");
  keys.committed();
  keys.issued("shown");
  keys.committed();
  struct Case {
    const char* what;
    bool own_window;
    const char* method;
    const char* origin;
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"the page itself (the web view names no origin)", true, "POST", nullptr, "shown", true},
      {"the page naming its own origin", true, "POST", kOwn, "shown", true},
      {"no key", true, "POST", nullptr, nullptr, false},
      {"a wrong key", true, "POST", nullptr, "guess", false},
      {"the key of the document a reload replaced", true, "POST", nullptr, "old", false},
      {"an empty key", true, "POST", nullptr, "", false},
      {"another origin, even with the key", true, "POST", "https://example.com", "shown", false},
      {"a sandboxed frame (origin null)", true, "POST", "null", "shown", false},
      {"a web view that is not an application window, or shows another origin", false, "POST", nullptr, "shown", false},
      {"not a POST (a navigation, a preflight)", true, "GET", nullptr, "shown", false},
      {"a preflight", true, "OPTIONS", nullptr, "shown", false},
  };
  for (const auto& c : cases) {
    BulkRequestFacts f{c.own_window ? &keys : nullptr, c.method, c.origin, c.key};
    EXPECT_EQ(bulk_gate(f, kOwn), c.allowed ? "" : kBulkRefused) << c.what;
  }
}

TEST(HostBulkCall, ReadsTheCallAndRefusesWhatIsNoCall) {
  auto call = read_bulk_call(encoded({{"cmd", "plugin:fs|write_file"},
                                      {"args", {{"path", "/h/中.bin"}}},
                                      {"body", "/data"},
                                      {"bodyForm", "bytes"},
                                      {"bodyLength", 3}}));
  ASSERT_TRUE(std::holds_alternative<BulkCall>(call));
  const auto& c = std::get<BulkCall>(call);
  EXPECT_EQ(c.cmd, "plugin:fs|write_file");
  EXPECT_EQ(c.args, json({{"path", "/h/中.bin"}}));
  EXPECT_EQ(c.body_at, "/data");
  EXPECT_TRUE(c.body_bytes);
  EXPECT_EQ(c.body_length, 3u);
  // The length is only a hint for the buffer: one that is no count is left out, not refused.
  auto odd = read_bulk_call(encoded({{"cmd", "c"}, {"body", "/d"}, {"bodyLength", -5}}));
  ASSERT_TRUE(std::holds_alternative<BulkCall>(odd));
  EXPECT_EQ(std::get<BulkCall>(odd).body_length, 0u);
  EXPECT_FALSE(std::get<BulkCall>(odd).body_bytes) << "text unless bytes are named";

  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "[";
  struct Case {
    const char* what;
    std::string header;
    std::string refusal;
  };
  const Case cases[] = {
      {"no header", "", kBulkRefused},
      {"not JSON", "%7Bcmd", kBulkRefused},
      {"not an object", encoded(json::array({"plugin:fs|exists"})), kBulkRefused},
      {"no command", encoded({{"args", json::object()}}), kBulkRefused},
      {"a command that is no text", encoded({{"cmd", 7}}), kBulkRefused},
      {"nested too deep", "%7B%22cmd%22%3A%22x%22%2C%22args%22%3A" + deep, "JSON nested deeper than 256 levels"},
      {"a body place that is no text", encoded({{"cmd", "x"}, {"body", 1}}), kBulkBodyRefused},
      {"an empty body place", encoded({{"cmd", "x"}, {"body", ""}}), kBulkBodyRefused},
      {"an unknown body form", encoded({{"cmd", "x"}, {"body", "/d"}, {"bodyForm", "base64"}}), kBulkBodyRefused},
  };
  for (const auto& c : cases) {
    auto r = read_bulk_call(c.header);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.what;
    EXPECT_EQ(std::get<std::string>(r), c.refusal) << c.what;
  }
}

TEST(HostBulkCall, PlacesTheBodyOnlyUnderANewMember) {
  const std::string bytes("\xff\x00\xfe \xe4\xb8\xad", 7);
  const auto payload = [&](BulkCall call, std::string_view body = {}) { return bulk_payload(std::move(call), body, nullptr); };
  // Beside the arguments as it came; where it belongs once a copy is placed.
  auto nested = payload({"plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1/"}}}}, "/clientConfig/data", true}, bytes);
  ASSERT_TRUE(std::holds_alternative<Payload>(nested));
  Payload& p = std::get<Payload>(nested);
  EXPECT_EQ(bulk_data_at(p, "/clientConfig/data", true), bytes);
  EXPECT_FALSE(bulk_data_at(p, "/clientConfig/data", false)) << "bytes are not text";
  EXPECT_FALSE(p.value["clientConfig"].contains("data"));
  place_bulk_copy(p);
  const auto& bin = p.value["clientConfig"]["data"].get_binary();
  EXPECT_EQ(std::string(bin.begin(), bin.end()), bytes);
  EXPECT_FALSE(p.bulk);

  auto text = payload({"plugin:fs|write_text_file", {{"path", "/p"}}, "/data", false}, bytes);
  ASSERT_TRUE(std::holds_alternative<Payload>(text));
  place_bulk_copy(std::get<Payload>(text));
  EXPECT_EQ(std::get<Payload>(text).value["data"].get<std::string>(), bytes);

  auto none = payload({"plugin:fs|exists", {{"path", "/p"}}, "", false});
  ASSERT_TRUE(std::holds_alternative<Payload>(none)) << "no body, no place";
  EXPECT_FALSE(std::get<Payload>(none).bulk);

  struct Case {
    const char* what;
    BulkCall call;
  };
  const Case refused[] = {
      {"a member the arguments already have", {"c", {{"data", "x"}}, "/data", false}},
      {"a parent that does not exist", {"c", json::object(), "/clientConfig/data", false}},
      {"a parent that is no object", {"c", {{"list", json::array()}}, "/list/0", false}},
      {"arguments that are no object", {"c", json::array(), "/data", false}},
      {"the arguments themselves", {"c", json::object(), "/", false}},
      {"no JSON pointer", {"c", json::object(), "data", false}},
      {"a body for a call that names no place", {"c", json::object(), "", false}},
  };
  for (auto c : refused) EXPECT_EQ(std::get<std::string>(payload(c.call, "body")), kBulkBodyRefused) << c.what;
}

class HostBulkRoundTrip : public ::testing::Test {
 protected:
  TempHome home;
  Bridge bridge;

  // What the host does with a call whose gate passed: read it, place the body, dispatch it as
  // the main window, and turn the answer into the response.
  std::unique_ptr<BulkAnswer> call(const json& head, std::string body = "") {
    auto read = read_bulk_call(encoded(head));
    if (auto* refused = std::get_if<std::string>(&read)) return bulk_refusal(400, *refused);
    BulkCall c = std::get<BulkCall>(std::move(read));
    const std::string cmd = c.cmd;
    auto held = std::make_shared<const std::string>(std::move(body));
    auto payload = bulk_payload(std::move(c), *held, held);
    if (auto* refused = std::get_if<std::string>(&payload)) return bulk_refusal(400, *refused);
    return bulk_answer(bridge.dispatch("main", cmd, std::get<Payload>(std::move(payload))));
  }
  static std::string body_of(const BulkAnswer& a) { return std::string(a.data(), a.size()); }
};

TEST_F(HostBulkRoundTrip, TextAndBytesArriveExactlyAndFailuresCarryTheNativeText) {
  const std::string file = home.h("notes.txt");
  std::string text = "第一行 🎉\n";
  text += std::string("\0 after a NUL\n", 14);
  for (int i = 0; i < 200000; ++i) text += "line 中文 " + std::to_string(i) + "\n";  // several MB

  auto w = call({{"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", file}}}, {"body", "/data"}}, text);
  EXPECT_EQ(w->status, 200) << body_of(*w);
  EXPECT_EQ(w->content_type, "application/json");
  EXPECT_EQ(body_of(*w), "null");
  EXPECT_EQ(TempHome::read(file), text);

  auto r = call({{"cmd", "plugin:fs|read_text_file"}, {"args", {{"path", file}}}});
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(body_of(*r), text);

  // A command that reads its arguments only gets the body placed among them, where it belongs.
  const std::string copied = home.h("copied.txt");
  auto c = call({{"cmd", "atomic_write_text"}, {"args", {{"path", copied}}}, {"body", "/content"}}, "through the arguments");
  EXPECT_EQ(c->status, 200) << body_of(*c);
  EXPECT_EQ(TempHome::read(copied), "through the arguments");

  // A body where, or in a form, the command does not read it as it lies reaches the arguments
  // like any other, and their checks answer for it: a request body must be bytes, and is not
  // dropped silently when it came as text.
  auto text_body = call({{"cmd", "plugin:http|fetch"},
                         {"args", {{"clientConfig", {{"url", "http://127.0.0.1:9/"}}}}},
                         {"body", "/clientConfig/data"}},
                        "a text body");
  EXPECT_EQ(text_body->status, 500) << body_of(*text_body);

  // Bytes stay exact both ways; text reads keep answering U+FFFD for bytes that are not UTF-8.
  const std::string bin("\xff\xfe\x00\x80 ok", 7);
  const std::string bin_file = home.h("data.bin");
  auto wb = call({{"cmd", "plugin:fs|write_file"}, {"args", {{"path", bin_file}}}, {"body", "/data"}, {"bodyForm", "bytes"}},
                 bin);
  EXPECT_EQ(wb->status, 200) << body_of(*wb);
  EXPECT_EQ(TempHome::read(bin_file), bin);
  auto rb = call({{"cmd", "plugin:fs|read_file"}, {"args", {{"path", bin_file}, {"bytes", true}}}});
  EXPECT_EQ(rb->content_type, "application/octet-stream");
  EXPECT_EQ(body_of(*rb), bin);
  auto rt = call({{"cmd", "plugin:fs|read_text_file"}, {"args", {{"path", bin_file}}}});
  EXPECT_EQ(body_of(*rt), std::string("\xEF\xBF\xBD\xEF\xBF\xBD\0\xEF\xBF\xBD ok", 13));

  // The permission checks are the dispatcher's: the refusal text as it is, and nothing written.
  auto forbidden = call({{"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", "/etc/tarvolen-bulk.txt"}}}, {"body", "/data"}},
                        "x");
  EXPECT_EQ(forbidden->status, 500);
  EXPECT_EQ(body_of(*forbidden), "forbidden path: /etc/tarvolen-bulk.txt");
  EXPECT_FALSE(stdfs::exists("/etc/tarvolen-bulk.txt"));
  auto missing = call({{"cmd", "plugin:fs|read_text_file"}, {"args", {{"path", home.h("none.txt")}}}});
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(body_of(*missing), "failed to open file " + home.h("none.txt") + ": No such file or directory");
  auto taken = call({{"cmd", "plugin:fs|write_text_file"}, {"args", {{"path", file}, {"data", "in the args"}}}, {"body", "/data"}},
                    "beside");
  EXPECT_EQ(taken->status, 400);
  EXPECT_EQ(body_of(*taken), kBulkBodyRefused);
  EXPECT_EQ(TempHome::read(file), text);
}

}  // namespace

// What the host reads of a shared file, as text.
std::optional<std::string> read_shared(int fd, size_t size, size_t limit, std::string& error) {
  auto view = SharedFileView::map(fd, size, limit, error);
  if (!view) return std::nullopt;
  return std::string(view->data());
}

// The data files between the host and the page extension: what is filled is what is read; a
// descriptor that is not a file, a file that could be cut short under the reader, or more than
// the reader takes, is refused unread.
TEST(HostBulkSharedFile, CarriesTheBytesAndRefusesWhatCouldHoldOrBreakTheReader) {
  std::string error;
  for (const std::string& data : {std::string(), std::string("a\0b", 3), std::string(3 << 20, '\xfe')}) {
    const int fd = bytes_to_shared_file(data.data(), data.size(), error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(write(fd, "x", 1), -1) << "sealed against writing";
    auto back = read_shared(fd, data.size(), data.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, data);
    if (!data.empty()) {
      EXPECT_NE(ftruncate(fd, 0), 0) << "sealed against shrinking";
      EXPECT_FALSE(read_shared(fd, data.size(), data.size() - 1, error));
      EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    }
    EXPECT_FALSE(read_shared(fd, data.size() + 1, data.size() + 1, error));
    EXPECT_EQ(error, "the shared file ended early");
    close(fd);
  }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_FALSE(read_shared(pipe_fds[0], 1, 1 << 20, error)) << "a pipe never read";
  EXPECT_EQ(error, "the data is not a shared file");
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_EQ(write(unsealed, "abc", 3), 3);
  EXPECT_FALSE(read_shared(unsealed, 3, 3, error)) << "it could shrink while mapped";
  EXPECT_EQ(error, "the data is not a shared file");
  close(unsealed);
}

// The extension's kept file: filled again and grown call after call, read as far as each call
// says, and never shrunk.
TEST(HostBulkSharedFile, AKeptFileIsFilledAgainAndGrowsButNeverShrinks) {
  std::string error;
  KeptSharedFile file;
  ASSERT_TRUE(file.reserve(10, error)) << error;
  std::memcpy(file.data(), "hello", 5);
  EXPECT_EQ(read_shared(file.fd(), 5, 1 << 20, error), "hello");
  const std::string big(3 << 20, 'z');
  ASSERT_TRUE(file.reserve(big.size(), error)) << error;
  EXPECT_EQ(std::string(file.data(), 5), "hello") << "the pages written stay";
  std::memcpy(file.data(), big.data(), big.size());
  EXPECT_EQ(read_shared(file.fd(), big.size(), big.size(), error), big);
  ASSERT_TRUE(file.reserve(4, error));
  EXPECT_EQ(file.room(), big.size());
  std::memcpy(file.data(), "abcd", 4);
  EXPECT_EQ(read_shared(file.fd(), 4, 1 << 20, error), "abcd");
  EXPECT_NE(ftruncate(file.fd(), 1), 0);
}

// The extension's message carries the call's JSON as it is: a "%" in it is no escape.
TEST(HostBulkCall, TheMessageFormTakesTheJsonAsItIs) {
  auto call = parse_bulk_call(R"({"cmd":"plugin:fs|read_text_file","args":{"path":"/h/100%25 sure.txt"}})");
  ASSERT_TRUE(std::holds_alternative<BulkCall>(call));
  EXPECT_EQ(std::get<BulkCall>(call).args, json({{"path", "/h/100%25 sure.txt"}}));
  EXPECT_EQ(std::get<std::string>(parse_bulk_call("{\"cmd\": 5}")), kBulkRefused);
}
