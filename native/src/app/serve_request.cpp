#include "app/serve_request.h"

#include <stdexcept>

namespace tarvolen {

ServeRequest read_serve_request(std::string_view line) {
  ServeRequest r;
  try {
    Payload req = Payload::parse(line);
    if (!req.value.is_object()) throw std::runtime_error("a request is a JSON object");
    r.id = req.value.value("id", json(nullptr));
    if (!req.value.contains("cmd") || !req.value["cmd"].is_string())
      throw std::runtime_error("missing \"cmd\"");
    r.cmd = req.value["cmd"].get<std::string>();
    // Keep the duplicate-member notes of the arguments, re-rooted at the argument object.
    r.args.value = req.value.value("args", json::object());
    for (const auto& d : req.duplicates)
      if (d.rfind("/args/", 0) == 0) r.args.duplicates.insert(d.substr(5));
  } catch (const std::exception& e) {
    // The parser's message may quote the offending bytes; the answer's serialiser replaces
    // what is not UTF-8.
    r.error = std::string("bad request: ") + e.what();
  }
  return r;
}

}  // namespace tarvolen
