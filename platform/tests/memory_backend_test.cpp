/*
 * Calls the in-memory platform through its backend handles, while presets and checks go through
 * the members of mem. Both ways reach the same objects, so what one side sets the other sees. The
 * tests cover the screen, the injector fed from a second thread, and the clipboard.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tervalo/platform/memory_backend.hpp"

namespace tervalo::platform {
namespace {

proto::DisplayInfo display(std::uint8_t index, std::uint32_t w, std::uint32_t h) {
  proto::DisplayInfo d;
  d.index = index;
  // The name counts from one, so index 1 is "Pantalla 2".
  d.name = "Pantalla " + std::to_string(index + 1);
  d.width = w;
  d.height = h;
  return d;
}

TEST(MemoryPlatform, ScreenListsAndCapturesWhatTheTestSet) {
  auto mem = make_memory_platform();
#if defined(_WIN32)
  EXPECT_EQ(mem.platform->os_text, "Windows");
#else
  EXPECT_EQ(mem.platform->os_text, "Linux");
#endif
  // A new screen has no displays, which gives an error rather than an empty list.
  EXPECT_EQ(mem.platform->screen_backend.lock()->list_displays().error(), "no se ha encontrado ninguna pantalla");

  mem.screen->set_displays({display(0, 4, 2), display(1, 8, 6)});
  // 192 bytes in a layout other than the Rgba of the black fallback, so the checks below can tell
  // that the stored frame came back.
  RgbaFrame second{8, 6, std::vector<std::uint8_t>(8 * 6 * 4, 0x7F), PixelLayout::Bgrx};
  mem.screen->set_frame(1, second);

  auto listed = mem.platform->screen_backend.lock()->list_displays();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2U);

  auto frame = mem.platform->screen_backend.lock()->capture_display(1);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->data, second.data);
  EXPECT_EQ(frame->layout, PixelLayout::Bgrx);

  // Past the list: the first display, black, of its size.
  RgbaFrame reused;
  ASSERT_TRUE(mem.platform->screen_backend.lock()->capture_display_into(7, reused));
  EXPECT_EQ(reused.width, 4U);
  EXPECT_EQ(reused.data, std::vector<std::uint8_t>(4 * 2 * 4, 0));
  // The stored frame and the fallback make two; listing displays does not count.
  EXPECT_EQ(mem.screen->capture_count(), 2U);

  mem.screen->set_capture_error("fallo de captura");
  EXPECT_EQ(mem.platform->screen_backend.lock()->capture_display(0).error(), "fallo de captura");
}

TEST(MemoryPlatform, InjectorRecordsCommandsInOrder) {
  auto mem = make_memory_platform();
  const auto d = display(0, 10, 10);
  std::thread sender([&] {
    ASSERT_TRUE(mem.platform->input_backend.lock()->inject(d, 5, 5, proto::input::MouseMove{1, 2}));
    ASSERT_TRUE(mem.platform->input_backend.lock()->inject(d, 5, 5, proto::input::ReleaseAll{}));
  });
  // Holds whether the wait starts before, between or after the two calls, because it looks at the
  // stored total.
  EXPECT_TRUE(mem.injector->wait_for(2, std::chrono::seconds(10)));
  sender.join();
  auto commands = mem.injector->commands();
  ASSERT_EQ(commands.size(), 2U);
  EXPECT_EQ(commands[0], (InjectCommand{d, 5, 5, proto::input::MouseMove{1, 2}}));
  EXPECT_EQ(mem.injector->events()[1], proto::InputEvent{proto::input::ReleaseAll{}});
  // No third command comes, so the wait runs out and returns false.
  EXPECT_FALSE(mem.injector->wait_for(3, std::chrono::milliseconds(1)));

  mem.injector->set_error("el hilo de entrada ha terminado");
  EXPECT_EQ(mem.platform->input_backend.lock()->inject(d, 0, 0, proto::input::ReleaseAll{}).error(),
            "el hilo de entrada ha terminado");
  // The refused command was not recorded.
  EXPECT_EQ(mem.injector->commands().size(), 2U);
}

TEST(MemoryPlatform, ClipboardKeepsTextAndFiles) {
  auto mem = make_memory_platform();
  auto clip = mem.platform->clipboard_backend.lock();
  EXPECT_FALSE(clip->get_text());
  EXPECT_TRUE(clip->get_files().empty());
  // An empty text is a value of its own: get_text gave nullopt before and gives an empty string
  // from here on.
  ASSERT_TRUE(clip->set_text(""));
  EXPECT_EQ(clip->get_text(), std::optional<std::string>(""));
  mem.clipboard->put_files({"/tmp/a", "/tmp/b"});
  EXPECT_EQ(clip->get_files(), (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
  // Only records the list; the files that get_files returns stay as put_files left them.
  ASSERT_TRUE(clip->set_files({"/x"}));
  EXPECT_EQ(mem.clipboard->file_lists_set(), (std::vector<std::vector<std::string>>{{"/x"}}));
  mem.clipboard->set_text_error("ocupado");
  EXPECT_EQ(clip->set_text("x").error(), "ocupado");
  // The failed call left the earlier text in place.
  EXPECT_EQ(clip->get_text(), std::optional<std::string>(""));
}

}  // namespace
}  // namespace tervalo::platform
