#include "scratch_keys.hpp"

#include <algorithm>

namespace tervalo::platform::x11 {

ScratchKeys::ScratchKeys(const std::vector<xcb_keycode_t>& codes) {
  for (auto code : codes) keys_.push_back(Key{.code = code});
}

ScratchKeys::Key& ScratchKeys::take(xcb_keysym_t sym) {
  auto found = std::find_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.sym == sym; });
  if (found == keys_.end()) found = keys_.begin();
  std::rotate(found, found + 1, keys_.end());
  return keys_.back();
}

void ScratchKeys::stroked(const std::vector<xcb_keycode_t>& codes, Clock::time_point at) {
  for (auto& key : keys_) {
    if (std::find(codes.begin(), codes.end(), key.code) != codes.end()) key.last_stroke = at;
  }
}

void ScratchKeys::review(const std::function<bool(Key&)>& keep) {
  std::erase_if(keys_, [&](Key& k) { return !keep(k); });
}

}  // namespace tervalo::platform::x11
