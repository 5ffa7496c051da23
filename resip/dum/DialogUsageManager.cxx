#include "resip/dum/DialogUsageManager.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/dum/DumCommand.hxx"
#include "resip/dum/DumShutdownHandler.hxx"
#include "resip/dum/Postable.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/SipStack.hxx"
#include "resip/stack/TransactionUserMessage.hxx"

#include <algorithm>
#include <exception>

namespace resip
{

DialogUsageManager::DialogUsageManager(SipStack& stack, bool createDefaultFeatures) : mStack(stack)
{
   if (createDefaultFeatures) StackLog(3, "default DUM features are not available; none created");
   mStack.registerTransactionUser(*this);
}

DialogUsageManager::~DialogUsageManager() = default;

const Data& DialogUsageManager::name() const
{
   static const Data n("DialogUsageManager");
   return n;
}

bool DialogUsageManager::process(int ms, Mutex* mutex)
{
   std::unique_ptr<Message> msg = mFifo.getNext(ms);
   if (msg)
   {
      std::unique_lock<Mutex> lock;
      if (mutex) lock = std::unique_lock<Mutex>(*mutex);
      try
      {
         dispatch(std::move(msg));
      }
      catch (const BaseException& e)
      {
         StackLog(4, "DUM process: " << e);
      }
      catch (const std::exception& e)
      {
         StackLog(4, "DUM process: " << e.what());
      }
      catch (...)
      {
         StackLog(4, "DUM process: unknown exception");
      }
   }
   return mFifo.messageAvailable();
}

void DialogUsageManager::dispatch(std::unique_ptr<Message> msg)
{
   if (auto* command = dynamic_cast<DumCommand*>(msg.get()))
   {
      command->executeCommand();
      return;
   }
   if (auto* sip = dynamic_cast<SipMessage*>(msg.get()))
   {
      msg.release();
      processSipMessage(std::unique_ptr<SipMessage>(sip));
      return;
   }
   if (dynamic_cast<ConnectionCorrupted*>(msg.get()))
   {
      StackLog(1, "connection corrupted message");
      Lock lock(mListenerMutex);
      if (mCorruptedListeners.empty()) return;
      for (std::size_t i = 0; i + 1 < mCorruptedListeners.size(); ++i) mCorruptedListeners[i]->post(msg->clone());
      mCorruptedListeners.back()->post(std::move(msg));
      return;
   }
   if (auto* tuMsg = dynamic_cast<TransactionUserMessage*>(msg.get()))
   {
      if (tuMsg->type() != TransactionUserMessage::TransactionUserRemoved || mRemoved) return;
      mRemoved = true;
      StackLog(2, "DUM removed from the stack");
      if (mShutdownHandler) mShutdownHandler->onDumCanBeDeleted();
      return;
   }
   StackLog(1, "DUM dropped " << *msg);
}

void DialogUsageManager::processSipMessage(std::unique_ptr<SipMessage> msg)
{
   if (msg->isRequest() && msg->method() != ACK && msg->method() != CANCEL)
   {
      StackLog(2, "no handler for " << msg->brief() << "; answered 501");
      mStack.send(MessageFactory::makeResponse(*msg, 501), this);
      return;
   }
   StackLog(1, "DUM dropped " << msg->brief());
}

void DialogUsageManager::requestRemoval(DumShutdownHandler* handler)
{
   mShutdownHandler = handler;
   if (mRemovalRequested) return;
   mRemovalRequested = true;
   mStack.requestTransactionUserShutdown(*this);
}

void DialogUsageManager::shutdown(DumShutdownHandler* handler)
{
   StackLog(2, "DUM shutdown requested");
   requestRemoval(handler);
}

void DialogUsageManager::forceShutdown(DumShutdownHandler* handler)
{
   StackLog(2, "DUM forced shutdown requested");
   requestRemoval(handler);
}

void DialogUsageManager::registerForConnectionCorrupted(Postable* listener)
{
   if (!listener) return;
   Lock lock(mListenerMutex);
   if (std::find(mCorruptedListeners.begin(), mCorruptedListeners.end(), listener) == mCorruptedListeners.end())
   {
      mCorruptedListeners.push_back(listener);
   }
}

void DialogUsageManager::unregisterForConnectionCorrupted(Postable* listener)
{
   Lock lock(mListenerMutex);
   mCorruptedListeners.erase(std::remove(mCorruptedListeners.begin(), mCorruptedListeners.end(), listener),
                             mCorruptedListeners.end());
}

} // namespace resip
