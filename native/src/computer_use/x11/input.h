// The input synthesiser of an X server (XTEST).
#pragma once

#include <memory>

#include "computer_use/x11/connection.h"

namespace tarvolen::cu::x11 {

// Throws BackendError when the display cannot be reached or has no XTEST.
std::unique_ptr<InputSynth> open_input_synth();

}  // namespace tarvolen::cu::x11
