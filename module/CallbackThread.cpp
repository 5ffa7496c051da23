#include "CallbackThread.h"

#include "CallGuard.h"

#include <unistd.h>

namespace Orvane {

CallbackThread::~CallbackThread()
{
    stop();
}

bool CallbackThread::start(orvn_rtc::MessageHandler& handler)
{
    if (running())
        return false;
    auto started = std::make_unique<orvn_rtc::Thread>();
    started->setName("orvn-callback");
    // Started outside the gate: start waits for the new thread.
    if (!started->start())
        return false;
    std::lock_guard<std::mutex> lock(gate);
    if (thread)
        return false; // another start won; ours is joined on the way out
    threadId = started->threadId();
    dispatcher = &handler;
    thread = std::move(started);
    return true;
}

bool CallbackThread::postData(const orvn_rtc::Location& from, CallbackMsgId id, std::unique_ptr<orvn_rtc::MessageData> data)
{
    std::lock_guard<std::mutex> lock(gate);
    if (!thread)
        return false;
    // A queue that is quitting deletes the payload itself.
    thread->post(from, dispatcher, toWire(id), data.release(), false);
    return true;
}

void CallbackThread::stop() noexcept
{
    std::unique_ptr<orvn_rtc::Thread> closing;
    {
        std::lock_guard<std::mutex> lock(gate);
        closing = std::move(thread);
        dispatcher = nullptr;
    }
    if (!closing)
        return;
    guardedVoid("CallbackThread::stop", [&] {
        closing->quit();
        if (closing->isCurrent()) {
            // A thread cannot join itself, and its object must not be
            // destroyed on it: the process is ending (exit() in a callback),
            // so the object is left behind and the thread ends on its own.
            (void)closing.release();
            return;
        }
        closing.reset(); // joins after the queued messages are taken
        threadId = 0;
    });
}

bool CallbackThread::running() const noexcept
{
    std::lock_guard<std::mutex> lock(gate);
    return thread != nullptr;
}

bool CallbackThread::isCurrent() const noexcept
{
    const uint32_t id = threadId.load();
    return id != 0 && id == static_cast<uint32_t>(gettid());
}

} // namespace Orvane
