#include "tervalo/shell/shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell_impl.hpp"

namespace tervalo::shell {
namespace {

// The body of a function run in the page; deliver_event supplies name and payload as its
// arguments. The test makes it do nothing where the bridge object is absent.
constexpr const char* dispatch_body = "window.__shell && window.__shell._dispatch(name, payload);";

}  // namespace

// One counter serves all windows and is not reset by close_all, so a late request with an old id
// cannot reach a newer channel.
std::uint64_t ChannelRegistry::add(const std::string& label, std::shared_ptr<ChannelState> state) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  channels_.emplace(std::pair(label, id), std::move(state));
  return id;
}

// The shared pointer keeps the state alive for the caller even if close_all forgets the channel
// right after the lock is released.
std::shared_ptr<ChannelState> ChannelRegistry::find(const std::string& label, std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto it = channels_.find({label, id});
  return it == channels_.end() ? nullptr : it->second;
}

// Moves the states out under the lock and closes them after releasing it, so close runs without
// holding up other threads or risking a deadlock on this mutex.
void ChannelRegistry::close_all(const std::string& label) {
  std::vector<std::shared_ptr<ChannelState>> ended;
  {
    std::lock_guard lock(mutex_);
    // Keys sort by label and then id, and ids start at 1, so {label, 0} falls just before the
    // window's first channel. With ids 2 and 5 the loop starts at 2, erases both and stops at the
    // next label.
    for (auto it = channels_.lower_bound({label, 0}); it != channels_.end() && it->first.first == label;) {
      ended.push_back(std::move(it->second));
      it = channels_.erase(it);
    }
  }
  for (const auto& state : ended) {
    state->close();
  }
}

void expect_main_thread([[maybe_unused]] const Shell::Impl& shell, [[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (std::this_thread::get_id() != shell.main_thread) {
    std::fprintf(stderr, "Shell::%s runs on the main thread only\n", what);
    std::abort();
  }
#endif
}

Window* Shell::Impl::find(const std::string& label) const {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("GTK cannot start: no display"));
  }
  auto pages = PageFiles::open(options.pages_resource);
  if (!pages) {
    return std::unexpected(pages.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->pages = std::move(*pages);
  impl->ui = UiQueue::attach();
  impl->context = webkit_web_context_new();
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(*impl);
  // Wrapped in a Shell before any window opens, so a failure below runs the destructor, which
  // destroys the windows already open.
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  for (const auto& config : shell->impl_->options.windows) {
    if (auto opened = shell->impl_->open_window(config); !opened) {
      return std::unexpected(opened.error());
    }
  }
  return shell;
}

Shell::~Shell() {
  // Cleared first, so that destroying the windows below cannot call back into the shell's owner.
  impl_->options.on_window_event = nullptr;
  impl_->options.on_command = nullptr;
  // Collected beforehand because destroying a window can remove its entry from the map, which
  // would break a loop running over it.
  std::vector<GtkWidget*> open;
  for (const auto& [label, window] : impl_->windows) {
    open.push_back(GTK_WIDGET(window->gtk_window));
  }
  for (GtkWidget* window : open) {
    gtk_widget_destroy(window);
  }
  impl_->ui->detach();
  g_object_unref(impl_->context);
}

void Shell::run() {
  expect_main_thread(*impl_, __func__);
  gtk_main();
}

void Shell::quit() {
  impl_->ui->post([] {
    // Level 0 means that no gtk_main is running, and GTK does not allow gtk_main_quit then.
    if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
  });
}

bool Shell::post(std::function<void()> operation) { return impl_->ui->post(std::move(operation)); }

bool Shell::is_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

std::expected<void, std::string> Shell::open_window(const WindowConfig& config) {
  expect_main_thread(*impl_, __func__);
  return impl_->open_window(config);
}

namespace {

template <typename Operation>
bool with_window(const Shell::Impl& impl, const char* what, const std::string& label, Operation operation) {
  expect_main_thread(impl, what);
  Window* window = impl.find(label);
  if (window == nullptr) {
    return false;
  }
  operation(*window);
  return true;
}

}  // namespace

bool Shell::show(const std::string& label) {
  return with_window(*impl_, __func__, label, [](Window& w) {
    gtk_widget_show(GTK_WIDGET(w.gtk_window));
    gtk_window_deiconify(w.gtk_window);
  });
}

bool Shell::hide(const std::string& label) {
  return with_window(*impl_, __func__, label, [](Window& w) { gtk_widget_hide(GTK_WIDGET(w.gtk_window)); });
}

bool Shell::present(const std::string& label) {
  return with_window(*impl_, __func__, label, [](Window& w) {
    gtk_window_deiconify(w.gtk_window);
    gtk_window_present(w.gtk_window);
  });
}

bool Shell::set_title(const std::string& label, const std::string& title) {
  return with_window(*impl_, __func__, label, [&](Window& w) { gtk_window_set_title(w.gtk_window, title.c_str()); });
}

bool Shell::set_fullscreen(const std::string& label, bool fullscreen) {
  return with_window(*impl_, __func__, label, [&](Window& w) {
    fullscreen ? gtk_window_fullscreen(w.gtk_window) : gtk_window_unfullscreen(w.gtk_window);
  });
}

std::optional<bool> Shell::is_fullscreen(const std::string& label) const {
  expect_main_thread(*impl_, __func__);
  const Window* window = impl_->find(label);
  return window ? std::optional(window->fullscreen) : std::nullopt;
}

std::optional<bool> Shell::is_visible(const std::string& label) const {
  expect_main_thread(*impl_, __func__);
  const Window* window = impl_->find(label);
  return window ? std::optional<bool>(gtk_widget_get_visible(GTK_WIDGET(window->gtk_window))) : std::nullopt;
}

bool Shell::close(const std::string& label) {
  return with_window(*impl_, __func__, label, [](Window& w) { gtk_window_close(w.gtk_window); });
}

bool Shell::destroy(const std::string& label) {
  return with_window(*impl_, __func__, label, [](Window& w) { gtk_widget_destroy(GTK_WIDGET(w.gtk_window)); });
}

std::vector<std::string> Shell::labels() const {
  expect_main_thread(*impl_, __func__);
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) {
    labels.push_back(label);
  }
  return labels;
}

void Shell::emit(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  impl_->ui->post([impl = impl_.get(), label, event, text = std::move(text)]() mutable {
    Window* window = impl->find(label);
    if (window == nullptr) {
      return;
    }
    if (!window->shim_ready) {
      if (window->held_events.size() < max_held_events) {
        window->held_events.emplace_back(std::move(event), std::move(text));
      }
      return;
    }
    deliver_event(*window, event, text);
  });
}

void deliver_event(Window& window, const std::string& event, const std::string& payload_text) {
  // Checked at delivery because the view may have moved to a page of another origin, which must
  // not receive the event.
  if (!is_page_uri(webkit_web_view_get_uri(window.view))) {
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
  // Passed as a string argument and parsed by the page's dispatch function, so the text needs no
  // escaping as script.
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  webkit_web_view_call_async_javascript_function(window.view, dispatch_body, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A channel that is closed but still registered is reported just like an unknown one.
std::optional<Channel> Shell::channel(const std::string& label, std::uint64_t id) const {
  auto state = impl_->channels.find(label, id);
  if (!state || state->closed()) {
    return std::nullopt;
  }
  return Channel(std::move(state));
}

bool Shell::was_chosen_in_dialog(const std::string& label, const std::string& path) const {
  return impl_->chosen.contains(label, path);
}

}  // namespace tervalo::shell
