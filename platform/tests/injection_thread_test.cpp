#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// Not declared by mingw-w64's headers; Windows 10 1607 and Wine have it.
extern "C" HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
#else
#include <pthread.h>
#endif

#include <memory>
#include <thread>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "recording_sink.hpp"
#include "tervalo/platform/injection_thread.hpp"
#include "tervalo/rt/log.hpp"
#include "tervalo/testing/log_capture.hpp"

namespace tervalo::platform {
namespace {

namespace in = proto::input;
using Strings = std::vector<std::string>;

std::string current_thread_name() {
#if defined(_WIN32)
  PWSTR wide = nullptr;
  std::string name;
  if (SUCCEEDED(GetThreadDescription(GetCurrentThread(), &wide))) {
    // Narrowing one unit at a time is right only for ASCII names.
    for (const wchar_t* c = wide; *c != 0; ++c) {
      name.push_back(static_cast<char>(*c));
    }
    // The system allocates the description and leaves it to the caller to free this way.
    LocalFree(wide);
  }
  return name;
#else
  // Linux thread names hold at most 15 characters and a terminating null.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
#endif
}

proto::DisplayInfo screen() {
  proto::DisplayInfo d;
  d.width = 100;
  d.height = 100;
  return d;
}

TEST(InjectionThread, AppliesInOrderAndReleasesWhenTheLastSenderGoes) {
  auto log = std::make_shared<testing::SinkLog>();
  std::string thread_name;
  auto factory = [&, inner = testing::recording_factory(log)]() {
    thread_name = current_thread_name();
    return inner();
  };
  auto injector = std::make_unique<ThreadInjector>(spawn_injection_thread(factory));
  {
    ThreadInjector copy = *injector;  // a second sending end keeps the thread going
    ASSERT_TRUE(copy.inject(screen(), 0, 0, in::Key{"ShiftLeft", true}));
  }
  ASSERT_TRUE(injector->inject(screen(), 0, 0, in::MouseMove{7, 8}));
  ASSERT_TRUE(injector->inject(screen(), 0, 0, in::Key{"Nope", true}));  // fails, is logged, the loop goes on
  ASSERT_TRUE(injector->inject(screen(), 0, 0, in::MouseButton{proto::MouseButtonKind::Right, true}));
  injector.reset();  // the last end: waits for the thread to release everything and end
  EXPECT_EQ(log->snapshot(),
            (Strings{"key 42 down", "move 7 8", "button 1 down", "key 42 up", "button 1 up", "clear text keys"}));
  #if defined(_WIN32)
  EXPECT_EQ(thread_name, "tervalo-inyeccion");
#else
  EXPECT_EQ(thread_name, "tervalo-inyecci");
#endif
}

TEST(InjectionThread, ManySendersNeverBlockAndLoseNothing) {
  auto log = std::make_shared<testing::SinkLog>();
  auto injector = std::make_unique<ThreadInjector>(spawn_injection_thread(testing::recording_factory(log)));
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t, sender = *injector]() mutable {
      for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(sender.inject(screen(), 0, 0, in::MouseMove{t, i % 100}));
      }
    });
  }
  for (auto& s : senders) {
    s.join();
  }
  injector.reset();
  EXPECT_EQ(log->snapshot().size(), 2000U + 1);  // every move, then the clearing at the end
}

TEST(InjectionThread, SendingToAThreadThatEndedFails) {
  // Atomic because the injection thread writes it while this one may read it.
  std::atomic<bool> tried{false};
  auto injector = std::make_unique<ThreadInjector>(
      spawn_injection_thread([&]() -> std::expected<std::unique_ptr<InputSink>, std::string> {
        tried = true;
        throw std::runtime_error("roto");
      }));
  // Succeeds because the factory is called only once an event needs the sink; applying this one is
  // what ends the thread.
  ASSERT_TRUE(injector->inject(screen(), 0, 0, in::Text{"x"}));
  // Starts out as success, so the loop sends until a send fails. The thread ends at an unknown
  // moment, hence the polling, for about five seconds at the least before giving up.
  std::expected<void, std::string> sent;
  for (int i = 0; i < 1000 && sent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sent = injector->inject(screen(), 0, 0, in::ReleaseAll{});
  }
  EXPECT_TRUE(tried);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "el hilo de entrada ha terminado");
}

TEST(InjectionThread, FailuresAreLoggedWithoutKeyCodesOrText) {
  const ::tervalo::testing::LogCapture captured(rt::logger("tervalo_remote_platform"));
  auto log = std::make_shared<testing::SinkLog>();
  log->fail_on = {"text contraseña"};
  {
    auto injector = std::make_unique<ThreadInjector>(spawn_injection_thread(testing::recording_factory(log)));
    ASSERT_TRUE(injector->inject(screen(), 0, 0, in::Key{"KeyZZ", true}));
    ASSERT_TRUE(injector->inject(screen(), 0, 0, in::Text{"contraseña"}));
    ASSERT_TRUE(injector->inject(screen(), 0, 0, in::SecureAttention{}));
  }
  const Strings lines = captured.lines();
  std::string text;
  for (const auto& line : lines) text += line + '\n';
  EXPECT_NE(std::ranges::find(lines, "entrada no aplicada (Key): tecla desconocida"), lines.end()) << text;
  EXPECT_NE(text.find("entrada no aplicada (Text): falla"), std::string::npos) << text;
  EXPECT_NE(std::ranges::find(lines, "entrada no aplicada (SecureAttention): Ctrl+Alt+Supr requiere el servicio de "
                                     "TERVALO Remote"),
            lines.end())
      << text;
  EXPECT_EQ(text.find("KeyZZ"), std::string::npos);
  EXPECT_EQ(text.find("contraseña"), std::string::npos);
}

}  // namespace
}  // namespace tervalo::platform
