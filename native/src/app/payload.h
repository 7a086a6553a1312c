// A command's argument object as it arrived, with the keys that were given twice.
#pragma once

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

namespace tarvolen {

// Members keep the order they were written in: answers are records with a fixed member order.
using json = nlohmann::ordered_json;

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
  // Throws nlohmann::json::parse_error on malformed text.
  static Payload parse(std::string_view text);
};

std::string json_pointer_escape(std::string_view key);

}  // namespace tarvolen
