#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tervalo/app/command.hpp"

namespace tervalo::app {

// Runs one page command; on the UI thread. Answers through `reply` exactly once for a name of the
// catalogue (names compare byte for byte) and returns true; returns false, without replying, for
// any other name.
bool invoke_handler(App& app, std::string_view command, const nlohmann::json& args, const std::string& window,
                    Reply reply);

}  // namespace tervalo::app
