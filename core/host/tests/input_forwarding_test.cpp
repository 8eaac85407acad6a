#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tervalo/core/input_forwarding.hpp"
#include "tervalo/platform/memory_backend.hpp"

namespace tervalo::core {
namespace {

using namespace std::chrono_literals;

// An injector that takes its time over every event, as one waiting on a busy display server does.
class SlowInjector final : public platform::Injector {
 public:
  std::expected<void, std::string> inject(const proto::DisplayInfo& display, std::uint32_t width, std::uint32_t height,
                                          const proto::InputEvent& event) override {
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  }
  // What was queued before the drop still reaches the injector.
  ASSERT_TRUE(injector->recorded.wait_for(2, 3s));
  EXPECT_EQ(injector->recorded.events().back(), proto::InputEvent(proto::input::ReleaseAll{}));
  pool.stop();
}

}  // namespace
}  // namespace tervalo::core
