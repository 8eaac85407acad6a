#pragma once

#include "tervalo/app/app_state.hpp"
#include "tervalo/app/ui.hpp"
#include "tervalo/rt/runtime.hpp"

namespace tervalo::app {

// The application handle that commands, pumps and handlers work with.
struct App {
  AppState& state;
  Ui& ui;
  rt::Runtime& runtime;
};

}  // namespace tervalo::app
