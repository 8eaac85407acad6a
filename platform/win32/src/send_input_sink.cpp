/*
 * Carries out pointer, key, wheel and text requests through the Windows input functions. The
 * pointer is placed with SetCursorPos; the other methods build INPUT records and pass them to
 * send(), which reports failure when Windows accepts fewer records than it was given. The sink has
 * no fields, so nothing here remembers which keys or buttons are down: the caller has to pair each
 * press with its release.
 */
#include <windows.h>

#include <vector>

#include "tervalo/platform/win32/win32_platform.hpp"
#include "win_text.hpp"

namespace tervalo::platform::win32 {
namespace {

constexpr LONG kWheelStep = WHEEL_DELTA;  // 120

// The media keys go out as extended keys, as their own keyboards send them.
bool extended_virtual_key(std::uint16_t vk) { return vk == VK_VOLUME_MUTE || vk == VK_VOLUME_DOWN || vk == VK_VOLUME_UP; }

// Position fields stay zero and the flags used here never include a move, so buttons and wheel act
// where the pointer already is. `data` holds the wheel delta or which X button is meant.
INPUT mouse_input(DWORD flags, DWORD data) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  return in;
}

INPUT keyboard_input(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

// Passes the whole batch in one SendInput call, so other input cannot slip in between its events.
// An empty batch succeeds, as 0 sent equals 0 asked. Events accepted before a shortfall are not
// taken back.
std::expected<void, std::string> send(std::vector<INPUT> inputs, const char* failure) {
  const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    return std::unexpected(std::string(failure));
  }
  return {};
}

class SendInputSink final : public InputSink {
 public:
  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    // Takes desktop pixels, so negative values are valid for a monitor left of or above the
    // primary one.
    if (!SetCursorPos(x, y)) {
      return std::unexpected(std::string(kSetCursorPosFailedText));
    }
    return {};
  }

  // The key's table row decides the route. In scan code mode the virtual key stays 0 and the row
  // says whether the key is extended; otherwise the scan code stays 0 and only the volume keys get
  // the extended flag.
  std::expected<void, std::string> key(const KeyMapping& key, bool down) override {
    const DWORD up = down ? 0 : KEYEVENTF_KEYUP;
    const INPUT in = key.windows_mode == WindowsMode::ScanCode
                         ? keyboard_input(0, key.scan_code,
                                          KEYEVENTF_SCANCODE | (key.extended ? KEYEVENTF_EXTENDEDKEY : 0) | up)
                         : keyboard_input(key.virtual_key, 0,
                                          (extended_virtual_key(key.virtual_key) ? KEYEVENTF_EXTENDEDKEY : 0) | up);
    return send({in}, kSendInputFailedText);
  }

  std::expected<void, std::string> button(proto::MouseButtonKind b, bool down) override {
    using proto::MouseButtonKind;
    switch (b) {
      case MouseButtonKind::Left: return click(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP, 0);
      case MouseButtonKind::Right: return click(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP, 0);
      case MouseButtonKind::Middle: return click(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP, 0);
      // Back and Forward share the same X-button flags; only the data value tells them apart.
      case MouseButtonKind::Back: return click(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, XBUTTON1);
      case MouseButtonKind::Forward: return click(down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP, XBUTTON2);
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return std::unexpected(std::string("botón de ratón desconocido"));
  }

  // Positive steps scroll down, towards the user, or right: Windows counts down as negative delta.
  std::expected<void, std::string> scroll(WheelAxis axis, std::int32_t steps) override {
    // Two steps down give -120 * 2 = -240. The cast to DWORD below keeps the bits, and Windows
    // reads them back as signed.
    const LONG delta = axis == WheelAxis::Vertical ? -kWheelStep * steps : kWheelStep * steps;
    return send({mouse_input(axis == WheelAxis::Vertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL,
                             static_cast<DWORD>(delta))},
                "SendInput no ha enviado la rueda del ratón");
  }

  // Each UTF-16 unit as a Unicode keystroke; the receiving program gets the characters themselves.
  std::expected<void, std::string> type_text(std::string_view utf8) override {
    const auto wide = to_wide(utf8);
    if (!wide) {
      return std::unexpected(std::string("el texto no se puede convertir a UTF-16"));
    }
    std::vector<INPUT> inputs;
    // Each unit needs a press and a release. A character outside the basic plane, such as an
    // emoji, takes two units and so four events.
    inputs.reserve(wide->size() * 2);
    for (wchar_t unit : *wide) {
      inputs.push_back(keyboard_input(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE));
      inputs.push_back(keyboard_input(0, static_cast<WORD>(unit), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return send(std::move(inputs), "SendInput no ha enviado el texto");
  }

 private:
  static std::expected<void, std::string> click(DWORD flags, DWORD data) {
    return send({mouse_input(flags, data)}, "SendInput no ha enviado el botón del ratón");
  }
};

}  // namespace

InputSinkFactory make_send_input_factory() {
  return []() -> std::expected<std::unique_ptr<InputSink>, std::string> { return std::make_unique<SendInputSink>(); };
}

}  // namespace tervalo::platform::win32
