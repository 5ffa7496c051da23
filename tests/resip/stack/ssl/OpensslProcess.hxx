#pragma once

#include "support/LoopbackSocket.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace resip::test
{

// The `openssl` command line tool as a child process (s_server, s_client),
// stdin and stdout piped (stderr joins stdout). Every wait has a deadline;
// the destructor kills and reaps the child.
class OpensslProcess
{
   public:
      explicit OpensslProcess(const std::vector<std::string>& args);
      ~OpensslProcess();
      OpensslProcess(const OpensslProcess&) = delete;
      OpensslProcess& operator=(const OpensslProcess&) = delete;

      bool started() const { return mPid > 0; }
      // Reads until the output so far contains `needle`; false at the deadline
      // or when the child closed its output first.
      bool waitFor(const std::string& needle, int timeoutMs);
      // Everything read so far.
      const std::string& output() const { return mOutput; }
      void write(const std::string& text);
      void closeInput();
      void kill();

   private:
      pid_t mPid = -1;
      int mIn = -1;
      int mOut = -1;
      std::string mOutput;
};

// The port of s_server's "ACCEPT 127.0.0.1:<port>" line, 0 when absent.
int acceptedPort(const std::string& output);

using orvane::testsupport::acceptWithin;
using orvane::testsupport::connectLoopback;
using orvane::testsupport::listenLoopback;

} // namespace resip::test
