/*
 * Parses JSON text into a payload while recording the path of each repeated object member, and
 * places bulk data into the arguments when a command needs it there. The parser feeds a handler
 * that keeps a stack of open containers, each with its node and path; a new value is attached to
 * the top one. Paths are escaped as JSON pointers, the form in which the argument readers later
 * look up duplicates.
 */
#include "app/payload.h"

#include <cstdint>
#include <vector>

namespace tarvolen {

JsonTooDeep::JsonTooDeep()
    : std::runtime_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels") {}

// Invalid UTF-8 is replaced instead of throwing, so an answer or event can still be written.
std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string_view> bulk_data_at(const Payload& p, std::string_view at, bool bytes) {
  if (!p.bulk || p.bulk->at != at || p.bulk->bytes != bytes) return std::nullopt;
  return p.bulk->data;
}

void place_bulk_copy(Payload& p) {
  if (!p.bulk) return;
  const std::string_view data = p.bulk->data;
  // Indexing by pointer creates object members that are missing on the way.
  json& place = p.value[json::json_pointer(p.bulk->at)];
  if (p.bulk->bytes)
    place = json::binary(std::vector<std::uint8_t>(data.begin(), data.end()));
  else
    place = std::string(data);
  // Last, because `data` is a view of what this releases. Afterwards bulk_data_at finds nothing
  // and a second call does nothing.
  p.bulk.reset();
}

// One pass over the key, so the "~" of an escape is not escaped again: "a/b~c" becomes "a~1b~0c".
std::string json_pointer_escape(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

namespace {

// Builds the DOM like nlohmann's own parser but notes duplicate members, which the DOM
// alone cannot show (it silently keeps one of them).
class DupTrackingSax : public nlohmann::json_sax<json> {
 public:
  explicit DupTrackingSax(Payload& out) : out_(out) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    // The stack size is the number of containers already open, so exactly kMaxJsonDepth levels are
    // accepted and the next one throws.
    if (frames_.size() >= kMaxJsonDepth) throw JsonTooDeep();
    json* j = put(json::object()) ? last_ : nullptr;
    // put() has just set `pointer_of_last_` to the new container's own path, which its members
    // will extend.
    frames_.push_back({j, pointer_of_last_, {}, true});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.key = k;
    // A value is stored before the next key arrives, so a key already present is a repetition. For
    // {"a":1,"a":2} the second key records "/a", and put() then overwrites 1 with 2.
    if (f.node->contains(k)) out_.duplicates.insert(f.pointer + "/" + json_pointer_escape(k));
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (frames_.size() >= kMaxJsonDepth) throw JsonTooDeep();
    json* j = put(json::array()) ? last_ : nullptr;
    frames_.push_back({j, pointer_of_last_, {}, false});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    throw ex;
  }

 private:
  struct Frame {
    // Points into the tree being built. It stays valid because a parent array grows again only
    // after this child has been closed and its frame removed.
    json* node;
    std::string pointer;
    std::string key;
    bool is_object;
  };

  // Attaches a value to the innermost open container, or makes it the root when there is none, and
  // remembers its address and path for a container about to open.
  bool put(json v) {
    if (frames_.empty()) {
      out_.value = std::move(v);
      last_ = &out_.value;
      pointer_of_last_.clear();
      return true;
    }
    Frame& f = frames_.back();
    if (f.is_object) {
      json& slot = (*f.node)[f.key];
      slot = std::move(v);
      last_ = &slot;
      pointer_of_last_ = f.pointer + "/" + json_pointer_escape(f.key);
    } else {
      f.node->push_back(std::move(v));
      last_ = &f.node->back();
      // The size is read after the push, so the first element gets "/0".
      pointer_of_last_ = f.pointer + "/" + std::to_string(f.node->size() - 1);
    }
    return true;
  }

  Payload& out_;
  std::vector<Frame> frames_;
  json* last_ = nullptr;
  std::string pointer_of_last_;
};

}  // namespace

Payload Payload::parse(std::string_view text) {
  Payload p;
  DupTrackingSax sax(p);
  // The result needs no check: parse errors throw from the handler, so a half-built payload is not
  // returned.
  json::sax_parse(text.begin(), text.end(), &sax);
  return p;
}

}  // namespace tarvolen
