// Reading a command's named arguments out of its payload, with the refusal texts the
// interface relies on.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/payload.h"

namespace tarvolen {

// The answer of a call that failed: its text is what the caller sees, exactly.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

// The JSON reader's description of a mismatch, without the argument wrapping.
class TypeMismatch : public std::runtime_error {
 public:
  explicit TypeMismatch(const std::string& text) : std::runtime_error(text) {}
};

std::string describe_unexpected(const json& v);

// Where a value sits inside the payload, for duplicate-member checks of records.
struct ValueRef {
  // Both references are borrowed, so the value and the payload must outlive this object.
  const json& v;
  const Payload& payload;
  // Escaped path from the payload's root, such as "/items/0/name". It must be built the same way
  // as the entries of `payload.duplicates`, or the duplicate check finds nothing.
  std::string pointer;
};

// `Enable` lets one partial specialisation serve a whole family of types, as the integers do. The
// primary template has no body, so asking for a type without a reader fails at compile time.
template <class T, class Enable = void>
struct ArgReader;  // specialised per type below and by records

// Copies the value unchecked, so even null is accepted.
template <>
struct ArgReader<json> {
  static json read(const ValueRef& r) { return r.v; }
};

template <>
struct ArgReader<std::string> {
  static std::string read(const ValueRef& r) {
    if (!r.v.is_string()) throw TypeMismatch(describe_unexpected(r.v) + ", expected a string");
    return r.v.get<std::string>();
  }
};

template <>
struct ArgReader<bool> {
  static bool read(const ValueRef& r) {
    if (!r.v.is_boolean()) throw TypeMismatch(describe_unexpected(r.v) + ", expected a boolean");
    return r.v.get<bool>();
  }
};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else return "i64";
}

// C++ counts bool as integral, so it is excluded here and keeps its own reader, which refuses
// numbers.
template <class T>
struct ArgReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T read(const ValueRef& r) {
    const std::string expected = std::string(", expected ") + integer_name<T>();
    // Tested first because is_number_integer() is also true for unsigned values, and a number
    // above the int64_t maximum would turn negative if read as signed. For a uint8_t, 300 exceeds
    // 255 and gives "invalid value: integer `300`, expected u8".
    if (r.v.is_number_unsigned()) {
      auto u = r.v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        throw TypeMismatch("invalid value: integer `" + std::to_string(u) + "`" + expected);
      return static_cast<T>(u);
    }
    if (r.v.is_number_integer()) {
      auto i = r.v.get<int64_t>();
      // For unsigned targets the minimum is 0, so -1 is refused by the first test. The upper bound
      // is compared as uint64_t, since the uint64_t maximum does not fit int64_t, and just for
      // positive `i`, since a negative one would become huge in the cast.
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        throw TypeMismatch("invalid value: integer `" + std::to_string(i) + "`" + expected);
      return static_cast<T>(i);
    }
    // Floats end here even when whole: 3.0 for a uint32_t gives "invalid type: floating point `3`,
    // expected u32".
    throw TypeMismatch(describe_unexpected(r.v) + expected);
  }
};

template <>
struct ArgReader<double> {
  static double read(const ValueRef& r) {
    // Integers pass too and are converted; beyond 2^53 the double may be rounded.
    if (!r.v.is_number()) throw TypeMismatch(describe_unexpected(r.v) + ", expected f64");
    return r.v.get<double>();
  }
};

template <class T>
struct ArgReader<std::vector<T>> {
  static std::vector<T> read(const ValueRef& r) {
    if (!r.v.is_array()) throw TypeMismatch(describe_unexpected(r.v) + ", expected a sequence");
    std::vector<T> out;
    out.reserve(r.v.size());
    // Each element gets its own path, so the second one under "/items" is read as "/items/1" and a
    // record there can check its own members for duplicates. The first element that does not fit
    // ends the whole read.
    for (size_t i = 0; i < r.v.size(); ++i)
      out.push_back(ArgReader<T>::read({r.v[i], r.payload, r.pointer + "/" + std::to_string(i)}));
    return out;
  }
};

template <class T>
struct ArgReader<std::map<std::string, T>> {
  static std::map<std::string, T> read(const ValueRef& r) {
    if (!r.v.is_object()) throw TypeMismatch(describe_unexpected(r.v) + ", expected a map");
    std::map<std::string, T> out;
    // Keys are data here and may hold "/" or "~", hence the escaping before they join the path.
    for (auto it = r.v.begin(); it != r.v.end(); ++it)
      out.emplace(it.key(), ArgReader<T>::read({it.value(), r.payload,
                                                r.pointer + "/" + json_pointer_escape(it.key())}));
    return out;
  }
};

