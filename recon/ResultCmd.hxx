#pragma once

#include "resip/dum/DumCommandAdapter.hxx"

#include <future>
#include <utility>

namespace recon
{

// A command whose result a host thread waits for. The waiter always gets an
// answer: a command that is destroyed without having answered (dropped with
// the queue at shutdown, or failed on the way) gives `fallback`, so the wait
// can neither block for ever nor throw broken_promise.
template <class T>
class ResultCmd : public resip::DumCommandAdapter
{
   public:
      explicit ResultCmd(T fallback) : mFallback(std::move(fallback)) {}
      ~ResultCmd() override
      {
         if (!mAnswered) mPromise.set_value(std::move(mFallback));
      }
      ResultCmd(const ResultCmd&) = delete;
      ResultCmd& operator=(const ResultCmd&) = delete;

      // Once, before the command is posted.
      std::future<T> getFuture() { return mPromise.get_future(); }

   protected:
      // The first answer counts.
      void answer(T value)
      {
         if (mAnswered) return;
         mAnswered = true;
         mPromise.set_value(std::move(value));
      }

   private:
      std::promise<T> mPromise;
      T mFallback;
      bool mAnswered = false;
};

} // namespace recon
