/*
 * Holds bytes either in its own heap_ or in memory lent by another owner, which lender_ keeps
 * alive; the methods test lender_ to know which is in use. Resizing within the lent capacity stays
 * in place, while growing past it or assigning ends the loan and goes to the heap. Copies own
 * their bytes, and moves carry the loan along.
 */
#include "tervalo/platform/pixel_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tervalo::platform {

// The size is cut to the capacity: 100 bytes asked of a 64-byte loan gives 64.
PixelBuffer::PixelBuffer(std::shared_ptr<void> lender, std::uint8_t* bytes, std::size_t capacity, std::size_t size)
    : lender_(std::move(lender)), lent_(bytes), lent_capacity_(capacity), lent_size_(std::min(size, capacity)) {}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : heap_(other.begin(), other.end()) {}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : heap_(std::move(other.heap_)),
      lender_(std::move(other.lender_)),
      lent_(std::exchange(other.lent_, nullptr)),
      lent_capacity_(std::exchange(other.lent_capacity_, 0)),
      lent_size_(std::exchange(other.lent_size_, 0)) {
  other.heap_.clear();
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    heap_ = std::move(other.heap_);
    // Move assignment leaves the source vector valid but unspecified, so clearing it makes the
    // source surely empty.
    other.heap_.clear();
    lender_ = std::move(other.lender_);
    lent_ = std::exchange(other.lent_, nullptr);
    lent_capacity_ = std::exchange(other.lent_capacity_, 0);
    lent_size_ = std::exchange(other.lent_size_, 0);
  }
  return *this;
}

void PixelBuffer::resize(std::size_t count) {
  if (!lender_) {
    heap_.resize(count);
  } else if (count <= lent_capacity_) {
    lent_size_ = count;
  } else {
    to_heap(count);
  }
}

void PixelBuffer::assign(std::size_t count, std::uint8_t value) {
  // Ends a loan without copying its bytes, as the contents are replaced next.
  to_heap(0);
  heap_.assign(count, value);
}

void PixelBuffer::assign(const std::uint8_t* first, const std::uint8_t* last) {
  to_heap(0);
  heap_.assign(first, last);
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
  return size() == other.size() && (empty() || std::memcmp(data(), other.data(), size()) == 0);
}

void PixelBuffer::to_heap(std::size_t count) {
  if (lender_) {
    // The copy must come before the reset, which may free the lent bytes. With 10 bytes in use and
    // a count of 16, 10 are copied and the resize below adds six.
    heap_.assign(lent_, lent_ + std::min(count, lent_size_));
    lender_.reset();
    lent_ = nullptr;
    lent_capacity_ = lent_size_ = 0;
  }
  heap_.resize(count);
}

}  // namespace tervalo::platform
