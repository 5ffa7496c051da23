/*
 * Sets the calling thread's name, signal mask and alternate signal stack. A thread-local object
 * owns the stack's memory; its destructor turns the stack off before the memory is freed at thread
 * end.
 */
#include "platform/LibraryThread.h"

#include <csignal>
#include <cstring>
#include <memory>
#include <pthread.h>

namespace Orvane {

namespace {
class AltSignalStack {
public:
    void install()
    {
        stack_t current{};
        // This also covers a second call on the same thread: the stack installed earlier is found
        // and its memory stays in place.
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
            return; // someone already gave this thread one; never replace it
        memory_ = std::make_unique<char[]>(kLibraryThreadSignalStackSize);
        stack_t ss{};
        ss.ss_sp = memory_.get();
        ss.ss_size = kLibraryThreadSignalStackSize;
        // An empty memory_ tells the destructor that there is no stack of ours to turn off.
        if (::sigaltstack(&ss, nullptr) != 0)
            memory_.reset();
    }

    ~AltSignalStack()
    {
        if (!memory_)
            return;
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
    }

private:
    std::unique_ptr<char[]> memory_;
};

thread_local AltSignalStack tlsSignalStack;
} // namespace

void prepareLibraryThread(const char* name)
{
    char shortName[16];
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    shortName[sizeof(shortName) - 1] = '\0';
    ::pthread_setname_np(::pthread_self(), shortName);

    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    tlsSignalStack.install();
}

} // namespace Orvane
