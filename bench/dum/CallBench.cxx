// Complete calls per second (INVITE, 200, ACK, BYE; no media) that a DUM
// application answers on loopback UDP, driven by sipp's built-in uac on the
// one SIP processing thread; first the heap each established dialog costs
// (calls held open by sipp's pause). Two tables:
// - rising offers until a step has failures: the peak rate served;
// - overload: offers from half the peak up to twice it. Beyond what the
//   threads serve, new INVITEs are refused with 503 (sipp counts them as
//   failed calls; "refused" says how many, and by cause: "sock" waited too
//   long in the socket, "depth" and "delay" met the DUM queue's bounds,
//   "shed" fell in the share refused while a delay stood, "repeat" were
//   copies of refused ones; the rest met the stack's bound on unanswered
//   transactions). "maxq" and "maxage" are the longest DUM queue and the
//   oldest message in it, sampled every 10 ms. The calls taken on complete,
//   and nothing is left behind: "left" counts the dialog sets 10 s after a
//   step, and at the end those still there 64*T1 (plus margin) after the
//   load stopped, when even a 2xx never ACKed has ended with its BYE.
//   resip_call_bench [--no-admission | --max-queued N --max-delay MS]
//                    [--compare] [--sipp-cores LIST] [--trace FILE]
// --compare runs every overload step twice in a row, under the default rule
// (socket wait and queue age each against the bound, 200 ms, nothing refused
// below it) and under the shedding one (their sum against 300 ms, a share
// shed while a delay stands), so both meet the same peak and the same machine.
// "minflt" is the minor page faults of the process during the step; "stk%"
// and "dum%" how much of the step the stack thread and the SIP processing
// thread were on a core (100%: that thread is the limit), "sys%" the stack
// thread's part of it in the kernel; "udpdrop" the UDP datagrams the kernel
// dropped for full receive buffers (machine-wide: a lost ACK or BYE keeps a
// call open). "sipp%" is the mean share of a core each sipp took (near 100%,
// or sipps filling their cores, and a warning says the generator is the
// limit); "rtx>" the requests sipp sent again for want of an answer, "rtx<"
// the answers it received again (an ACK of ours late), "tmo" what it gave up
// waiting for.
//                    [seconds per step, default 3] [rate ...]
// --sipp-cores (as taskset takes them, e.g. 2-7) runs sipp there, so that the
// load generator does not take the cores the stack is timed on:
//   taskset -c 0,1 resip_call_bench --sipp-cores 2-7
// --trace writes the DUM queue's depth and age and the refusals so far every
// 10 ms of each step. Default rates: 1000 to 6000 by 1000, then to 16000 by
// 2000 (a fast machine passes 6000 without a failure, and the peak is
// the last rate that gained).
// --no-admission turns the queue bounds of the DUM off (the stack's bound on
// unanswered transactions stays), to show what they prevent. Needs sipp
// (Debian package sip-tester).
#include "CallTestApp.hxx"

#include "CoreList.hxx"
#include "SippScreen.hxx"
#include "support/Sipp.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace resip;
using namespace resip::test;
using namespace orvane::testsupport;
using bench::heapInUse;
using bench::screenCount;

namespace
{

constexpr double PerSipp = 2000;

SippOptions uac(int port, const std::string& name, int calls, double rate, double seconds)
{
   SippOptions o;
   o.name = name;
   o.scenario = "uac";
   o.remotePort = static_cast<std::uint16_t>(port);
   o.service = "bench";
   o.calls = calls;
   o.rate = rate;
   o.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) * 3 + 15000);
   o.extraArgs = {"-buff_size", "8388608", "-d", "0"};
   // Forking this process, whose heap holds thousands of calls, would leave
   // every page copy-on-write: the stack stalled for hundreds of ms at each
   // step's start.
   o.borrowMemory = true;
   return o;
}

// Summed over the sipps of a step, from their scenario screens: what sipp
// sent again for want of an answer (our slowness), what it received again
// from us (a late ACK), and messages it gave up waiting for.
struct SippTally
{
      long resent = 0;
      long received = 0;
      long timeouts = 0;
};

