#pragma once

#include <expected>
#include <memory>
#include <string>

#include "tervalo/platform/injector.hpp"
#include "tervalo/platform/input_sink.hpp"

namespace tervalo::platform {

#if defined(_WIN32)
inline constexpr const char* kInjectionThreadName = "tervalo-inyeccion";
#else
// Linux keeps thread names to 15 bytes: the longest prefix of "tervalo-inyeccion".
inline constexpr const char* kInjectionThreadName = "tervalo-inyecci";
#endif

namespace detail {
class InjectionChannel;
}

// A sending end of the injection queue. Copies share the queue; when the last copy goes, the thread
// releases everything it holds and ends, and that last destruction waits for it.
class InjectionSender {
 public:
  std::expected<void, std::string> send(InjectCommand command) const;

 private:
  friend InjectionSender spawn_injection_thread(InputSinkFactory);
  explicit InjectionSender(std::shared_ptr<detail::InjectionChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::InjectionChannel> channel_;
};

// Starts the injection thread; the program stops with "hilo de inyección" when it cannot start.
InjectionSender spawn_injection_thread(InputSinkFactory make_input_library);

// The injector that only queues for the injection thread.
class ThreadInjector final : public Injector {
 public:
  explicit ThreadInjector(InjectionSender sender) : sender_(std::move(sender)) {}
  std::expected<void, std::string> inject(const proto::DisplayInfo& display, std::uint32_t frame_width,
                                          std::uint32_t frame_height, const proto::InputEvent& event) override;

 private:
  InjectionSender sender_;
};

}  // namespace tervalo::platform
