// One thread's poll(2) over the descriptors of several owners, so that
// what only waits on a descriptor costs no thread of its own.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace support {

class PollLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // An owner that chooses its descriptors anew for each turn.
  class Guest {
   public:
    virtual ~Guest() = default;
    // Appends what to wait for; lowers wake to when it needs a turn anyway.
    virtual void Prepare(std::vector<pollfd>& fds, Clock::time_point& wake) = 0;
    // The entries Prepare appended, with what poll found.
    virtual void Dispatch(std::span<const pollfd> fds) = 0;
  };

  PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;
  ~PollLoop();

  // Before Run or on the loop's thread. on_readable runs on the loop's
  // thread when fd is readable or closed; once it answers false the
  // descriptor is no longer watched. owner: whose watch Forget ends.
  void Watch(int fd, std::function<bool()> on_readable, const void* owner = nullptr);
  // Before Run or in a task on the loop's thread (not from a watch's own
  // on_readable): ends every watch of owner.
  void Forget(const void* owner);
  // Before Run or on the loop's thread; the guest outlives the loop's Run.
  void Invite(Guest* guest);
  // From any thread: task runs on the loop's thread at the start of a turn.
  void Post(std::function<void()> task);
  // From any thread while the loop runs: task runs on the loop's thread
  // (at once when called there), and Call returns once it has run.
  void Call(const std::function<void()>& task);

  // False when the loop could not be set up (no descriptor was left).
  bool ok() const { return wake_ >= 0; }
  // Turns until Stop; at once when not ok.
  void Run();
  // From any thread, also before Run: Run returns after the turn under way.
  void Stop();

 private:
  struct Watched {
    int fd;
    std::function<bool()> on_readable;
    const void* owner;
  };
  void Wake();
  bool Turn();
  int wake_ = -1;  // an eventfd
  std::atomic<bool> stopping_{false};
  std::atomic<std::thread::id> runner_{};
  std::mutex mu_;
  std::vector<std::function<void()>> posted_;  // under mu_
  std::vector<Watched> watched_;
  std::vector<Guest*> guests_;
  std::vector<pollfd> fds_;
};

// The process's background loop: started on the first call, on a thread
// of its own, it turns until the process ends. Null when it could not start.
PollLoop* ProcessLoop();

}  // namespace support
