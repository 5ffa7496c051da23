// The engine's network thread: one epoll loop over every media socket, plus
// tasks posted to it. Handlers run on this thread, one at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "rtc_types.h"

namespace libwebrtc::transport {

class ORVANE_MEDIA_API NetworkThread {
 public:
  explicit NetworkThread(std::string name = "network");
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  // The process's one network thread: started at the first Initialize of the
  // engine, stopped and joined at the last Terminate.
  static NetworkThread& engine();

  // Starts the loop; true when it runs (also when it already ran).
  bool start();
  // Drops the tasks not yet run and joins the loop. Registrations stay but see
  // no more events. From the loop's own thread it only asks the loop to end.
  void stop();
  bool running() const;
  bool isCurrent() const;

  // Calls `onReadable` on the loop whenever `fd` has data (level-triggered:
  // the handler reads what it can, the rest comes back). False when the loop
  // is not running or the descriptor cannot be watched.
  bool add(int fd, std::function<void()> onReadable);
  // Stops watching `fd`. Returns once its handler is not running and will not
  // run again, except when called from that handler (it never waits for itself).
  void remove(int fd);
  // Runs `task` on the loop after the tasks posted before it; false when the
  // loop is not running (the task is dropped).
  bool post(std::function<void()> task);

 private:
  struct Watch {
    int fd;
    std::function<void()> handler;
  };

  void run();
  void wake();
  void runTasks();

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_map<uint64_t, std::shared_ptr<Watch>> watches_;  // by id, so a reused fd is a new watch
  std::unordered_map<int, uint64_t> idByFd_;
  std::deque<std::function<void()>> tasks_;
  uint64_t nextId_ = 1;
  uint64_t inFlight_ = 0;  // id of the watch whose handler runs now
  bool running_ = false;
  bool stopping_ = false;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::mutex joinMutex_;
  std::thread thread_;
  std::thread::id id_;
};

} // namespace libwebrtc::transport
