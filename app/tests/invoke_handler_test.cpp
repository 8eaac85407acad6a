/*
 * Checks that command names must match exactly, down to case and trailing spaces: otherwise
 * invoke_handler returns false without calling the reply.
 */
#include "app_fixture.hpp"

namespace tervalo::app::testing {
namespace {

TEST_F(AppFixture, NamesOutsideTheCatalogueAreNotAnswered) {
  for (const char* name : {"", "Get_state", "get_state ", "GET_STATE", "no_such_command"}) {
    bool replied = false;
    EXPECT_FALSE(invoke_handler(*app, name, nlohmann::json::object(), "main", [&](CommandResult) { replied = true; }))
        << name;
    EXPECT_FALSE(replied);
  }
}

}  // namespace
}  // namespace tervalo::app::testing
