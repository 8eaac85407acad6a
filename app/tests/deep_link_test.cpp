#include "tervalo/app/deep_link.hpp"

#include "app_fixture.hpp"

namespace tervalo::app::testing {
namespace {

TEST(DeepLink, AcceptedFormsAndRefusals) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> id;
  };
  // Only the path segment right after connect/ is read, and its dashes, spaces and dots are
  // ignored when counting nine digits. A doubled slash leaves that segment empty, so it is
  // refused. Scheme and action are case-sensitive.
  const Case cases[] = {
      {"tervalo-remote://connect/123456789", 123456789},
      {"tervalo-remote://connect/123-456-789///", 123456789},
      {"tervalo-remote://connect/123 456.789", 123456789},
      {"tervalo-remote://connect/123456789/extra", 123456789},
      {"tervalo-remote://connect//123456789", std::nullopt},
      {"tervalo-remote://connect", std::nullopt},
      {"tervalo-remote://connect/", std::nullopt},
      {"tervalo-remote://connectx/123456789", std::nullopt},
      {"TERVALO-REMOTE://connect/123456789", std::nullopt},
      {"tervalo-remote://Connect/123456789", std::nullopt},
      {"tervalo-remote://connect/12345678", std::nullopt},
      {"tervalo-remote://connect/1234567890", std::nullopt},
      {"tervalo-remote://", std::nullopt},
      {"https://connect/123456789", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_deep_link(c.text), c.id) << c.text;
  }
}

TEST_F(AppFixture, LaterStartWithALinkOffersItsIdAndAPlainOneShowsTheWindow) {
  ui.on_ui_thread([&] {
    on_second_instance(*app, {"/usr/bin/tervalo-remote", "--minimizado", "tervalo-remote://connect/bad",
                              "tervalo-remote://connect/111222333", "tervalo-remote://connect/444555666"});
  });
  ASSERT_EQ(ui.events.size(), 1u);
  EXPECT_EQ(ui.events[0].label, "main");
  EXPECT_EQ(ui.events[0].event, "deep-link");
  EXPECT_EQ(ui.events[0].payload.dump(), R"({"id":111222333})");
  ui.on_ui_thread([&] { on_second_instance(*app, {"/usr/bin/tervalo-remote"}); });
  EXPECT_EQ(ui.main_shown, (std::vector<bool>{true, true}));
  EXPECT_EQ(ui.events.size(), 1u);
}

}  // namespace
}  // namespace tervalo::app::testing
