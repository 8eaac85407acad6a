#pragma once

// One running instance per user. The first start listens on a Unix socket in a folder only this
// user can enter ($XDG_RUNTIME_DIR/<app id>, else /tmp/<app id>-<uid>); a later start hands its
// arguments and working directory to it and exits. Both ends check the other's uid.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "tervalo/shell/instance_message.hpp"

namespace tervalo::shell {

// Called on the thread that runs the GLib default main context (the GTK main thread).
using LaterStartHandler = std::function<void(LaterStart)>;

// The folder the socket lives in, made private to this user (made 0700 when missing; refused when
// it is a link, not a folder, or another user's).
std::expected<std::filesystem::path, std::string> single_instance_folder(std::string_view app_id);

// While it lives, this process is the running instance.
class SingleInstance {
 public:
  struct HandedOver {};  // the running instance took this start over: the caller exits
  using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Becomes the running instance (a socket with no listener behind it is taken over) or hands
  // `this_start` to the one that runs. On the main thread, before its main loop runs.
  static std::expected<Claim, std::string> claim(std::string_view app_id, const LaterStart& this_start,
                                                 LaterStartHandler on_later_start);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const;

 private:
  struct Listener;
  explicit SingleInstance(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

}  // namespace tervalo::shell
