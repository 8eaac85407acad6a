#pragma once

#include "tervalo/proto/session_msg.hpp"

namespace tervalo::core {

inline constexpr const char* kListingTooLargeText = "la carpeta tiene demasiadas entradas para mostrarla";

// A folder listing answer that fits one sealed frame: a listing too large for it becomes an
// answer with no entries and an error, so one huge folder does not end the session.
proto::session::DirListing fit_dir_listing(proto::session::DirListing listing);

}  // namespace tervalo::core
