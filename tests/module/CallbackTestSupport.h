/*
 * Turns what a dispatcher does into lists of text that a test can compare. message() wraps a value
 * in a typed record and dispatch() pushes it through onMessage; from there the C callbacks and
 * RecordingHandler format their arguments with call() and store them in the one Host object, while
 * FakeModule keeps notes of its own. Host outlives a single test, so a test resets it first, and
 * its take functions empty what they return. A hook runs test code inside a callback and has to be
 * cleared before the locals it captures go.
 */
#pragma once
// A host that writes down every callback it gets, as the same text for a C
// callback and for the event-handler operation, and a module side that
// writes down its bookkeeping.

#include "CallbackBookkeeping.h"
#include "CallbackMsgHandler.h"
#include "CallbackMsgId.h"
#include "IgnoringEventHandler.h"
#include "orvane.h"
#include "orvn_rtc/message.h"
#include "orvn_rtc/messagedata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace callback_test {

inline void put(std::ostream& out, bool v) { out << (v ? 1 : 0); }
// Streaming a null char pointer is undefined behaviour, so null gets a text of its own.
inline void put(std::ostream& out, const char* v) { out << (v ? v : "(null)"); }
// Unary plus turns a uint8_t into an int, so a state of 1 is written as "1" and not as the
// character with code 1. A std::string has no unary plus, which is why callers pass c_str().
template <class T>
void put(std::ostream& out, const T& v)
{
    out << +v;
}

// Writes the name and the arguments with commas between them: call("onCallHeld", 5, 3) gives
// "onCallHeld(5,3)". sep is empty for the first argument and a comma after it. Nothing is escaped,
// and empty texts leave their place empty, as in "onSipNotify(7,,)".
template <class... Args>
std::string call(const char* name, const Args&... args)
{
    std::ostringstream out;
    out << name << '(';
    const char* sep = "";
    ((out << sep, put(out, args), sep = ","), ...);
    (void)sep;
    out << ')';
    return out.str();
}

// What the host was told, in order. Callbacks run on the callback thread,
// the test reads on its own: everything goes through the mutex.
class Host {
public:
    // The C callbacks have no parameter for a context pointer, so they need one object they can
    // reach from anywhere.
    static Host& get()
    {
        static Host host;
        return host;
    }

    // Does not wait for a hook that is still running; clearHook() does.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        texts.clear();
        hook = nullptr;
    }

    void record(std::string text, std::vector<const char*> given = {})
    {
        std::function<void(const std::string&)> runHook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(text);
            texts.insert(texts.end(), given.begin(), given.end());
            runHook = hook;
            // Counted under the same lock that copies the hook. clearHook() therefore either
            // removes the hook before this call can take it, or sees the call in running and waits
            // for it.
            if (runHook)
                ++running;
        }
        // Sent before the hook runs, so waitForCalls() can return while the hook blocks.
        changed.notify_all();
        if (!runHook)
            return;
        // Lowers the count in a destructor, so a hook that throws does not leave clearHook()
        // waiting.
        struct Done {
            Host& host;
            ~Done()
            {
                {
                    std::lock_guard<std::mutex> lock(host.mutex);
                    --host.running;
                }
                host.changed.notify_all();
            }
        } done{*this};
        runHook(text); // outside the lock: it may block or throw
    }

    // Removes the hook and waits for a call of it in flight on another
    // thread: a test's hook captures locals that are about to go.
    void clearHook()
    {
        std::unique_lock<std::mutex> lock(mutex);
        hook = nullptr;
        // Has no time limit, and the wait gives up the lock so that the hook can finish. Calling
        // this from inside a hook would wait for itself.
        changed.wait(lock, [&] { return running == 0; });
    }

    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }

    // The text pointers the host was handed.
    std::vector<const char*> takeTexts()
    {
        // Addresses alone, not characters: without copies they point into a record that is deleted
        // after the callback, so they may be compared but not read.
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(texts, {});
    }

    // Counts the calls now in the list, so those already removed by takeCalls() or reset() do not
    // count. False means the time ran out.
    bool waitForCalls(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return calls.size() >= count; });
    }

    // Runs inside every callback after it is recorded.
    void setHook(std::function<void(const std::string&)> h)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = std::move(h);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<const char*> texts;
    std::function<void(const std::string&)> hook;
    int running = 0; // hook calls in flight
};

