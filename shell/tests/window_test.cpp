/*
 * Takes one window through two close requests, the first prevented and the second allowed, and
 * checks the recorded events and the live labels after each.
 */
#include "shell_fixture.hpp"

namespace tervalo::shell::test {
namespace {

TEST_F(ShellTest, CloseRequestsGoToTheHandlerWhichCanPreventThem) {
  bool loaded = false;
  commands["loaded"] = [&](const std::string&, const nlohmann::json&, const Responder& responder) {
    loaded = true;
    responder.resolve(nullptr);
  };
  close_decision = CloseDecision::prevent;
  start("closing");
  ASSERT_TRUE(spin_until([&] { return loaded; }));
  EXPECT_TRUE(shell->close("closing"));
  // A prevented close leaves no later event to wait for, so a fixed spin gives a wrong destruction
  // time to show.
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shell->labels(), std::vector<std::string>{"closing"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, WindowEvent::close_requested);

  // The page's own window.close() takes the same way; allowed, the window goes.
  close_decision = CloseDecision::allow;
  shell->emit("closing", "close yourself", nullptr);
  ASSERT_TRUE(spin_until([&] { return shell->labels().empty(); }));
  // The log is cumulative: one entry from the prevented close, then close_requested and destroyed
  // from the allowed one.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], std::pair(std::string("closing"), WindowEvent::close_requested));
  EXPECT_EQ(events[2], std::pair(std::string("closing"), WindowEvent::destroyed));
  EXPECT_FALSE(shell->show("closing"));
}

}  // namespace
}  // namespace tervalo::shell::test
