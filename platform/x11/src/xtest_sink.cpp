#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <thread>
#include <vector>

#include "tervalo/platform/x11/x11_platform.hpp"
#include "scratch_keys.hpp"
#include "utf8.hpp"
#include "xcb_connection.hpp"

namespace tervalo::platform::x11 {
namespace {

constexpr xcb_keysym_t kNoSymbol = 0;
constexpr xcb_keysym_t kReturn = 0xFF0D;
constexpr xcb_keysym_t kTab = 0xFF09;

// X uses buttons 4 to 7 for the wheel, so Back and Forward start at 8. A value outside the
// enumeration counts as the left button.
std::uint8_t x_button(proto::MouseButtonKind b) {
  switch (b) {
    case proto::MouseButtonKind::Left: return 1;
    case proto::MouseButtonKind::Middle: return 2;
    case proto::MouseButtonKind::Right: return 3;
    case proto::MouseButtonKind::Back: return 8;
    case proto::MouseButtonKind::Forward: return 9;
  }
  return 1;
}

// The keysym that types one character, or none for control characters without a key.
std::optional<xcb_keysym_t> keysym_for(char32_t cp) {
  // Return and Tab come first because the control range rejected below would include them.
  if (cp == U'\n' || cp == U'\r') return kReturn;
  if (cp == U'\t') return kTab;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return std::nullopt;
  if (cp < 0x100) return static_cast<xcb_keysym_t>(cp);  // Latin-1 keysyms are the code points
  // Other characters use the Unicode keysym range: the euro sign, U+20AC, becomes 0x010020AC.
  return static_cast<xcb_keysym_t>(0x01000000 | cp);
}

// The server's whole key map: the symbols of each keycode from `first` to `last`.
struct KeyMap {
  int first = 0;
  int last = -1;
  XcbReply<xcb_get_keyboard_mapping_reply_t> reply;

  std::span<const xcb_keysym_t> of(xcb_keycode_t code) const {
    const int per = reply->keysyms_per_keycode;
    const int at = (code - first) * per;
    if (code < first || code > last || at + per > xcb_get_keyboard_mapping_keysyms_length(reply.get())) {
      return {};
    }
    return {xcb_get_keyboard_mapping_keysyms(reply.get()) + at, static_cast<std::size_t>(per)};
  }

  bool holds_nothing(xcb_keycode_t code) const {
    const auto syms = of(code);
    return std::all_of(syms.begin(), syms.end(), [](xcb_keysym_t s) { return s == kNoSymbol; });
  }
};

std::expected<KeyMap, std::string> read_key_map(const XcbConnection& c) {
  const auto* setup = xcb_get_setup(c.get());
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto reply = await_reply<xcb_get_keyboard_mapping_reply_t>(
      c, xcb_get_keyboard_mapping(c.get(), setup->min_keycode, count), xcb_get_keyboard_mapping_reply,
      "GetKeyboardMapping");
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  return KeyMap{setup->min_keycode, setup->max_keycode, std::move(*reply)};
}

class XTestSink final : public InputSink {
 public:
  XTestSink(XcbConnection c, const std::vector<xcb_keycode_t>& spare, X11Options options)
      : c_(std::move(c)), keys_(spare), options_(std::move(options)) {}

  std::expected<void, std::string> move_pointer(std::int32_t x, std::int32_t y) override {
    // XTest takes 16-bit coordinates. Clamping turns 40000 into 32767, where a plain cast would
    // wrap to -25536.
    const auto cx = static_cast<std::int16_t>(std::clamp<std::int32_t>(x, INT16_MIN, INT16_MAX));
    const auto cy = static_cast<std::int16_t>(std::clamp<std::int32_t>(y, INT16_MIN, INT16_MAX));
    // Detail 0 makes the motion absolute, relative to the root window.
    return c_.check(xcb_test_fake_input_checked(c_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, c_.root(), cx, cy, 0),
                    "XTest");
  }

  std::expected<void, std::string> button(proto::MouseButtonKind b, bool down) override {
    return fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button(b));
  }

  std::expected<void, std::string> scroll(WheelAxis axis, std::int32_t steps) override {
    const bool forward = steps > 0;
    // The wheel is a set of buttons, and each step is a press and a release: -3 on the vertical
    // axis clicks button 4 three times.
    const std::uint8_t b = axis == WheelAxis::Vertical ? (forward ? 5 : 4) : (forward ? 7 : 6);
    std::vector<xcb_void_cookie_t> sent;
    for (std::int32_t i = 0; i < std::abs(steps); ++i) {
      sent.push_back(send(XCB_BUTTON_PRESS, b));
      sent.push_back(send(XCB_BUTTON_RELEASE, b));
    }
    // Checked only after everything is sent, so a long scroll does not wait for the server at each
    // event. Zero steps send nothing and succeed.
    return check_all(sent);
  }

  std::expected<void, std::string> key(const KeyMapping& key, bool down) override {
    // X keycodes on Linux are the kernel's codes plus 8, so the A key, 30, becomes 38. A missing
    // code would give 8, which can lie within the server's range, so its presence is tested
    // separately.
    const unsigned keycode = key.linux_code.value_or(0) + 8U;
    const auto* setup = xcb_get_setup(c_.get());
    if (!key.linux_code || keycode < setup->min_keycode || keycode > setup->max_keycode) {
      return std::unexpected(std::string("la tecla no existe en el teclado del servidor X"));
    }
    return fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(keycode));
  }

  bool lost() const override { return c_.broken(); }

