#include "tervalo/core/input_forwarding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tervalo/core/host_log.hpp"
#include "tervalo/core/host_session_state.hpp"
#include "tervalo/platform/injection.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::core {
namespace {

namespace in = proto::input;

TEST(InputForwarding, FailedInjectionsAreLoggedWithoutKeyCodesOrText) {
  auto memory = platform::make_memory_platform();
  auto state = std::make_shared<HostSessionState>(
      std::vector<proto::DisplayInfo>{{0, "principal", 0, 0, 800, 600, 1.0F, true}}, 0, 20, 70);
  testing::LogCapture log(host_log(), "%v");
  {
    InputSender sender = spawn_input_thread(memory.platform, state);
    memory.injector->set_error(std::string(platform::kUnknownKeyText) + ": KeyQ");
    ASSERT_TRUE(sender.send(in::Key{"KeyQ", true}));
    ASSERT_TRUE(log.line_starting("error al inyectar entrada (Key)"));
    memory.injector->set_error(std::string("falla"));
    ASSERT_TRUE(sender.send(in::Text{"contraseña"}));
    ASSERT_TRUE(sender.send(in::MouseMove{3, 4}));
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "error al inyectar entrada (Key): tecla desconocida");
  EXPECT_EQ(lines[1], "error al inyectar entrada (Text): falla");
  EXPECT_EQ(lines[2], "error al inyectar entrada (MouseMove { x: 3, y: 4 }): falla");
}

}  // namespace
}  // namespace tervalo::core
