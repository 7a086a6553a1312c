// The computer-use commands through the real dispatcher, with whatever screen backend a
// test registers, and the PNG pictures they answer read back.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "command_calls.h"
#include "computer_use/core/backend.h"
#include "computer_use/core/commands.h"
#include "stores/encoding.h"

namespace cu_test {

using tarvolen::Answer;
using tarvolen::json;

// Runs the computer-use commands through a real dispatcher whose table holds just what
// register_computer_use_commands adds. A test passes its backend to manage, which stores it in
// state_, the registry given to the dispatcher; calls_dispatcher hands that dispatcher to the base
// class. decode_screenshot turns a screenshot answer into RGBA pixels, which pixel samples as
// comparable Rgb values.
class Commands : public CommandCalls {
 public:
  Commands() {
    tarvolen::CommandTable t;
    tarvolen::register_computer_use_commands(t);
    dispatcher_ = std::make_unique<tarvolen::Dispatcher>(std::move(t), state_, events_, nullptr, nullptr);
  }

  template <class T>
  void manage(std::shared_ptr<T> v) {
    state_.manage<T>(std::move(v));
  }

 protected:
  tarvolen::Dispatcher& calls_dispatcher() override { return *dispatcher_; }

 private:
  // Members are destroyed in reverse order, so state_ and events_ outlive the dispatcher built
  // with them.
  tarvolen::StateRegistry state_;
  tarvolen::EventBus events_;
  std::unique_ptr<tarvolen::Dispatcher> dispatcher_;
};

// The picture of a ScreenshotResult, checked against its stated size.
inline tarvolen::cu::RgbaImage decode_screenshot(const json& result) {
  tarvolen::cu::RgbaImage out;
  auto bytes = tarvolen::base64_decode_strict(result.at("base64").get<std::string>());
  if (!bytes) {
    ADD_FAILURE() << "base64 is not canonical";
    return out;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes->data(), bytes->size())) {
    ADD_FAILURE() << "not a PNG: " << img.message;
    return out;
  }
  // Test the file's own format before it is overwritten below: libpng adds opaque alpha on
  // conversion to RGBA, which would hide a missing channel.
  EXPECT_EQ(img.format & PNG_FORMAT_FLAG_ALPHA, PNG_FORMAT_FLAG_ALPHA);
  EXPECT_EQ(img.format & PNG_FORMAT_FLAG_COLOR, PNG_FORMAT_FLAG_COLOR);
  img.format = PNG_FORMAT_RGBA;
  out.width = img.width;
  out.height = img.height;
  // The size follows from img.format, so RGBA must be set first: 10 by 5 pixels take 200 bytes.
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) ADD_FAILURE() << img.message;
  EXPECT_EQ(result.at("width").get<uint32_t>(), out.width);
  EXPECT_EQ(result.at("height").get<uint32_t>(), out.height);
  return out;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

inline Rgb pixel(const tarvolen::cu::RgbaImage& img, uint32_t x, uint32_t y) {
  // Rows are packed, so with width 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92; x and y
  // must lie inside the picture.
  const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2]};
}

}  // namespace cu_test
