/*
 * Checks the clipboard backend against the real Windows clipboard, with the raw calls playing the
 * other program. The fixture empties the clipboard before each test, since its contents outlast a
 * test. Data is written through one side and read back through the other, or sent round through
 * the backend alone. Holder keeps the clipboard open on a second thread, so the last two tests can
 * time how the backend retries.
 */
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "tervalo/platform/win32/win32_platform.hpp"

namespace tervalo::platform::win32 {
namespace {

using namespace std::chrono_literals;

// Another program's side of the clipboard, by the raw calls.
void put_raw(UINT format, const void* bytes, std::size_t size) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // SetClipboardData wants a movable block, and takes ownership of it on success, so it is not
  // freed here.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(block), bytes, size);
  GlobalUnlock(block);
  EXPECT_NE(SetClipboardData(format, block), nullptr);
  CloseClipboard();
}

// Gives an empty string both when the clipboard cannot be opened and when it holds no text.
std::wstring raw_text() {
  std::wstring text;
  if (OpenClipboard(nullptr)) {
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const wchar_t*>(GlobalLock(block));
      GlobalUnlock(block);
    }
    CloseClipboard();
  }
  return text;
}

void empty_clipboard() {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
}

// Holds the clipboard open for `span`, as another program would: from another thread, for a window.
class Holder {
 public:
  explicit Holder(std::chrono::milliseconds span)
      : thread_([this, span] {
          HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
          opened_ = OpenClipboard(owner) != 0;
          // Set after opened_, so the constructor, which spins on this flag, returns only once the
          // result of the attempt is known.
          ready_ = true;
          std::this_thread::sleep_for(span);
          if (opened_) {
            CloseClipboard();
          }
          DestroyWindow(owner);
        }) {
    while (!ready_) {
      std::this_thread::yield();
    }
  }
  // Blocks until the span has passed and the clipboard is released, so no hold leaks into the next
  // test.
  ~Holder() { thread_.join(); }
  bool opened() const { return opened_; }

 private:
  std::atomic<bool> opened_{false};
  std::atomic<bool> ready_{false};
  // Declared last: members are initialised in order, and the thread writes both flags as soon as
  // it starts.
  std::thread thread_;
};

struct WinClipboardTest : ::testing::Test {
  std::unique_ptr<ClipboardBackend> clipboard = make_win_clipboard();
  void SetUp() override { empty_clipboard(); }
};

TEST_F(WinClipboardTest, AnEmptyClipboardHasNoTextAndNoFiles) {
  EXPECT_FALSE(clipboard->get_text().has_value());
  EXPECT_TRUE(clipboard->get_files().empty());
}

TEST_F(WinClipboardTest, TextGoesBothWaysWithItsCharacters) {
  ASSERT_TRUE(clipboard->set_text("Año 2024: 10 € — 日本 😀"));
  EXPECT_EQ(raw_text(), L"Año 2024: 10 € — 日本 \U0001F600");

  // The size passed on covers the text after the embedded zero too, so the test shows that reading
  // stops at the first zero.
  const wchar_t other[] = L"de otro programa: ñ\0y lo que sigue al cero";
  put_raw(CF_UNICODETEXT, other, sizeof other);
  EXPECT_EQ(clipboard->get_text(), "de otro programa: ñ");

  ASSERT_TRUE(clipboard->set_text(""));
  EXPECT_EQ(clipboard->get_text(), "");
}

TEST_F(WinClipboardTest, ATextOverAQuarterMebibyteSurvivesTheRoundTrip) {
  std::string big;
  while (big.size() < 300 * 1024) {
    big += "línea de prueba ñ€ 0123456789\n";
  }
  ASSERT_TRUE(clipboard->set_text(big));
  EXPECT_EQ(clipboard->get_text(), big);
}

TEST_F(WinClipboardTest, FilesComeInTheDropListsOrderAndSettingThemLeavesTheClipboard) {
  const std::wstring paths[] = {L"C:\\datos\\uno.txt", L"C:\\datos\\año\\dos.pdf", L"D:\\tres"};
  std::wstring list;
  for (const auto& p : paths) {
    list += p;
    list.push_back(L'\0');
  }
  // A second zero after the last path's own marks the end of the list.
  list.push_back(L'\0');
  std::vector<std::uint8_t> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));
  put_raw(CF_HDROP, block.data(), block.size());

  EXPECT_EQ(clipboard->get_files(),
            (std::vector<std::string>{"C:\\datos\\uno.txt", "C:\\datos\\año\\dos.pdf", "D:\\tres"}));
  EXPECT_TRUE(clipboard->set_files({"C:\\otro"}));
  EXPECT_EQ(clipboard->get_files().size(), 3U);
}

TEST_F(WinClipboardTest, AClipboardHeldElsewhereGivesUpAfterSixShortAttempts) {
  // With text in place, the missing value below must come from the held clipboard and not from an
  // empty one.
  ASSERT_TRUE(clipboard->set_text("antes"));
  Holder holder(1000ms);
  ASSERT_TRUE(holder.opened());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(clipboard->get_text().has_value());
  const auto waited = std::chrono::steady_clock::now() - start;
  // Five pauses of 5 ms between the attempts, and no waiting for the holder to let go.
  EXPECT_GE(waited, 25ms);
  // Well under the holder's 1000 ms, so the clipboard is still held for the calls that follow.
  EXPECT_LT(waited, 800ms);
  EXPECT_FALSE(clipboard->set_text("después"));
  const auto files_start = std::chrono::steady_clock::now();
  EXPECT_TRUE(clipboard->get_files().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - files_start, 25ms);  // one attempt, no pauses
}

TEST_F(WinClipboardTest, AShortCollisionIsAbsorbedByTheAttempts) {
  // Shorter than the 25 ms that the five pauses add up to, so a later attempt finds the clipboard
  // free.
  Holder holder(12ms);
  ASSERT_TRUE(holder.opened());
  ASSERT_TRUE(clipboard->set_text("tras la espera"));
  EXPECT_EQ(clipboard->get_text(), "tras la espera");
}

}  // namespace
}  // namespace tervalo::platform::win32
