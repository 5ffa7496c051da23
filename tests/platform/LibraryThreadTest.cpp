/*
 * Checks what prepareLibraryThread() does to the thread that calls it: name, signal mask and
 * alternate signal stack. Each test calls it on a short-lived std::thread, so the test runner's
 * thread keeps its own settings, and copies the state out with inspect().
 */
#include "platform/LibraryThread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace Orvane;

namespace {

struct ThreadView {
    char name[16] = {};
    bool pipeBlocked = false;
    stack_t altStack{};
};

// Must run on the thread under test, as name, mask and signal stack belong to the caller; the null
// new values make the calls read only.
ThreadView inspect()
{
    ThreadView view;
    ::pthread_getname_np(::pthread_self(), view.name, sizeof(view.name));
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    view.pipeBlocked = sigismember(&mask, SIGPIPE) == 1;
    ::sigaltstack(nullptr, &view.altStack);
    return view;
}

TEST(LibraryThreadTest, NamesTheThreadBlocksSigpipeAndGivesItASignalStack)
{
    ThreadView before, view;
    std::thread([&] {
        before = inspect();
        prepareLibraryThread("orvn-a-rather-long-name");
        view = inspect();
    }).join();
    EXPECT_STREQ(view.name, "orvn-a-rather-l");
    EXPECT_TRUE(view.pipeBlocked);
    EXPECT_FALSE(view.altStack.ss_flags & SS_DISABLE);
    // A sanitizer runtime gives every thread a stack of its own, which is kept.
    EXPECT_EQ(view.altStack.ss_size,
              (before.altStack.ss_flags & SS_DISABLE) ? kLibraryThreadSignalStackSize : before.altStack.ss_size);
}

TEST(LibraryThreadTest, KeepsASignalStackTheThreadAlreadyHas)
{
    std::vector<char> own(128 * 1024);
    ThreadView view;
    std::thread([&] {
        stack_t ss{};
        ss.ss_sp = own.data();
        ss.ss_size = own.size();
        ::sigaltstack(&ss, nullptr);
        prepareLibraryThread("orvn-b");
        view = inspect();
        // Gives the buffer back before the thread ends, so it is no longer registered when own is
        // freed.
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
    }).join();
    EXPECT_EQ(view.altStack.ss_sp, own.data());
    EXPECT_EQ(view.altStack.ss_size, own.size());
}

} // namespace
