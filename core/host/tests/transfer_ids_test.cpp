/*
 * Checks the numbering of host transfers and the replacement of oversized directory listings.
 */
#include <set>

#include <gtest/gtest.h>

#include "tervalo/core/dir_listing_reply.hpp"
#include "tervalo/core/host_shared.hpp"

namespace tervalo::core {
namespace {

TEST(HostTransferIds, OddAndTwoApartForTheWholeProcess) {
  // The counter is shared by the process, so the test relies on distances from the first value,
  // not on fixed numbers.
  const std::uint32_t first = next_host_transfer_id();
  EXPECT_EQ(first % 2, 1U);
  EXPECT_EQ(next_host_transfer_id(), first + 2);
  EXPECT_EQ(next_host_transfer_id(), first + 4);
}

TEST(DirListingReply, ListingTooLargeForOneFrameBecomesAnError) {
  proto::session::DirListing small{3, "/tmp", {proto::DirEntry{"a", false, 1, 5}}, std::nullopt};
  EXPECT_EQ(fit_dir_listing(small), small);

  proto::session::DirListing huge{4, "/grande", {}, std::nullopt};
  // The names alone come to 70000 * 250 = 17.5 million bytes.
  huge.entries.assign(70000, proto::DirEntry{std::string(250, 'n'), false, 1, 0});
  const auto fitted = fit_dir_listing(huge);
  EXPECT_EQ(fitted.req, 4U);
  EXPECT_EQ(fitted.path, "/grande");
  EXPECT_TRUE(fitted.entries.empty());
  EXPECT_EQ(fitted.error, kListingTooLargeText);
}

}  // namespace
}  // namespace tervalo::core