// The last scenario screen in sipp's output: "INVITE ---------->  n  r  t"
// for a message sent, "200 <----------  n  r  t  u" for one received.
void tallyScreen(const std::string& screen, SippTally& tally)
{
   SippTally last;
   std::istringstream in(screen);
   std::string line;
   while (std::getline(in, line))
   {
      const bool sent = line.find("---------->") != std::string::npos;
      const bool received = line.find("<----------") != std::string::npos;
      if (!sent && !received) continue;
      if (line.find("INVITE ---------->") != std::string::npos) last = {};
      std::istringstream fields(line.substr(line.find(sent ? '>' : '-') + 11));
      std::vector<long> n;
      std::string f;
      while (fields >> f)
      {
         if (std::isdigit(static_cast<unsigned char>(f[0]))) n.push_back(std::strtol(f.c_str(), nullptr, 10));
      }
      if (n.size() > 1) (sent ? last.resent : last.received) += n[1];
      if (n.size() > 2) last.timeouts += n[2];
   }
   tally.resent += last.resent;
   tally.received += last.received;
   tally.timeouts += last.timeouts;
}

// CPU time (ms) of the children waited for so far: the sipps.
double childrenCpuMs()
{
   rusage u{};
   getrusage(RUSAGE_CHILDREN, &u);
   const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
   return ms(u.ru_utime) + ms(u.ru_stime);
}

