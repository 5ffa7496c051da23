#pragma once
// The callback thread and the one gate through which every producer posts to
// it. The gate owns the thread: once stop has closed it, a post deletes its
// payload instead of reaching a thread that is gone, so a late report from
// the network monitor or the media engine is harmless.

#include "CallbackMsgId.h"
#include "orvn_rtc/location.h"
#include "orvn_rtc/messagedata.h"
#include "orvn_rtc/messagehandler.h"
#include "orvn_rtc/thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace Orvane {

class CallbackThread {
public:
    CallbackThread() = default;
    // Stops a thread that still runs.
    ~CallbackThread();
    CallbackThread(const CallbackThread&) = delete;
    CallbackThread& operator=(const CallbackThread&) = delete;

    // Starts a thread ("orvn-callback") whose messages go to dispatcher,
    // which must outlive stop(). False when one already runs or the
    // operating system gives no thread.
    bool start(orvn_rtc::MessageHandler& dispatcher);

    // Any thread; never waits for the callback thread. Takes the payload
    // over; through a closed gate it is deleted and false is returned.
    bool postData(const orvn_rtc::Location& from, CallbackMsgId id, std::unique_ptr<orvn_rtc::MessageData> data);

    // Posts a payload holding a copy of value.
    template <class Value>
    bool post(const orvn_rtc::Location& from, CallbackMsgId id, Value&& value)
    {
        using Data = orvn_rtc::TypedMessageData<std::decay_t<Value>>;
        return postData(from, id, std::make_unique<Data>(std::forward<Value>(value)));
    }

    // Closes the gate, lets the thread take what is already queued and joins
    // it. The caller must hold no lock that the dispatcher may wait for (the
    // module mutex). On the callback thread itself (a host calling exit()
    // from a callback) the thread is told to quit but not joined.
    void stop() noexcept;

    // Whether the gate is open (a thread runs and takes posts).
    bool running() const noexcept;

    // Whether the caller is the callback thread; Module_UnInitialize must not
    // run there, since it would join the thread that runs it.
    bool isCurrent() const noexcept;

private:
    mutable std::mutex gate; // never held while waiting for anything
    std::unique_ptr<orvn_rtc::Thread> thread;
    orvn_rtc::MessageHandler* dispatcher = nullptr;
    // Kernel id of the running callback thread, 0 when none; kept until the
    // thread is joined so that it still knows itself while stop waits.
    std::atomic<uint32_t> threadId{0};
};

} // namespace Orvane
