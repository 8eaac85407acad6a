#include "app_fixture.hpp"

namespace tervalo::app::testing {
namespace {

TEST_F(AppFixture, NamesOutsideTheCatalogueAreNotAnswered) {
  for (const char* name : {"", "Get_state", "get_state ", "GET_STATE", "no_such_command"}) {
    bool replied = false;
    const bool known = ui.on_ui_thread(
        [&] { return invoke_handler(*app, name, nlohmann::json::object(), "main", [&](CommandResult) { replied = true; }); });
    EXPECT_FALSE(known) << name;
    EXPECT_FALSE(replied);
  }
}

}  // namespace
}  // namespace tervalo::app::testing