// Declared after the locals a hook captures: clears the hook before they go.
struct HookScope {
    HookScope() = default;
    HookScope(const HookScope&) = delete;
    HookScope& operator=(const HookScope&) = delete;
    // Waits for a running hook, so a hook that blocks must be let go before this scope ends.
    ~HookScope() { Host::get().clearHook(); }
};

// What the host was told, kept for a test fixture to wait on and read.
class HostTold {
protected:
    // Waits until the host has been told something that starts with prefix;
    // everything told so far stays in `told`.
    bool waitForPrefix(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // checked starts at 0, so something told during an earlier wait satisfies this one at
        // once. Within one wait it keeps entries from being compared twice.
        for (std::size_t checked = 0;;) {
            for (auto& call : Host::get().takeCalls())
                told.push_back(std::move(call));
            for (; checked < told.size(); ++checked)
                if (told[checked].rfind(prefix, 0) == 0)
                    return true;
            // Tested after the scan, so the list is looked at once even with a limit of zero.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The names of what the host was told of one call, in order.
    std::vector<std::string> namesFor(uint32_t callId) const
    {
        std::vector<std::string> names;
        const std::string id = "(" + std::to_string(callId);
        for (const auto& call : told) {
            const std::size_t open = call.find('(');
            // Compares the first argument whole: for call 5, "onCallHeld(5,3)" matches and
            // "onCallHeld(57,3)" does not, because the character after the digits must be a comma
            // or a bracket. Entries need a "(", or compare throws. The first argument counts
            // whatever it stands for, so "onPlayerState(5,2)" matches too.
            if (call.compare(open, id.size(), id) == 0 &&
                (call.size() == open + id.size() || call[open + id.size()] == ',' || call[open + id.size()] == ')'))
                names.push_back(call.substr(0, open));
        }
        return names;
    }
    std::string toldText() const
    {
        std::string text;
        for (const auto& call : told)
            text += call + "\n";
        return text;
    }
    static uint32_t callIdOf(const std::string& call)
    {
        // stoul stops at the first character that is not a digit, so "onCallIncoming(5,7,1" gives
        // 5. It throws when no number follows the bracket, as in "onDevicesAudioChanged()".
        return static_cast<uint32_t>(std::stoul(call.substr(call.find('(') + 1)));
    }

    std::vector<std::string> told;
};

// ---- The C callbacks --------------------------------------------------------

inline void cDevicesAudioChanged() { Host::get().record(call("onDevicesAudioChanged")); }
// The text is formatted while r is valid, and the pointer is kept beside it so that a test can
// check whose memory it is and release a copy.
inline void cAccountRegState(uint32_t a, int32_t s, const char* r)
{
    Host::get().record(call("onAccountRegState", a, s, r), {r});
}
inline void cSubscriptionState(uint32_t id, int32_t s, const char* t)
{
    Host::get().record(call("onSubscriptionState", id, s, t), {t});
}
inline void cNetworkState(const char* n, int32_t s) { Host::get().record(call("onNetworkState", n, s), {n}); }
inline void cPlayerState(uint32_t id, int32_t s) { Host::get().record(call("onPlayerState", id, s)); }
inline void cRingerState(bool started) { Host::get().record(call("onRingerState", started)); }
inline void cCallIncoming(uint32_t c, uint32_t a, bool v, const char* f, const char* t)
{
    Host::get().record(call("onCallIncoming", c, a, v, f, t), {f, t});
}
inline void cCallConnected(uint32_t c, const char* f, const char* t, bool v)
{
    Host::get().record(call("onCallConnected", c, f, t, v), {f, t});
}
inline void cCallTerminated(uint32_t c, uint32_t s) { Host::get().record(call("onCallTerminated", c, s)); }
inline void cCallProceeding(uint32_t c, const char* r) { Host::get().record(call("onCallProceeding", c, r), {r}); }
inline void cCallTransferred(uint32_t c, uint32_t s) { Host::get().record(call("onCallTransferred", c, s)); }
inline void cCallRedirected(uint32_t o, uint32_t r, const char* t)
{
    Host::get().record(call("onCallRedirected", o, r, t), {t});
}
inline void cCallDtmfReceived(uint32_t c, uint16_t t) { Host::get().record(call("onCallDtmfReceived", c, t)); }
inline void cCallSwitched(uint32_t c) { Host::get().record(call("onCallSwitched", c)); }
inline void cCallHeld(uint32_t c, int32_t s) { Host::get().record(call("onCallHeld", c, s)); }
inline void cCallVideoUpgraded(uint32_t c, bool v) { Host::get().record(call("onCallVideoUpgraded", c, v)); }
inline void cCallVideoUpgradeRequested(uint32_t c) { Host::get().record(call("onCallVideoUpgradeRequested", c)); }
inline void cMessageSentState(uint32_t m, bool ok, const char* r)
{
    Host::get().record(call("onMessageSentState", m, ok, r), {r});
}
inline void cMessageIncoming(uint32_t m, uint32_t a, const char* f, const char* b)
{
    // The pointers go in the order of the parameters; the test of uncopied texts compares them
    // with the record's by index.
    Host::get().record(call("onMessageIncoming", m, a, f, b), {f, b});
}
inline void cSipNotify(uint32_t a, const char* e, const char* b)
{
    Host::get().record(call("onSipNotify", a, e, b), {e, b});
}
inline void cVuMeterLevel(int32_t m, int32_t s) { Host::get().record(call("onVuMeterLevel", m, s)); }

// ---- The event-handler object -----------------------------------------------

class RecordingHandler : public Orvane::IOrvaneEventHandler {
public:
    // Each operation forwards to the C callback of the same event, so both routes give the same
    // text and one expected list serves both.
    void onDevicesAudioChanged() override { cDevicesAudioChanged(); }
    void onAccountRegState(uint32_t a, int32_t s, const char* r) override { cAccountRegState(a, s, r); }
    void onSubscriptionState(uint32_t id, int32_t s, const char* t) override { cSubscriptionState(id, s, t); }
    void onNetworkState(const char* n, int32_t s) override { cNetworkState(n, s); }
    void onPlayerState(uint32_t id, int32_t s) override { cPlayerState(id, s); }
    void onRingerState(bool started) override { cRingerState(started); }
    void onCallIncoming(uint32_t c, uint32_t a, bool v, const char* f, const char* t) override
    {
        cCallIncoming(c, a, v, f, t);
    }
    void onCallConnected(uint32_t c, const char* f, const char* t, bool v) override { cCallConnected(c, f, t, v); }
    void onCallTerminated(uint32_t c, uint32_t s) override { cCallTerminated(c, s); }
    void onCallProceeding(uint32_t c, const char* r) override { cCallProceeding(c, r); }
    void onCallTransferred(uint32_t c, uint32_t s) override { cCallTransferred(c, s); }
    void onCallRedirected(uint32_t o, uint32_t r, const char* t) override { cCallRedirected(o, r, t); }
    void onCallDtmfReceived(uint32_t c, uint16_t t) override { cCallDtmfReceived(c, t); }
    void onCallVideoUpgraded(uint32_t c, bool v) override { cCallVideoUpgraded(c, v); }
    void onCallVideoUpgradeRequested(uint32_t c) override { cCallVideoUpgradeRequested(c); }
    void onCallHeld(uint32_t c, int32_t s) override { cCallHeld(c, s); }
    void onCallSwitched(uint32_t c) override { cCallSwitched(c); }
    void onMessageSentState(uint32_t m, bool ok, const char* r) override { cMessageSentState(m, ok, r); }
    void onMessageIncoming(uint32_t m, uint32_t a, const char* f, const char* b) override
    {
        cMessageIncoming(m, a, f, b);
    }
    void onSipNotify(uint32_t a, const char* e, const char* b) override { cSipNotify(a, e, b); }
    void onVuMeterLevel(int32_t m, int32_t s) override { cVuMeterLevel(m, s); }
};

// Tells the host's record which handler was attached or detached.
class ExtendedHandler final : public IgnoringEventHandler<Orvane::IOrvaneEventHandlerAndroid> {
public:
    explicit ExtendedHandler(std::string name, bool throwOnAttach = false)
        : name(std::move(name))
        , throwOnAttach(throwOnAttach)
    {
    }
    void attach() override
    {
        // Recorded before the throw, so a failed attach shows as well.
        Host::get().record("attach " + name);
        if (throwOnAttach)
            throw std::runtime_error("attach failed");
    }
    void detach() override { Host::get().record("detach " + name); }
    void onCallDtmfReceived(uint32_t c, uint16_t t) override { Host::get().record(name + " " + call("dtmf", c, t)); }

private:
    std::string name;
    bool throwOnAttach;
};

// ---- The module side --------------------------------------------------------

class FakeModule final : public Orvane::CallbackBookkeeping {
public:
    std::atomic<bool> stopping{false};
    std::atomic<bool> tellHost{true}; // the answer of 40 and 42
    // Not guarded by a lock, unlike the flags above, so it may be changed only while no message is
    // being handled.
    std::function<void()> throwIn;    // run inside applyRegState

    bool isShuttingDown() const noexcept override { return stopping; }
    void applyRegState(uint32_t a, uint8_t s) override
    {
        // Runs ahead of the note, so a throw leaves none.
        if (throwIn)
            throwIn();
        note(call("applyRegState", a, s));
    }
    void onInternalNetworkState(const Orvane::NetMonitorData& r) override
    {
        note(call("module.onInternalNetworkState", r.name.c_str(), r.connected, r.ipv4Internet, r.ipv6Internet));
    }
    void applySubscriptionState(uint32_t id, uint8_t s) override { note(call("applySubscriptionState", id, s)); }
    bool onCallIncoming(uint32_t c, uint32_t a, std::string m) override
    {
        // The "module." in front tells this note from the host's onCallIncoming. It is written
        // whatever the answer is, so a test can see that the module was asked.
        note(call("module.onCallIncoming", c, a, m.c_str()));
        return tellHost;
    }
    void onCallConnected(uint32_t c, std::string m) override { note(call("module.onCallConnected", c, m.c_str())); }
    bool onCallTerminated(uint32_t c, bool d) override
    {
        note(call("module.onCallTerminated", c, d));
        return tellHost;
    }
    void onCallProceeding(uint32_t c, uint32_t s, std::string m) override
    {
        note(call("module.onCallProceeding", c, s, m.c_str()));
    }
    void applyTransferResult(uint32_t c, uint32_t s) override { note(call("applyTransferResult", c, s)); }
    void applyFirstRtpPacket(uint32_t c) override { note(call("applyFirstRtpPacket", c)); }
    void applyCallSwitched(uint32_t c) override { note(call("applyCallSwitched", c)); }
    void applyHoldState(uint32_t c, int32_t h) override { note(call("applyHoldState", c, h)); }
    void applyInviteTimeout(uint32_t c) override { note(call("applyInviteTimeout", c)); }
    void onCallRedirected(uint32_t o, uint32_t r, std::string m) override
    {
        note(call("module.onCallRedirected", o, r, m.c_str()));
    }
    void applyVideoUpgraded(uint32_t c) override { note(call("applyVideoUpgraded", c)); }
    void applyTransportPort(uint32_t t, uint32_t p) override { note(call("applyTransportPort", t, p)); }

    // Separate from Host's list, so the order between a note and a host call is not recorded.
    std::vector<std::string> takeNotes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(notes, {});
    }

private:
    void note(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(std::move(text));
    }

    std::mutex mutex;
    std::vector<std::string> notes;
};

// ---- Messages ---------------------------------------------------------------

template <class T>
orvn_rtc::Message message(Orvane::CallbackMsgId id, T value)
{
    orvn_rtc::Message msg;
    msg.messageId = Orvane::toWire(id);
    // The record's type is exactly the T deduced from the argument, and the dispatcher treats an
    // unexpected type as unhandled, so callers cast handler pointers and nulls. The message holds
    // a raw pointer that onMessage is expected to delete.
    msg.data = new orvn_rtc::TypedMessageData<T>(std::move(value));
    return msg;
}

// Hands a message to the dispatcher as the callback thread would.
template <class T>
void dispatch(Orvane::CallbackMsgHandler& dispatcher, Orvane::CallbackMsgId id, T value)
{
    orvn_rtc::Message msg = message(id, std::move(value));
    msg.handler = &dispatcher;
    // A direct call on the calling thread: its effects are complete when dispatch() returns.
    dispatcher.onMessage(msg);
}

// Every C callback of the table, through setter messages.
inline void setAllCallbacks(Orvane::CallbackMsgHandler& d)
{
    using Id = Orvane::CallbackMsgId;
    // The address of a function gives the record its pointer type, so a signature here has to
    // match the type the dispatcher expects for that id. The event handler is left as it is; one
    // already set would go on taking the events.
    dispatch(d, Id::setDevicesAudioChanged, &cDevicesAudioChanged);
    dispatch(d, Id::setAccountRegState, &cAccountRegState);
    dispatch(d, Id::setSubscriptionState, &cSubscriptionState);
    dispatch(d, Id::setNetworkState, &cNetworkState);
    dispatch(d, Id::setPlayerState, &cPlayerState);
    dispatch(d, Id::setRingerState, &cRingerState);
    dispatch(d, Id::setCallIncoming, &cCallIncoming);
    dispatch(d, Id::setCallConnected, &cCallConnected);
    dispatch(d, Id::setCallTerminated, &cCallTerminated);
    dispatch(d, Id::setCallProceeding, &cCallProceeding);
    dispatch(d, Id::setCallDtmfReceived, &cCallDtmfReceived);
    dispatch(d, Id::setCallTransferred, &cCallTransferred);
    dispatch(d, Id::setCallRedirected, &cCallRedirected);
    dispatch(d, Id::setCallVideoUpgradeRequested, &cCallVideoUpgradeRequested);
    dispatch(d, Id::setCallVideoUpgraded, &cCallVideoUpgraded);
    dispatch(d, Id::setCallSwitched, &cCallSwitched);
    dispatch(d, Id::setCallHeld, &cCallHeld);
    dispatch(d, Id::setMessageSentState, &cMessageSentState);
    dispatch(d, Id::setMessageIncoming, &cMessageIncoming);
    dispatch(d, Id::setSipNotify, &cSipNotify);
    dispatch(d, Id::setVuMeterLevel, &cVuMeterLevel);
}

// Aborts the program when a scope is not left in time, so a deadlock fails
// the run instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        // Started in the body, when the mutex, the condition and the flag it uses exist. It
        // captures this, so the object must stay where it is.
        thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex);
            // The predicate covers a wake-up without cause and a scope that ended before the wait
            // began.
            if (!done.wait_for(lock, limit, [this] { return finished; })) {
                std::fprintf(stderr, "watchdog: the test did not finish in %lld s\n",
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            // Without the lock, the flag could change between the thread's check and its wait, and
            // the notification would be lost.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        // The thread uses the members, so it must end before they go; destroying a joinable
        // std::thread would also terminate the program.
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace callback_test
