// A command's argument object as it arrived, with the keys that were given twice.
#pragma once

#include <nlohmann/json.hpp>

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

struct Payload {
  json value = json::object();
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

std::string json_pointer_escape(std::string_view key);

}  // namespace tarvolen
