/*
 * Sends input events through an InputSender and checks what the thread behind it does with them.
 * The first test makes the injector of the memory platform fail and compares the exact log lines;
 * the second uses a deliberately slow injector to show that dropping the sender returns at once
 * while queued events are still delivered. Both drop the sender before stopping the pool its
 * thread runs on.
 */
#include "tervalo/core/input_forwarding.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tervalo/core/host_log.hpp"
#include "tervalo/core/host_session_state.hpp"
#include "tervalo/platform/injection.hpp"
#include "tervalo/platform/memory_backend.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;
namespace in = proto::input;

TEST(InputForwarding, FailedInjectionsAreLoggedWithoutKeyCodesOrText) {
  auto memory = platform::make_memory_platform();
  auto state = std::make_shared<HostSessionState>(
      std::vector<proto::DisplayInfo>{{0, "principal", 0, 0, 800, 600, 1.0F, true}}, 0, 20, 70);
  testing::LogCapture log(host_log(), "%v");
  rt::BlockingPool pool(1);
  {
    InputSender sender = spawn_input_thread(memory.platform, state, pool);
    // The error carries the key name after the known prefix, so the expected line "tecla
    // desconocida" proves that the suffix was cut off before logging.
    memory.injector->set_error(std::string(platform::kUnknownKeyText) + ": KeyQ");
    ASSERT_TRUE(sender.send(in::Key{"KeyQ", true}));
    // Injection happens on another thread. Without this wait the next set_error could take effect
    // first, and the Key event would be logged with "falla".
    ASSERT_TRUE(log.line_starting("error al inyectar entrada (Key)"));
    memory.injector->set_error(std::string("falla"));
    ASSERT_TRUE(sender.send(in::Text{"contraseña"}));
    ASSERT_TRUE(sender.send(in::MouseMove{3, 4}));
  }
  // Dropping the sender does not wait for the thread: wait for its last line.
  ASSERT_TRUE(log.line_starting("error al inyectar entrada (MouseMove"));
  pool.stop();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "error al inyectar entrada (Key): tecla desconocida");
  EXPECT_EQ(lines[1], "error al inyectar entrada (Text): falla");
  EXPECT_EQ(lines[2], "error al inyectar entrada (MouseMove { x: 3, y: 4 }): falla");
}

// An injector that takes its time over every event, as one waiting on a busy display server does.
class SlowInjector final : public platform::Injector {
 public:
  std::expected<void, std::string> inject(const proto::DisplayInfo& display, std::uint32_t width, std::uint32_t height,
                                          const proto::InputEvent& event) override {
    // Sleeping before recording means an event counts as recorded only after its 400 ms have
    // passed.
    std::this_thread::sleep_for(400ms);
    return recorded.inject(display, width, height, event);
  }
  platform::RecordingInjector recorded;
};

TEST(InputSender, DroppingItDoesNotWaitForASlowInjectorAndLosesNothing) {
  auto memory = platform::make_memory_platform();
  auto injector = std::make_shared<SlowInjector>();
  auto platform = std::make_shared<platform::Platform>("Linux", memory.screen, injector, memory.clipboard);
  const std::vector<proto::DisplayInfo> displays = {proto::DisplayInfo{0, "A", 0, 0, 64, 48, 1.0F, true}};
  auto state = std::make_shared<HostSessionState>(displays, 0, 30, 70);
  rt::BlockingPool pool(1);
  {
    std::optional<InputSender> sender(spawn_input_thread(platform, state, pool));
    ASSERT_TRUE(sender->send(proto::input::Key{"KeyA", true}));
    ASSERT_TRUE(sender->send(proto::input::ReleaseAll{}));
    const auto start = std::chrono::steady_clock::now();
    sender.reset();
    // Two events at 400 ms each need about 800 ms, so a drop that waited for the thread would far
    // exceed 200 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  }
  // What was queued before the drop still reaches the injector.
  ASSERT_TRUE(injector->recorded.wait_for(2, 3s));
  // ReleaseAll was queued last and must also arrive last.
  EXPECT_EQ(injector->recorded.events().back(), proto::InputEvent(proto::input::ReleaseAll{}));
  pool.stop();
}

}  // namespace
}  // namespace tervalo::core
