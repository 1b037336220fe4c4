/*
 * Runs the job on a new thread made with the requested stack size and blocks until it returns;
 * Trampoline turns the thread's argument back into the std::function and calls it.
 */
#include "maps/DeepStack.h"

#include <pthread.h>

namespace Maps {
namespace {

void* Trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}

} // namespace

bool RunWithStack(std::size_t stackBytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                   pthread_create(&thread, &attr, Trampoline,
                                  const_cast<std::function<void()>*>(&job)) == 0;
    pthread_attr_destroy(&attr);
    // Joining before returning keeps the job alive while the thread uses it.
    if (started)
        pthread_join(thread, nullptr);
    return started;
}

} // namespace Maps
