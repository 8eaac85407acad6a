#pragma once

// For the child side of fork(), before exec: only async-signal-safe calls.

#include <sys/types.h>

namespace tervalo::testing {

// The child gets SIGTERM when the test process ends, even by an abort or a crash, so that no
// server outlives the test. The kernel sends it when the thread that forked ends, so fork on a
// thread that lives as long as the child. `parent` is getpid() taken before the fork: a parent
// gone before the signal was set ends the child at once.
void end_with_parent(pid_t parent);

// Standard input, output and error on /dev/null: a server must not hold the test's output open.
void leave_standard_streams();

}  // namespace tervalo::testing
