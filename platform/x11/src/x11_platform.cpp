/*
 * Assembles the Platform for X11 from a screen, an injector and a clipboard that are all built
 * from the same options; make_platform is the entry that relies on the default ones.
 */
#include "tervalo/platform/x11/x11_platform.hpp"

#include "tervalo/platform/injection_thread.hpp"

namespace tervalo::platform {

std::string os_name() { return "Linux"; }

std::shared_ptr<Platform> make_platform() { return x11::make_x11_platform(); }

namespace x11 {

std::shared_ptr<Platform> make_x11_platform(X11Options options) {
  auto injector = std::make_shared<ThreadInjector>(spawn_injection_thread(make_xtest_factory(options)));
  return std::make_shared<Platform>(os_name(), make_x11_screen(options), std::move(injector),
                                    make_x11_clipboard(options));
}

}  // namespace x11
}  // namespace tervalo::platform
