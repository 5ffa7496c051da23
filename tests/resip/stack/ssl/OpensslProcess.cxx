/*
 * Runs the openssl tool as a child process and talks to it through two pipes. The constructor
 * spawns it, waitFor gathers its output into mOutput until a given text shows up, and acceptedPort
 * picks a port out of such text. A descriptor or process id of -1 means closed or not running, and
 * the other methods test for that before acting.
 */
#include "OpensslProcess.hxx"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace resip::test
{

OpensslProcess::OpensslProcess(const std::vector<std::string>& args)
{
   int in[2];
   int out[2];
   // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
   // end of its own stdin, it would see no end of input after closeInput. The copies made by dup2
   // below do not carry the flag, so 0, 1 and 2 survive the exec.
   if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
   if (pipe2(out, O_CLOEXEC) != 0)
   {
      ::close(in[0]);
      ::close(in[1]);
      throw std::runtime_error("pipe");
   }
   posix_spawn_file_actions_t actions;
   posix_spawn_file_actions_init(&actions);
   posix_spawn_file_actions_adddup2(&actions, in[0], 0);
   posix_spawn_file_actions_adddup2(&actions, out[1], 1);
   posix_spawn_file_actions_adddup2(&actions, out[1], 2);
   std::vector<char*> argv;
   std::string tool = "openssl";
   argv.push_back(tool.data());
   // The argument array needs writable char pointers, so it points into this copy and into tool;
   // both must outlive the spawn call.
   std::vector<std::string> copy = args;
   for (std::string& a : copy) argv.push_back(a.data());
   argv.push_back(nullptr);
   // A failed spawn is not thrown: started() then answers false and kill() does nothing. The
   // parent closes its copies of the child's ends either way, since an open out[1] here would keep
   // waitFor from ever reading end of file.
   if (posix_spawnp(&mPid, "openssl", &actions, nullptr, argv.data(), environ) != 0) mPid = -1;
   posix_spawn_file_actions_destroy(&actions);
   ::close(in[0]);
   ::close(out[1]);
   mIn = in[1];
   mOut = out[0];
}

OpensslProcess::~OpensslProcess()
{
   kill();
   if (mIn >= 0) ::close(mIn);
   if (mOut >= 0) ::close(mOut);
}

void OpensslProcess::kill()
{
   // This guard matters beyond saving work: kill() with -1 would signal every process the user may
   // signal, and with 0 the whole process group.
   if (mPid <= 0) return;
   ::kill(mPid, SIGKILL);
   int status = 0;
   waitpid(mPid, &status, 0);
   mPid = -1;
}

bool OpensslProcess::waitFor(const std::string& needle, int timeoutMs)
{
   // One deadline covers all rounds of the loop, so a child that keeps printing other text cannot
   // stretch the wait.
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   while (mOutput.find(needle) == std::string::npos)
   {
      const auto left =
         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || mOut < 0) return false;
      pollfd p{mOut, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop head, where the deadline decides.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(mOut, buf, sizeof(buf));
      if (n <= 0)
      {
         ::close(mOut);
         // After end of file or a read error, later calls fail at once unless the text is already
         // in mOutput, which is kept.
         mOut = -1;
         return mOutput.find(needle) != std::string::npos;
      }
      mOutput.append(buf, static_cast<std::size_t>(n));
   }
   return true;
}

void OpensslProcess::write(const std::string& text)
{
   if (mIn < 0) return;
   // The child may be gone; never let that raise SIGPIPE in the test.
   const sighandler_t old = signal(SIGPIPE, SIG_IGN);
   const ssize_t n = ::write(mIn, text.data(), text.size());
   signal(SIGPIPE, old);
   (void)n;
}

void OpensslProcess::closeInput()
{
   if (mIn >= 0) ::close(mIn);
   mIn = -1;
}

int acceptedPort(const std::string& output)
{
   const std::string tag = "ACCEPT 127.0.0.1:";
   const auto at = output.find(tag);
   return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + tag.size());
}

} // namespace resip::test
