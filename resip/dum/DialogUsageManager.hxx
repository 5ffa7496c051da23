#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/Mutex.hxx"
#include "resip/stack/TransactionUser.hxx"

#include <memory>
#include <vector>

namespace resip
{

class DumShutdownHandler;
class Postable;
class SipMessage;
class SipStack;

// The transaction user of the SIP processing thread. Other threads post
// commands into its queue; the stack posts SIP messages, connection
// messages and due delayed messages. process() takes them out one at a
// time on the SIP processing thread.
//
// Dialogs and usages are not here yet: SIP messages go to
// processSipMessage(), which a subclass overrides to answer requests.
class DialogUsageManager : public TransactionUser
{
   public:
      // Registers itself with the stack. `createDefaultFeatures` must be
      // false.
      explicit DialogUsageManager(SipStack& stack, bool createDefaultFeatures = false);
      // Delete only after onDumCanBeDeleted(), or once the stack thread has
      // stopped: until then the stack may post to it.
      ~DialogUsageManager() override;

      const Data& name() const override;
      SipStack& getSipStack() { return mStack; }

      // Takes at most one message, waiting up to `ms` for it, handles it
      // (with `mutex` held, when given) and answers whether more wait.
      // Exceptions from handlers and commands are logged, not thrown.
      bool process(int ms, Mutex* mutex = nullptr);

      // Leaves the stack; the handler hears onDumCanBeDeleted() once the
      // stack confirms. forceShutdown does the same without waiting for
      // anything of its own to end.
      void shutdown(DumShutdownHandler* handler);
      void forceShutdown(DumShutdownHandler* handler);

      // Listeners for ConnectionCorrupted (any thread); each is added once.
      void registerForConnectionCorrupted(Postable* listener);
      void unregisterForConnectionCorrupted(Postable* listener);

   protected:
      // Each request or response the stack delivers. By default requests
      // other than ACK and CANCEL are answered 501 and the rest is dropped.
      virtual void processSipMessage(std::unique_ptr<SipMessage> msg);

   private:
      void dispatch(std::unique_ptr<Message> msg);
      void requestRemoval(DumShutdownHandler* handler);

      SipStack& mStack;
      DumShutdownHandler* mShutdownHandler = nullptr;
      bool mRemovalRequested = false;
      bool mRemoved = false;

      Mutex mListenerMutex;
      std::vector<Postable*> mCorruptedListeners;
};

} // namespace resip
