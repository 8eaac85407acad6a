#include "tervalo/core/dir_listing_reply.hpp"

#include "tervalo/proto/messages.hpp"
#include "tervalo/proto/secure_channel.hpp"

namespace tervalo::core {

proto::session::DirListing fit_dir_listing(proto::session::DirListing listing) {
  if (proto::encode_session_msg(proto::SessionMsg(listing)).size() <= proto::MAX_SEALED_PLAINTEXT) return listing;
  return proto::session::DirListing{listing.req, std::move(listing.path), {}, std::string(kListingTooLargeText)};
}

}  // namespace tervalo::core