// Cores this thread may run on (sipp inherits them).
int coresAllowed()
{
   cpu_set_t set;
   return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct Step
{
      double offered = 0;
      double served = 0; // completed calls per second of the step
      long succeeded = 0;
      long failed = 0;   // as sipp counts them, refused ones included
      long refused = 0;  // INVITEs answered 503 for overload
      long queue = 0;    // ... of them for the DUM's queue backlog, by cause:
      long socketWait = 0; // waited too long before the stack read it
      long depth = 0;      // too many messages queued
      long delay = 0;      // the queue's delay too long
      long shed = 0;       // the share refused while a delay stood
      long repeat = 0;     // copies of refused requests
      std::size_t maxQueued = 0;  // the DUM's queue, sampled every 10 ms
      std::uint64_t maxAgeMs = 0; // ... the age of its oldest message
      long stale = 0;    // INVITEs dropped for having waited too long
      std::size_t openAtEnd = 0; // dialog sets when the last sipp ended
      std::size_t left = 0;      // ... and 10 s later
      long minorFaults = 0;
      double stackCpu = 0; // share of the step's time the stack thread ran
      double stackSystem = 0; // ... of it in the kernel
      double dumCpu = 0;   // ... and the SIP processing thread
      long bufferDrops = 0; // UDP datagrams dropped for full receive buffers
      double sippCpu = 0;   // mean share of a core each sipp took
      double sippCores = 0; // share of sipp's cores all sipps took
      SippTally sipp;
};

struct CpuMs
{
      double user = 0;
      double system = 0;
      double total() const { return user + system; }
};

// CPU time (ms) so far of this process's threads named `name`: user space
// and kernel apart, since the kernel's share per datagram grows with load.
CpuMs threadCpuMs(const char* name)
{
   CpuMs ms;
   const long tick = sysconf(_SC_CLK_TCK);
   DIR* dir = opendir("/proc/self/task");
   if (!dir) return ms;
   while (const dirent* e = readdir(dir))
   {
      if (e->d_name[0] == '.') continue;
      const std::string base = std::string("/proc/self/task/") + e->d_name;
      std::ifstream comm(base + "/comm");
      std::string n;
      std::getline(comm, n);
      if (n != name) continue;
      std::ifstream stat(base + "/stat");
      std::string line;
      std::getline(stat, line);
      // Fields after the command's closing parenthesis; utime and stime are
      // the 12th and 13th of them.
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string field;
      double utime = 0, stime = 0;
      for (int i = 1; i <= 13 && rest >> field; ++i)
      {
         if (i == 12) utime = std::stod(field);
         if (i == 13) stime = std::stod(field);
      }
      ms.user += utime * 1000.0 / static_cast<double>(tick);
      ms.system += stime * 1000.0 / static_cast<double>(tick);
   }
   closedir(dir);
   return ms;
}

// UDP datagrams the kernel dropped so far for full receive buffers (every
// socket of the machine: sipp's as well as ours).
long udpBufferDrops()
{
   std::ifstream snmp("/proc/net/snmp");
   std::string names, values;
   while (std::getline(snmp, names))
   {
      if (!names.starts_with("Udp:") || !std::getline(snmp, values)) continue;
      std::istringstream n(names), v(values);
      std::string name, value;
      while (n >> name && v >> value)
      {
         if (name == "RcvbufErrors") return std::stol(value);
      }
   }
   return 0;
}

long minorFaultsSoFar()
{
   rusage u{};
   getrusage(RUSAGE_SELF, &u);
   return u.ru_minflt;
}

Step runStep(CallTestApp& app, const TempDir& dir, double rate, double seconds, const std::string& tag,
             std::FILE* trace)
{
   Step step;
   step.offered = rate;
   const int sipps = static_cast<int>(std::ceil(rate / PerSipp));
   const int callsEach = std::max(1, static_cast<int>(rate / sipps * seconds));
   std::vector<std::unique_ptr<Sipp>> clients;
   for (int i = 0; i < sipps; ++i)
   {
      clients.push_back(std::make_unique<Sipp>(
         uac(app.port(), tag + std::to_string(static_cast<int>(rate)) + "_" + std::to_string(i), callsEach,
             rate / sipps, seconds),
         &dir));
   }
   const std::uint64_t refusedBefore = app.refusedRequests();
   const std::uint64_t queueBefore = app.queueRefusals();
   const std::uint64_t staleBefore = app.droppedStaleRequests();
   using Why = TransactionUser::Refusal;
   const Why causes[] = {Why::SocketWait, Why::QueueDepth, Why::QueueDelay, Why::Shed, Why::Repeat};
   std::uint64_t causesBefore[5];
   for (int i = 0; i < 5; ++i) causesBefore[i] = app.queueRefusals(causes[i]);
   const long faultsBefore = minorFaultsSoFar();
   const long dropsBefore = udpBufferDrops();
   const CpuMs stackBefore = threadCpuMs("orvn-stack");
   const double dumBefore = threadCpuMs("orvn-dum").total();
   const double sippBefore = childrenCpuMs();
   const auto t0 = std::chrono::steady_clock::now();
   std::atomic<bool> sampling{true};
   std::thread sampler([&] {
      while (sampling)
      {
         const auto q = app.queueState();
         step.maxQueued = std::max(step.maxQueued, q.size);
         step.maxAgeMs = std::max(step.maxAgeMs, q.oldestAgeMs);
         if (trace)
         {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::fprintf(trace, "%s %.0f %.3f %zu %llu %llu %llu %llu %llu %llu\n", tag.c_str(), rate, t, q.size,
                         static_cast<unsigned long long>(q.oldestAgeMs),
                         static_cast<unsigned long long>(app.queueRefusals(Why::SocketWait)),
                         static_cast<unsigned long long>(app.queueRefusals(Why::QueueDepth)),
                         static_cast<unsigned long long>(app.queueRefusals(Why::QueueDelay)),
                         static_cast<unsigned long long>(app.queueRefusals(Why::Shed)),
                         static_cast<unsigned long long>(app.queueRefusals(Why::Repeat)));
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
   });
   for (auto& c : clients) c->start();
   for (auto& c : clients)
   {
      c->wait();
      const long f = screenCount(c->screen(), "  Failed call");
      const long s = screenCount(c->screen(), "  Successful call");
      step.failed += f < 0 ? callsEach : f;
      step.succeeded += s < 0 ? 0 : s;
      tallyScreen(c->screen(), step.sipp);
   }
   const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
   step.minorFaults = minorFaultsSoFar() - faultsBefore;
   step.bufferDrops = udpBufferDrops() - dropsBefore;
   const CpuMs stackAfter = threadCpuMs("orvn-stack");
   step.stackCpu = (stackAfter.total() - stackBefore.total()) / (elapsed * 1000);
   step.stackSystem = (stackAfter.system - stackBefore.system) / (elapsed * 1000);
   step.dumCpu = (threadCpuMs("orvn-dum").total() - dumBefore) / (elapsed * 1000);
   const double sippMs = childrenCpuMs() - sippBefore;
   step.sippCpu = sippMs / (elapsed * 1000 * sipps);
   step.sippCores = sippMs / (elapsed * 1000 * std::min(sipps, coresAllowed()));
   sampling = false;
   sampler.join();
   long* byCause[] = {&step.socketWait, &step.depth, &step.delay, &step.shed, &step.repeat};
   for (int i = 0; i < 5; ++i) *byCause[i] = static_cast<long>(app.queueRefusals(causes[i]) - causesBefore[i]);
   step.served = static_cast<double>(step.succeeded) / elapsed;
   step.refused = static_cast<long>(app.refusedRequests() - refusedBefore);
   step.queue = static_cast<long>(app.queueRefusals() - queueBefore);
   step.stale = static_cast<long>(app.droppedStaleRequests() - staleBefore);
   step.openAtEnd = app.counts().dialogSets;
   step.left = app.waitIdle(std::chrono::seconds(10)) ? 0 : app.counts().dialogSets;
   return step;
}

// A sipp near a whole core, or sipps filling their cores, send late and
// count their own delay as ours: the step then measures the generator.
void warnIfGeneratorBound(const Step& s)
{
   if (s.sippCpu < 0.9 && s.sippCores < 0.9) return;
   std::printf("  warning: sipp is the limit at %.0f/s (%.0f%% of a core per sipp, %.0f%% of their cores); "
               "this step's figure is the generator's\n",
               s.offered, 100 * s.sippCpu, 100 * s.sippCores);
}

} // namespace

int main(int argc, char** argv)
{
   if (!Sipp::binary())
   {
      std::printf("skipped: %s\n", Sipp::kMissing);
      return 0;
   }
   bool admission = true;
   bool compare = false;
   bool delayGiven = false;
   const char* sippCores = nullptr;
   const char* tracePath = nullptr;
   TransactionUser::Admission bounds;
   std::vector<char*> args;
   for (int i = 0; i < argc; ++i)
   {
      if (i > 0 && std::strcmp(argv[i], "--no-admission") == 0) admission = false;
      else if (i > 0 && std::strcmp(argv[i], "--compare") == 0) compare = true;
      else if (i + 1 < argc && std::strcmp(argv[i], "--max-queued") == 0) bounds.maxQueued = std::strtoul(argv[++i], nullptr, 10);
      else if (i + 1 < argc && std::strcmp(argv[i], "--max-delay") == 0)
      {
         bounds.maxQueueDelayMs = std::strtoul(argv[++i], nullptr, 10);
         delayGiven = true;
      }
      else if (i + 1 < argc && std::strcmp(argv[i], "--sipp-cores") == 0) sippCores = argv[++i];
      else if (i + 1 < argc && std::strcmp(argv[i], "--trace") == 0) tracePath = argv[++i];
      else args.push_back(argv[i]);
   }
   const auto [seconds, rates] =
      bench::rateSteps(static_cast<int>(args.size()), args.data(), {1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 12000, 14000, 16000});

   std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
   if (tracePath)
   {
      traceFile.reset(std::fopen(tracePath, "w"));
      if (!traceFile)
      {
         std::printf("cannot write %s\n", tracePath);
         return 1;
      }
      std::fprintf(traceFile.get(), "# table offered seconds queued oldest-ms socket-wait depth delay shed repeat\n");
   }
   std::FILE* const trace = traceFile.get();
   CallTestApp::Options options;
   options.recordEvents = false;
   if (!admission) bounds.maxQueued = bounds.maxQueueDelayMs = 0;
   options.admission = bounds;
   CallTestApp app(options);
   TempDir dir;
   if (sippCores)
   {
      // The app's threads keep the cores they started on; sipp, started
      // from this thread from now on, inherits these.
      if (!::bench::runOnCores(sippCores))
      {
         std::printf("cannot run sipp on cores %s\n", sippCores);
         return 1;
      }
   }

   // Heap per established dialog: calls held for a while by sipp's pause.
   const int held = 2000;
   const std::size_t before = heapInUse();
   SippOptions o = uac(app.port(), "held", held, 2000, 2);
   o.extraArgs = {"-buff_size", "8388608", "-d", "4000"};
   Sipp holder(o, &dir);
   holder.start();
   std::size_t peak = 0;
   std::size_t atPeak = 0;
   const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
   while (std::chrono::steady_clock::now() < limit)
   {
      const auto c = app.counts();
      if (c.usages > atPeak)
      {
         atPeak = c.usages;
         peak = heapInUse();
      }
      if (atPeak >= static_cast<std::size_t>(held)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   holder.wait();
   const bool idle = app.waitIdle(std::chrono::seconds(10));
   if (atPeak > 0)
   {
      std::printf("established dialogs: %zu, heap per dialog: %.0f B, all gone afterwards: %s\n", atPeak,
                  static_cast<double>(peak - before) / static_cast<double>(atPeak), idle ? "yes" : "no");
   }
   if (admission) std::printf("queue bounds of the DUM: %zu messages, %llu ms\n", bounds.maxQueued, static_cast<unsigned long long>(bounds.maxQueueDelayMs));
   else std::printf("queue bounds of the DUM: off\n");

   std::printf("%10s %10s %8s %8s %10s %10s %5s %5s %5s %5s %6s %6s %6s\n", "target/s", "reached/s", "failed", "refused",
               "calls", "left", "stk%", "sys%", "dum%", "sipp%", "rtx>", "rtx<", "tmo");
   double best = 0;
   int shedding = 0;
   for (const double rate : rates)
   {
      const Step s = runStep(app, dir, rate, seconds, "uac", trace);
      std::printf("%10.0f %10.0f %8ld %8ld %10ld %10zu %4.0f%% %4.0f%% %4.0f%% %4.0f%% %6ld %6ld %6ld\n", rate, s.served,
                  s.failed, s.refused, s.succeeded, s.left, 100 * s.stackCpu, 100 * s.stackSystem, 100 * s.dumCpu,
                  100 * s.sippCpu, s.sipp.resent, s.sipp.received, s.sipp.timeouts);
      warnIfGeneratorBound(s);
      std::fflush(stdout);
      const bool better = s.served > best * 1.02;
      best = std::max(best, s.served);
      // Two steps with failures and no gain: past the peak.
      if (s.failed > 0 && !better && ++shedding >= 2) break;
   }
   if (best <= 0) return 0;

   std::printf("\noverload, peak %.0f calls/s: offers from half to twice the peak\n", best);
   std::printf("%5s %9s %9s %6s %7s %7s %6s %6s %6s %6s %6s %6s %6s %7s %7s %8s %5s %7s %5s %5s %5s %7s %5s %6s %6s %6s\n",
               "rule",
               "offered/s", "served/s", "%peak", "failed", "refused", "sock", "depth", "delay", "shed", "repeat",
               "stale", "other", "maxq", "maxage", "open@end", "left", "minflt", "stk%", "sys%", "dum%", "udpdrop", "sipp%",
               "rtx>", "rtx<", "tmo");
   TransactionUser::Admission shedRule = bounds;
   shedRule.rule = TransactionUser::Admission::Rule::Shed;
   if (!delayGiven) shedRule.maxQueueDelayMs = 300;
   struct Rule
   {
         const char* name;
         TransactionUser::Admission admission;
   };
   std::vector<Rule> rules{{admission ? "plain" : "off", bounds}};
   if (compare && admission) rules.push_back({"shed", shedRule});
   for (const double factor : {0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0})
   {
      const double rate = std::round(best * factor);
      for (const Rule& rule : rules)
      {
         app.setAdmission(rule.admission);
         const Step s = runStep(app, dir, rate, seconds, std::string("over_") + rule.name, trace);
         std::printf("%5s %9.0f %9.0f %5.0f%% %7ld %7ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %7zu %7llu %8zu %5zu %7ld "
                     "%4.0f%% %4.0f%% %4.0f%% %7ld %4.0f%% %6ld %6ld %6ld\n",
                     rule.name, rate, s.served, 100.0 * s.served / best, s.failed, s.refused, s.socketWait, s.depth,
                     s.delay, s.shed, s.repeat, s.stale, std::max(0L, s.failed - s.refused), s.maxQueued,
                     static_cast<unsigned long long>(s.maxAgeMs), s.openAtEnd, s.left, s.minorFaults,
                     100 * s.stackCpu, 100 * s.stackSystem, 100 * s.dumCpu, s.bufferDrops, 100 * s.sippCpu,
                     s.sipp.resent, s.sipp.received, s.sipp.timeouts);
         warnIfGeneratorBound(s);
         std::fflush(stdout);
      }
   }
   const bool drained = app.waitIdle(std::chrono::seconds(37));
   std::printf("dialog sets left 64*T1 after the load: %zu\n", drained ? std::size_t{0} : app.counts().dialogSets);
   return 0;
}
