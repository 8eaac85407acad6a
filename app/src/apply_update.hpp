#pragma once

#include "tervalo/app/app.hpp"

namespace tervalo::app {

// Starts the pending installer and ends the program, but only while no host session and no viewer
// window exists; until then the update waits for the next call. The file is checked against its
// download once more before it starts: a file that has gone is forgotten, one that fails the check
// is refused and forgotten, one the system will not start stays pending. Runs on the host event
// pump's task, so calls never overlap.
void apply_pending_update(App& app);

}  // namespace tervalo::app
