#include "tervalo/app/deep_link.hpp"

#include "tervalo/app/ui_names.hpp"
#include "tervalo/proto/identity.hpp"

namespace tervalo::app {

std::optional<std::uint64_t> parse_deep_link(std::string_view text) {
  constexpr std::string_view prefix = "tervalo-remote://";
  if (text.size() <= 16 || !text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(0, slash) != "connect") return std::nullopt;
  std::string_view id_text = rest.substr(slash + 1);
  // Drops what follows the id: "connect/123/x" leaves "123". A link with no id, "connect/", has
  // already lost its slash above and was refused for lacking one.
  id_text = id_text.substr(0, id_text.find('/'));
  return proto::parse_id(id_text);
}

std::optional<std::uint64_t> first_deep_link(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (auto id = parse_deep_link(argument)) return id;
  }
  return std::nullopt;
}

void offer_deep_link(App& app, std::uint64_t id) {
  expect_ui_thread(app.ui, "offer_deep_link");
  app.ui.show_main_window(true);
  app.ui.emit(MAIN_WINDOW, event::DEEP_LINK, nlohmann::json{{"id", id}});
}

void on_second_instance(App& app, const std::vector<std::string>& arguments) {
  expect_ui_thread(app.ui, "on_second_instance");
  if (auto id = first_deep_link(arguments)) {
    offer_deep_link(app, *id);
  } else {
    app.ui.show_main_window(true);
  }
}

}  // namespace tervalo::app
