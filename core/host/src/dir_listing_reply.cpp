#include "tervalo/core/dir_listing_reply.hpp"

#include "tervalo/proto/messages.hpp"
#include "tervalo/proto/secure_channel.hpp"

namespace tervalo::core {

proto::session::DirListing fit_dir_listing(proto::session::DirListing listing) {
  // Measured as the message it becomes, without copying or encoding it.
  proto::SessionMsg msg(std::move(listing));
  auto& fitted = std::get<proto::session::DirListing>(msg);
  if (proto::encoded_session_msg_len(msg) <= proto::MAX_SEALED_PLAINTEXT) return std::move(fitted);
  return proto::session::DirListing{fitted.req, std::move(fitted.path), {}, std::string(kListingTooLargeText)};
}

}  // namespace tervalo::core
