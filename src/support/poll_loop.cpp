#include "support/poll_loop.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <new>
#include <thread>

namespace support {

PollLoop::PollLoop() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Started with a standard stream closed, the eventfd could take its
  // number, and the serving layer later puts its pipes on 1 and 2.
  if (wake_ >= 0 && wake_ <= STDERR_FILENO) {
    const int moved = ::fcntl(wake_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(wake_);
    wake_ = moved;
  }
}

PollLoop::~PollLoop() {
  if (wake_ >= 0) ::close(wake_);
}

void PollLoop::Watch(int fd, std::function<bool()> on_readable, const void* owner) {
  watched_.push_back({fd, std::move(on_readable), owner});
}

void PollLoop::Forget(const void* owner) {
  std::erase_if(watched_, [owner](const Watched& w) { return w.owner == owner; });
}

void PollLoop::Invite(Guest* guest) { guests_.push_back(guest); }

void PollLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(task));
  }
  Wake();
}

void PollLoop::Call(const std::function<void()>& task) {
  if (runner_.load() == std::this_thread::get_id()) {
    task();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  Post([&] {
    try {
      task();
    } catch (...) {
      // Out of memory, say: the caller goes on all the same.
    }
    std::lock_guard<std::mutex> lock(done_mu);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
}

void PollLoop::Stop() {
  stopping_ = true;
  Wake();
}

void PollLoop::Wake() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void PollLoop::Run() {
  if (wake_ < 0) return;
  runner_ = std::this_thread::get_id();
  while (true) {
    try {
      if (!Turn()) return;
    } catch (...) {
      // Out of memory, say: try again a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// False once stopped.
bool PollLoop::Turn() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (...) {
      // Out of memory, say: the others still run.
    }
  }
  if (stopping_) return false;
  fds_.clear();
  fds_.push_back({wake_, POLLIN, 0});
  for (const Watched& w : watched_) fds_.push_back({w.fd, POLLIN, 0});
  std::vector<size_t> starts;
  starts.reserve(guests_.size() + 1);
  Clock::time_point wake = Clock::time_point::max();
  for (Guest* guest : guests_) {
    starts.push_back(fds_.size());
    guest->Prepare(fds_, wake);
  }
  starts.push_back(fds_.size());
  int timeout = -1;
  if (wake != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }
  if (::poll(fds_.data(), fds_.size(), timeout) < 0) {
    // Out of memory, say: try again a little later.
    if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }
  if (fds_[0].revents != 0) {
    // What was posted runs, or the loop ends, at the start of the next turn.
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
  }
  // Watched descriptors first, then guests; a finished watch is dropped after the pass.
  std::vector<bool> finished(watched_.size(), false);
  for (size_t i = 0; i < watched_.size(); ++i) {
    if (fds_[i + 1].revents != 0) finished[i] = !watched_[i].on_readable();
  }
  for (size_t g = 0; g < guests_.size(); ++g) {
    guests_[g]->Dispatch(std::span<const pollfd>(fds_.data() + starts[g], starts[g + 1] - starts[g]));
  }
  for (size_t i = watched_.size(); i-- > 0;) {
    if (finished[i]) watched_.erase(watched_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return true;
}

PollLoop* ProcessLoop() {
  // Never destroyed: its thread may still turn while the process exits.
  static PollLoop* const loop = []() -> PollLoop* {
    auto* started = new (std::nothrow) PollLoop;
    if (started == nullptr) return nullptr;
    if (!started->ok()) {
      delete started;
      return nullptr;
    }
    try {
      std::thread([started] {
        ::pthread_setname_np(::pthread_self(), "quern-loop");
        started->Run();
      }).detach();
    } catch (...) {
      delete started;
      return nullptr;
    }
    return started;
  }();
  return loop;
}

}  // namespace support
