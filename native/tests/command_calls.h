// Calls through the real dispatcher for test fixtures: waits for asynchronous answers, and
// checks the answer's kind.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "app/dispatcher.h"

class CommandCalls {
 public:
  virtual ~CommandCalls() = default;

  tarvolen::Answer call(const std::string& name, tarvolen::json args = tarvolen::json::object()) {
    std::promise<tarvolen::Answer> p;
    auto f = p.get_future();
    calls_dispatcher().dispatch(name, tarvolen::Payload::from_json(std::move(args)), "main",
                                [&p](tarvolen::Answer a) { p.set_value(std::move(a)); });
    return f.get();
  }
  // The answer's value, failing the test with the error text otherwise.
  tarvolen::json ok(const std::string& name, tarvolen::json args = tarvolen::json::object()) {
    tarvolen::Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }
  std::string err(const std::string& name, tarvolen::json args = tarvolen::json::object()) {
    tarvolen::Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
    return a.error;
  }

 protected:
  virtual tarvolen::Dispatcher& calls_dispatcher() = 0;
};
