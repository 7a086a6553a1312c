/*
 * Names the JSON type that was found where another was wanted, adding the value for booleans,
 * numbers and strings; the argument readers append ", expected ..." to complete the refusal.
 */
#include "app/args.h"

#include <sstream>

namespace tarvolen {

std::string describe_unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "invalid type: null";
    case json::value_t::boolean: return std::string("invalid type: boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "invalid type: integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "invalid type: integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: {
      std::ostringstream s;
      // Default stream precision is six significant digits: 0.1234567 shows as `0.123457` and 2.0
      // as `2`.
      s << v.get<double>();
      return "invalid type: floating point `" + s.str() + "`";
    }
    case json::value_t::string: return "invalid type: string " + to_json_text(v);
    case json::value_t::array: return "invalid type: sequence";
    case json::value_t::object: return "invalid type: map";
    // Binary values, which JSON text cannot produce, come here.
    default: return "invalid type: byte array";
  }
}

}  // namespace tarvolen