// Reads a record (a struct with named fields) from a JSON object: unknown members are
// ignored, a missing one is "missing field `x`", one given twice is "duplicate field `x`".
class RecordFields {
 public:
  // `expecting` completes the refusal after ", expected ", so it should read as a noun phrase.
  RecordFields(const ValueRef& r, const char* expecting) : r_(r) {
    if (!r.v.is_object())
      throw TypeMismatch(describe_unexpected(r.v) + ", expected " + expecting);
  }
  template <class T>
  T required(const char* name) const {
    // Checked before the lookup, because the parsed object holds a single value per name and no
    // longer shows the repetition.
    check_duplicate(name);
    auto it = r_.v.find(name);
    if (it == r_.v.end()) throw TypeMismatch(std::string("missing field `") + name + "`");
    return ArgReader<T>::read({*it, r_.payload, r_.pointer + "/" + json_pointer_escape(name)});
  }
  template <class T>
  std::optional<T> optional(const char* name) const {
    check_duplicate(name);
    auto it = r_.v.find(name);
    // Null counts as absent, but a value of the wrong type still throws.
    if (it == r_.v.end() || it->is_null()) return std::nullopt;
    return ArgReader<T>::read({*it, r_.payload, r_.pointer + "/" + json_pointer_escape(name)});
  }

 private:
  void check_duplicate(const char* name) const {
    if (r_.payload.duplicates.count(r_.pointer + "/" + json_pointer_escape(name)))
      throw TypeMismatch(std::string("duplicate field `") + name + "`");
  }
  // A reference, not a copy: this object must not outlive the ValueRef given to the constructor.
  const ValueRef& r_;
};

// Serves nullable values inside lists, maps and records. With required<std::optional<T>> the key
// must be present, though its value may be null.
template <class T>
struct ArgReader<std::optional<T>> {
  static std::optional<T> read(const ValueRef& r) {
    if (r.v.is_null()) return std::nullopt;
    return ArgReader<T>::read(r);
  }
};

// The named arguments of one call.
class Args {
 public:
  // The payload is borrowed and must stay alive and unchanged while arguments are read.
  Args(std::string command, const Payload& payload) : command_(std::move(command)), payload_(payload) {}

  template <class T>
  T required(const char* key) const {
    const json* v = lookup(key);
    // Just a missing key is reported here. A null that is present goes on to the reader, which for
    // a string answers "invalid type: null, expected a string".
    if (!v) fail(key, "command " + command_ + " missing required key " + key);
    return convert<T>(key, *v);
  }

  template <class T>
  std::optional<T> optional(const char* key) const {
    const json* v = lookup(key);
    if (!v || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // The fallback covers a missing key and null; a value of the wrong type is still refused.
  template <class T>
  T optional_or(const char* key, T fallback) const {
    auto v = optional<T>(key);
    return v ? std::move(*v) : std::move(fallback);
  }

  const std::string& command() const { return command_; }
  const Payload& payload() const { return payload_; }

 private:
  // Returns a pointer into the payload, or null when the key is absent. A bytes payload has no
  // named values, so asking for a key fails even if it is optional. Other non-object payloads act
  // as if they had no keys.
  const json* lookup(const char* key) const {
    if (payload_.bytes)
      fail(key, "command " + command_ + " expected a value for key " + key +
                    " but the IPC call used a bytes payload");
    if (!payload_.value.is_object()) return nullptr;
    auto it = payload_.value.find(key);
    return it == payload_.value.end() ? nullptr : &*it;
  }

  // Starts the path at the argument's own key and turns a reader's TypeMismatch into the
  // CommandError shown to the caller. For key `count` of command `resize` the text begins "invalid
  // args `count` for command `resize`: ".
  template <class T>
  T convert(const char* key, const json& v) const {
    try {
      return ArgReader<T>::read({v, payload_, "/" + json_pointer_escape(key)});
    } catch (const TypeMismatch& e) {
      fail(key, e.what());
    }
  }

  // Being [[noreturn]] matters: required() dereferences its pointer right after the null check,
  // and convert() has no return after its catch.
  [[noreturn]] void fail(const char* key, const std::string& cause) const {
    throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ +
                       "`: " + cause);
  }

  std::string command_;
  const Payload& payload_;
};

}  // namespace tarvolen