  // Each character goes through a spare keycode mapped to its symbol. A mapping is left in place for
  // the next time the character is typed, and a keycode is remapped no sooner than `text_settle`
  // after its last keystroke, so slow clients read the keystroke under the symbol it was sent with.
  std::expected<void, std::string> type_text(std::string_view utf8) override {
    review_key_map();
    if (keys_.empty()) {
      return std::unexpected(std::string("no queda ninguna tecla libre para escribir texto"));
    }
    Strokes strokes;
    for (char32_t cp : decode_utf8(utf8)) {
      const auto sym = keysym_for(cp);
      if (!sym) {
        continue;
      }
      auto& key = keys_.take(*sym);
      if (key.sym != *sym) {
        if (auto r = flush(strokes); !r) {
          return r;
        }
        std::this_thread::sleep_until(key.last_stroke + options_.text_settle);
        strokes.sent.push_back(map_key(key.code, *sym));
        key.sym = *sym;
      }
      strokes.sent.push_back(send(XCB_KEY_PRESS, key.code));
      strokes.sent.push_back(send(XCB_KEY_RELEASE, key.code));
      strokes.codes.push_back(key.code);
    }
    return flush(strokes);
  }

  void clear_text_keys() override {
    review_key_map();
    std::vector<xcb_void_cookie_t> sent;
    keys_.review([&](ScratchKeys::Key& key) {
      if (key.sym != kNoSymbol) {
        std::this_thread::sleep_until(key.last_stroke + options_.text_settle);
        sent.push_back(map_key(key.code, kNoSymbol));
        key.sym = kNoSymbol;
      }
      return true;
    });
    (void)check_all(sent);
  }

 private:
  // Sends without waiting; the caller must pass the cookie to check or check_all to learn the
  // outcome.
  xcb_void_cookie_t send(std::uint8_t type, std::uint8_t detail) {
    return xcb_test_fake_input_checked(c_.get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  std::expected<void, std::string> fake(std::uint8_t type, std::uint8_t detail) {
    return c_.check(send(type, detail), "XTest");
  }

  // Goes through every cookie even after a failure, so no answer is left uncollected, and keeps
  // the first error.
  std::expected<void, std::string> check_all(const std::vector<xcb_void_cookie_t>& sent) {
    std::expected<void, std::string> result;
    for (auto cookie : sent) {
      if (auto r = c_.check(cookie, "XTest"); !r && result) {
        result = std::move(r);
      }
    }
    return result;
  }

  xcb_void_cookie_t map_key(xcb_keycode_t code, xcb_keysym_t sym) {
    const xcb_keysym_t pair[2] = {sym, sym};  // same symbol with and without Shift
    return xcb_change_keyboard_mapping_checked(c_.get(), 1, code, 2, pair);
  }

  // Requests sent since the last flush, and the keycodes they struck.
  struct Strokes {
    std::vector<xcb_void_cookie_t> sent;
    std::vector<xcb_keycode_t> codes;
  };

  // Waits until the server has taken every request, which dates the keystrokes.
  std::expected<void, std::string> flush(Strokes& strokes) {
    auto r = check_all(strokes.sent);
    keys_.stroked(strokes.codes, ScratchKeys::Clock::now());
    strokes = {};
    return r;
  }

  // Another program may have changed the key map since: a key it gave a symbol is no longer spare,
  // and a key it cleared holds nothing.
  void review_key_map() {
    bool changed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_.get())) {
      changed |= (ev->response_type & 0x7F) == XCB_MAPPING_NOTIFY &&
                 reinterpret_cast<const xcb_mapping_notify_event_t*>(ev)->request == XCB_MAPPING_KEYBOARD;
      std::free(ev);
    }
    if (!changed) {
      return;
    }
    auto map = read_key_map(c_);
    if (!map) {
      return;
    }
    keys_.review([&](ScratchKeys::Key& key) {
      if (map->holds_nothing(key.code)) {
        key.sym = kNoSymbol;
        return true;
      }
      return key.sym != kNoSymbol && map->of(key.code).front() == key.sym;
    });
  }

  XcbConnection c_;
  ScratchKeys keys_;
  X11Options options_;
};

// Keycodes the server's map leaves without any symbol, highest first (least likely to be a real key).
std::vector<xcb_keycode_t> spare_keycodes(const KeyMap& map) {
  std::vector<xcb_keycode_t> spare;
  constexpr std::size_t kMaxSpare = 8;
  for (int code = map.last; code >= map.first && spare.size() < kMaxSpare; --code) {
    const auto keycode = static_cast<xcb_keycode_t>(code);
    if (!map.of(keycode).empty() && map.holds_nothing(keycode)) {
      spare.push_back(keycode);
    }
  }
  return spare;
}

}  // namespace

InputSinkFactory make_xtest_factory(X11Options options) {
  return [options]() -> std::expected<std::unique_ptr<InputSink>, std::string> {
    auto c = XcbConnection::open(options.display);
    if (!c) {
      return std::unexpected(std::move(c.error()));
    }
    const auto* ext = xcb_get_extension_data(c->get(), &xcb_test_id);
    if (ext == nullptr || ext->present == 0) {
      return std::unexpected(std::string("el servidor X no tiene la extensión XTest"));
    }
    auto map = read_key_map(*c);
    if (!map) {
      return std::unexpected(std::move(map.error()));
    }
    return std::make_unique<XTestSink>(std::move(*c), spare_keycodes(*map), options);
  };
}

}  // namespace tervalo::platform::x11
