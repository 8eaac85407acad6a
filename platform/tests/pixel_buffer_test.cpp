#include "tervalo/platform/pixel_buffer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tervalo::platform {
namespace {

// Memory lent by someone else, the way a display backend lends memory shared with its server.
struct Lent {
  std::shared_ptr<std::vector<std::uint8_t>> block = std::make_shared<std::vector<std::uint8_t>>(8, 7);
  PixelBuffer buffer() const { return PixelBuffer(block, block->data(), block->size(), 4); }
};

TEST(PixelBuffer, LentMemoryIsUsedInPlaceAndLeftForTheHeapWhenItCannotServe) {
  Lent lent;
  PixelBuffer b = lent.buffer();
  EXPECT_EQ(b.data(), lent.block->data());
  EXPECT_EQ(b.size(), 4U);
  b.resize(8);  // within what was lent
  EXPECT_EQ(b.data(), lent.block->data());
  b[0] = 1;
  b.resize(9);  // beyond it: the bytes move to the heap
  EXPECT_NE(b.data(), lent.block->data());
  EXPECT_EQ(b, PixelBuffer(std::vector<std::uint8_t>{1, 7, 7, 7, 7, 7, 7, 7, 0}));
  EXPECT_EQ(b.lender(), nullptr);
  EXPECT_EQ(lent.block.use_count(), 1);  // given back
}

TEST(PixelBuffer, CopiesGoToTheHeapAndMovesTakeTheMemoryAlong) {
  Lent lent;
  PixelBuffer b = lent.buffer();
  const PixelBuffer copy = b;
  EXPECT_NE(copy.data(), b.data());
  EXPECT_EQ(copy, b);
  PixelBuffer assigned;
  assigned = b;
  EXPECT_NE(assigned.data(), b.data());
  const PixelBuffer moved = std::move(b);
  EXPECT_EQ(moved.data(), lent.block->data());
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(b.lender(), nullptr);
}

}  // namespace
}  // namespace tervalo::platform
