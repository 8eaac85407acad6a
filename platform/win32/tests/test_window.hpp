#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tervalo::platform::win32::testing {

// What the window's message loop saw.
struct Seen {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};

// A topmost window on Wine's desktop, painted in four solid quadrants (red, green, blue, white from
// the top left, clockwise), that records its keyboard and mouse messages. Lives on the creating thread.
class TestWindow {
 public:
  static constexpr COLORREF kQuadrants[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

  explicit TestWindow(RECT rect) : rect_(rect) {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &TestWindow::procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TervaloTestWindow";
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      return RegisterClassW(&wc);
    }();
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(atom), L"tervalo", WS_POPUP | WS_VISIBLE, rect.left, rect.top,
                            rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    SetForegroundWindow(hwnd_);
    SetFocus(hwnd_);
    UpdateWindow(hwnd_);
    pump_for(std::chrono::milliseconds(100));
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() { DestroyWindow(hwnd_); }

  HWND handle() const { return hwnd_; }
  const RECT& rect() const { return rect_; }
  const std::vector<Seen>& seen() const { return seen_; }
  void forget() { seen_.clear(); }

  // Dispatches messages until `done` holds or the time is up; returns `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      pump_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (std::chrono::steady_clock::now() < end);
  }

  // The messages of one kind, in order.
  std::vector<Seen> of(UINT message) const {
    std::vector<Seen> out;
    for (const auto& s : seen_) {
      if (s.message == message) {
        out.push_back(s);
      }
    }
    return out;
  }

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        const LONG mx = client.right / 2;
        const LONG my = client.bottom / 2;
        const RECT parts[4] = {{0, 0, mx, my}, {mx, 0, client.right, my}, {mx, my, client.right, client.bottom},
                               {0, my, mx, client.bottom}};
        for (int i = 0; i < 4; ++i) {
          HBRUSH brush = CreateSolidBrush(kQuadrants[i]);
          FillRect(dc, &parts[i], brush);
          DeleteObject(brush);
        }
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_KEYDOWN: case WM_KEYUP: case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_CHAR:
      case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
      case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL:
        if (self != nullptr) {
          self->seen_.push_back({message, wparam, lparam});
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  RECT rect_;
  HWND hwnd_ = nullptr;
  std::vector<Seen> seen_;
};

// Wine hands a key sent by scan code alone to the window with virtual key 0, where Windows maps it.
inline bool running_on_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The scan code a keyboard message carries, with 0xE000 added for an extended key.
inline unsigned scan_of(const Seen& s) {
  return ((static_cast<unsigned>(s.lparam) >> 16) & 0xFF) | ((s.lparam & (1 << 24)) != 0 ? 0xE000 : 0);
}

}  // namespace tervalo::platform::win32::testing
