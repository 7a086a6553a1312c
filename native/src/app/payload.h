// A command's argument object as it arrived, with the keys that were given twice.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvolen {

// Members keep the order they were written in: answers are records with a fixed member order.
using json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in JSON taken from outside. Far beyond what any
// command needs, and shallow enough that nothing recursive over a value can exhaust a stack.
inline constexpr size_t kMaxJsonDepth = 256;

// JSON text from outside that nests deeper than kMaxJsonDepth.
class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// Data a call brought beside its JSON (a bulk call's body: megabytes of a file's text or an
// HTTP body, perhaps in a mapped shared file), not copied into the arguments. It belongs at the
// JSON pointer `at` of the arguments, a member their object there does not have.
struct BulkBody {
  std::string at;
  bool bytes = false;  // a binary value; else text (a string)
  std::string_view data;
  std::shared_ptr<const void> holder;  // keeps `data` alive
};

struct Payload {
  json value = json::object();
  // A command that takes bulk data as it is reads it here (bulk_data_at); for any other the
  // dispatcher first places a copy in `value`, where the call put it.
  std::shared_ptr<const BulkBody> bulk;
  bool bytes = false;  // the call carried raw bytes instead of a JSON object
  // JSON pointers ("/entry/notice_id") of members that occurred more than once in their
  // object. The value keeps the last occurrence; records refuse such members.
  std::set<std::string> duplicates;

  static Payload from_json(json v) {
    Payload p;
    p.value = std::move(v);
    return p;
  }
  // Throws nlohmann::json::parse_error on malformed text and JsonTooDeep on text nested
  // deeper than kMaxJsonDepth.
  static Payload parse(std::string_view text);
};

// Compact JSON text of a value. Text that came from outside (file names, process output,
// headers, error messages quoting raw bytes) may hold bytes that are not UTF-8: they become
// U+FFFD instead of failing the whole answer.
std::string to_json_text(const json& value);

// The bulk data of `p` when it belongs at `at` in the form asked (bytes or text).
std::optional<std::string_view> bulk_data_at(const Payload& p, std::string_view at, bool bytes);
// Places a copy of the bulk data in the arguments, where it belongs, and drops it.
void place_bulk_copy(Payload& p);

std::string json_pointer_escape(std::string_view key);

}  // namespace tarvolen
