#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tervalo::platform {

// The bytes of one frame, contiguous and owned by it. Usually on the heap; a display backend may
// instead lend memory it shares with its display server, so that a capture lands in the frame
// without a copy. A copy always goes to the heap, so lent memory belongs to one buffer only.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Frames are built from plain bytes.
  PixelBuffer(std::vector<std::uint8_t> bytes) : heap_(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)
  PixelBuffer(std::size_t count, std::uint8_t value) : heap_(count, value) {}
  // `size` of the `capacity` bytes at `bytes`, which stay valid while `lender` lives.
  PixelBuffer(std::shared_ptr<void> lender, std::uint8_t* bytes, std::size_t capacity, std::size_t size);

  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer() = default;

  std::uint8_t* data() { return lender_ ? lent_ : heap_.data(); }
  const std::uint8_t* data() const { return lender_ ? lent_ : heap_.data(); }
  std::size_t size() const { return lender_ ? lent_size_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  std::uint8_t& operator[](std::size_t i) { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  std::uint8_t* begin() { return data(); }
  std::uint8_t* end() { return data() + size(); }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }

  // Keeps the bytes that remain; lent memory too small for `count` is given back for the heap.
  void resize(std::size_t count);
  // `count` copies of `value`, on the heap.
  void assign(std::size_t count, std::uint8_t value);
  void assign(const std::uint8_t* first, const std::uint8_t* last);

  // Who lent the memory, or null for the heap: lets a backend recognise its own.
  const void* lender() const { return lender_.get(); }

  bool operator==(const PixelBuffer& other) const;

 private:
  void to_heap(std::size_t count);

  std::vector<std::uint8_t> heap_;
  std::shared_ptr<void> lender_;
  std::uint8_t* lent_ = nullptr;
  std::size_t lent_capacity_ = 0;
  std::size_t lent_size_ = 0;
};

}  // namespace tervalo::platform
