/*
 * Injects pointer, button, wheel and key input through XTest on a connection that each sink owns.
 * The factory opens that connection, confirms the extension and collects unused keycodes before it
 * builds the sink. Text does not depend on the keyboard layout: type_text groups the characters
 * into batches, and type_batch maps each batch onto unused keycodes, types it and clears the
 * mapping. Requests are sent in checked form, so a refusal by the server comes back as error text.
 */
#include <xcb/xtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tervalo/platform/x11/x11_platform.hpp"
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

class XTestSink final : public InputSink {
 public:
  XTestSink(XcbConnection c, std::vector<xcb_keycode_t> spare, X11Options options)
      : c_(std::move(c)), spare_(std::move(spare)), options_(std::move(options)) {}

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

  // Each character goes through a keycode that has no symbol of its own, mapped for the keystroke
  // and cleared again afterwards.
  std::expected<void, std::string> type_text(std::string_view utf8) override {
    // Also keeps the loop below finite: with at least one keycode, each batch takes at least one
    // symbol.
    if (spare_.empty()) {
      return std::unexpected(std::string("no queda ninguna tecla libre para escribir texto"));
    }
    std::vector<xcb_keysym_t> syms;
    for (char32_t cp : decode_utf8(utf8)) {
      if (auto sym = keysym_for(cp)) {
        syms.push_back(*sym);
      }
    }
    for (std::size_t at = 0; at < syms.size();) {
      // One batch maps distinct symbols onto distinct spare keycodes.
      std::vector<xcb_keysym_t> batch;
      std::vector<xcb_keycode_t> strokes;
      for (; at < syms.size(); ++at) {
        auto found = std::find(batch.begin(), batch.end(), syms[at]);
        if (found == batch.end()) {
          // When the keycodes run out, the symbol stays at `at` and opens the next batch. With two
          // keycodes, "abca" is typed as "ab" and then "ca"; repeated symbols share a keycode, so
          // "hello" needs four.
          if (batch.size() == spare_.size()) {
            break;
          }
          batch.push_back(syms[at]);
          found = batch.end() - 1;
        }
        strokes.push_back(spare_[static_cast<std::size_t>(found - batch.begin())]);
      }
      if (auto r = type_batch(batch, strokes); !r) {
        // Stops at the first failed batch; text from earlier batches has already been typed.
        return r;
      }
    }
    return {};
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

  // Maps batch[i] onto spare_[i], the same pairing type_text used to choose the strokes, so the
  // batch must not be longer than spare_.
  std::expected<void, std::string> type_batch(const std::vector<xcb_keysym_t>& batch,
                                              const std::vector<xcb_keycode_t>& strokes) {
    std::vector<xcb_void_cookie_t> sent;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      sent.push_back(map_key(spare_[i], batch[i]));
    }
    for (auto code : strokes) {
      sent.push_back(send(XCB_KEY_PRESS, code));
      sent.push_back(send(XCB_KEY_RELEASE, code));
    }
    auto typed = check_all(sent);
    // Programs look up a key's symbol when they handle the event, which may be after the server
    // has accepted it. Clearing the mapping without this pause could make them see a key with no
    // symbol.
    std::this_thread::sleep_for(options_.text_settle);
    sent.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Done even when typing failed, so the keycodes are free for the next batch.
      sent.push_back(map_key(spare_[i], kNoSymbol));
    }
    auto restored = check_all(sent);
    // An error from typing takes precedence over one from clearing.
    return typed ? restored : typed;
  }

  XcbConnection c_;
  std::vector<xcb_keycode_t> spare_;
  X11Options options_;
};

// Keycodes the server's map leaves without any symbol, highest first (least likely to be a real key).
std::expected<std::vector<xcb_keycode_t>, std::string> spare_keycodes(const XcbConnection& c) {
  const auto* setup = xcb_get_setup(c.get());
  const std::uint8_t first = setup->min_keycode;
  // X keycodes run from 8 to 255, so the count is at most 248 and fits in a byte.
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  auto reply = await_reply<xcb_get_keyboard_mapping_reply_t>(c, xcb_get_keyboard_mapping(c.get(), first, count),
                                                             xcb_get_keyboard_mapping_reply, "GetKeyboardMapping");
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  const int per = (*reply)->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply->get());
  const int total = xcb_get_keyboard_mapping_keysyms_length(reply->get());
  std::vector<xcb_keycode_t> spare;
  constexpr std::size_t kMaxSpare = 8;
  for (int k = count - 1; k >= 0 && spare.size() < kMaxSpare; --k) {
    // Skips keycodes whose row would reach past the symbols actually received.
    if ((k + 1) * per > total) {
      continue;
    }
    // Row k holds the `per` symbols of keycode first + k; one symbol at any level rules the
    // keycode out.
    if (std::all_of(syms + k * per, syms + (k + 1) * per, [](xcb_keysym_t s) { return s == kNoSymbol; })) {
      spare.push_back(static_cast<xcb_keycode_t>(first + k));
    }
  }
  return spare;
}

}  // namespace

// Nothing is opened here. The returned function keeps its own copy of the options, and each call
// builds an independent sink with a new connection.
InputSinkFactory make_xtest_factory(X11Options options) {
  return [options]() -> std::expected<std::unique_ptr<InputSink>, std::string> {
    auto c = XcbConnection::open(options.display);
    if (!c) {
      return std::unexpected(std::move(c.error()));
    }
    const auto* ext = xcb_get_extension_data(c->get(), &xcb_test_id);
    // Tested before any XTest request, because xcb shuts down a connection on which an absent
    // extension is used.
    if (ext == nullptr || ext->present == 0) {
      return std::unexpected(std::string("el servidor X no tiene la extensión XTest"));
    }
    // An empty list is not a failure here: pointer and keys still work, and only type_text
    // refuses.
    auto spare = spare_keycodes(*c);
    if (!spare) {
      return std::unexpected(std::move(spare.error()));
    }
    return std::make_unique<XTestSink>(std::move(*c), std::move(*spare), options);
  };
}

}  // namespace tervalo::platform::x11
