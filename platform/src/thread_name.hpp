#pragma once

namespace tervalo::platform {

// Names the calling thread as debuggers and system tools show it.
void name_current_thread(const char* name);

}  // namespace tervalo::platform
