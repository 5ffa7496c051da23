/*
 * Runs small threads through ThreadIf and checks their name, signal set-up, shutdown and handling
 * of exceptions, then the socket helpers. Probe records what it sees from inside its own thread,
 * and the tests read those fields after join. The log test collects lines in gLog under gLogMutex
 * through a callback, which it installs before the thread starts and removes after the thread has
 * ended.
 */
#include "resip/rutil/Log.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/rutil/ThreadIf.hxx"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

using namespace resip;

namespace
{

constexpr int ThreadWatchdog = 5000;

class Probe : public ThreadIf
{
   public:
      explicit Probe(Data name, bool throwInside = false) : ThreadIf(std::move(name)), mThrow(throwInside) {}
      // Stops and joins here because the thread runs this class's thread() and writes its members,
      // which are gone once the base destructor runs.
      ~Probe() override
      {
         shutdown();
         join();
      }

      std::string threadName;
      bool pipeBlocked = false;
      bool altStack = false;
      std::atomic<bool> started{false};
      std::atomic<bool> finished{false};

   protected:
      void thread() override
      {
         char buf[16] = {};
         pthread_getname_np(pthread_self(), buf, sizeof buf);
         threadName = buf;
         sigset_t mask;
         // A null new set changes nothing and only reads the current mask, so SIG_BLOCK has no
         // effect here.
         pthread_sigmask(SIG_BLOCK, nullptr, &mask);
         pipeBlocked = sigismember(&mask, SIGPIPE) == 1;
         stack_t alt{};
         altStack = sigaltstack(nullptr, &alt) == 0 && !(alt.ss_flags & SS_DISABLE);
         started = true;
         if (mThrow) throw std::runtime_error("boom");
         while (!waitForShutdown(ThreadWatchdog))
         {
         }
         finished = true;
      }

   private:
      bool mThrow;
};

TEST(ThreadIf, NamedThreadWithSigpipeBlockedAndSignalStackStopsOnShutdown)
{
   Probe probe("orvn-stack-with-a-long-name");
   EXPECT_FALSE(probe.isShutdown());
   probe.run();
   probe.run(); // already running: nothing happens
   const auto start = std::chrono::steady_clock::now();
   // Waits until the thread has recorded its state, or for 5 s at most, so that shutdown normally
   // meets a running thread.
   while (!probe.started && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ThreadWatchdog))
   {
      std::this_thread::yield();
   }
   probe.shutdown();
   probe.join();
   probe.join();
   EXPECT_TRUE(probe.isShutdown());
   EXPECT_TRUE(probe.finished) << "shutdown ended the wait long before the watchdog";
   EXPECT_EQ(probe.threadName, "orvn-stack-with") << "the system keeps 15 characters";
   EXPECT_TRUE(probe.pipeBlocked);
   EXPECT_TRUE(probe.altStack) << "crash dumps need an alternate signal stack";

   // A new thread inherits its creator's mask, so blocking SIGPIPE around thread creation would
   // show up here unless it was undone.
   sigset_t mine;
   pthread_sigmask(SIG_BLOCK, nullptr, &mine);
   EXPECT_EQ(sigismember(&mine, SIGPIPE), 0) << "the caller's mask is untouched";
}

std::mutex gLogMutex;
std::vector<std::string> gLog;
void captureLine(int, const std::string& text)
{
   std::lock_guard<std::mutex> lock(gLogMutex);
   gLog.push_back(text);
}

TEST(ThreadIf, ExceptionEndsOnlyTheThreadAndIsLogged)
{
   {
      std::lock_guard<std::mutex> lock(gLogMutex);
      gLog.clear();
   }
   Log::setCallback(&captureLine);
   {
      Probe probe("orvn-test", true);
      probe.run();
      probe.join();
   }
   Log::setCallback(nullptr);
   std::lock_guard<std::mutex> lock(gLogMutex);
   ASSERT_EQ(gLog.size(), 1u);
   EXPECT_NE(gLog[0].find("thread orvn-test ended by exception: boom"), std::string::npos) << gLog[0];
}

TEST(ThreadIf, WaitForShutdownReturnsAtItsLimit)
{
   Probe probe("orvn-idle");
   // This probe is never run: the wait works on the shutdown flag alone and gives up after 1 ms.
   EXPECT_FALSE(probe.waitForShutdown(1));
   probe.shutdown();
   EXPECT_TRUE(probe.waitForShutdown(ThreadWatchdog));
}

TEST(Socket, DescriptorFlagsAndErrorText)
{
   EXPECT_TRUE(initNetwork());
   const Socket s = ::socket(AF_INET, SOCK_DGRAM, 0);
   ASSERT_NE(s, INVALID_SOCKET);
   EXPECT_TRUE(makeSocketNonBlocking(s));
   EXPECT_TRUE(makeSocketCloseOnExec(s));
   EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
   EXPECT_TRUE(::fcntl(s, F_GETFD) & FD_CLOEXEC);
   EXPECT_EQ(closeSocket(s), 0);
   // The descriptor is closed by now, so fcntl fails with EBADF; the error has to be read before
   // another call can change it.
   EXPECT_FALSE(makeSocketNonBlocking(s));
   EXPECT_EQ(getErrno(), EBADF);
   EXPECT_EQ(closeSocket(INVALID_SOCKET), 0);

   EXPECT_EQ(errorText(EAGAIN), "Resource temporarily unavailable");
   EXPECT_EQ(errorText(EADDRINUSE), "Address already in use");
   EXPECT_FALSE(errorText(99999).empty());
}

} // namespace
