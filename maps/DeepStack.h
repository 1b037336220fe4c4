#pragma once
// Runs a job on a helper thread with a stack of the given size and waits for it. The
// XML parser recurses once per nesting level (and so does its document's release),
// so a hostile map could exhaust an ordinary thread's stack.
#include <cstddef>
#include <functional>

namespace Maps {

// False when the thread cannot be started; the job has then not run.
bool RunWithStack(std::size_t stackBytes, const std::function<void()>& job);

} // namespace Maps
