#pragma once

#include <string>
#include <string_view>

namespace tervalo::app {

// A peer's name as it may go into a window title or a stored name: without C0/C1 controls, DEL,
// the bidirectional marks, embeddings and isolates, and the invisible characters (zero-width
// spaces and joiners, soft hyphens, fillers, tags); bytes that are not UTF-8 are left out too.
// The same rule as the pages' plainName.
std::string plain_name(std::string_view text);

}  // namespace tervalo::app
