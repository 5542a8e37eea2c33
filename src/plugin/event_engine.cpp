/*
 * Runs closures for gRPC from a queue shared by a few worker threads, and refuses networking
 * requests with an unimplemented error. Run appends to the ready queue; RunAfter files a timer
 * ordered by due time, which a worker moves to the ready queue once it is due. Workers take
 * closures from the front of that queue and run them with the mutex released. The mutex guards the
 * queue, the timers, their index and the stop flag. UseCompactEventEngine registers the factory
 * through which gRPC creates the engine.
 */
#include "plugin/event_engine.h"

#include <grpc/event_engine/event_engine.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plugin {
namespace {

using grpc_event_engine::experimental::EndpointConfig;
using grpc_event_engine::experimental::EventEngine;
using grpc_event_engine::experimental::MemoryAllocator;
using grpc_event_engine::experimental::MemoryAllocatorFactory;

// Closures and timers on a fixed pair of worker threads, started with the
// first closure or timer: a server that never asks for one never has them.
class CompactEventEngine final : public EventEngine {
 public:
  CompactEventEngine() = default;

  ~CompactEventEngine() override {
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      // The threads are taken out under the lock but joined after it is released, because a worker
      // needs the mutex to see stopping_ and leave its loop. Closures and timers still waiting
      // then are dropped without being run.
      workers.swap(workers_);
    }
    cv_.notify_all();
    for (std::thread& t : workers) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // released by one of its own closures
      } else {
        t.join();
      }
    }
  }

  bool IsWorkerThread() override { return working_for_ == this; }

  void Run(Closure* closure) override {
    // Only the pointer is captured, so the caller's Closure must stay alive until it has run.
    Run([closure] { closure->Run(); });
  }

  void Run(absl::AnyInvocable<void()> closure) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      StartWorkers();
      ready_.push_back(std::move(closure));
    }
    // Notified after the lock is released, so the woken worker does not at once block on the
    // mutex.
    cv_.notify_one();
  }

  TaskHandle RunAfter(Duration when, Closure* closure) override {
    return RunAfter(when, [closure] { closure->Run(); });
  }

  TaskHandle RunAfter(Duration when, absl::AnyInvocable<void()> closure) override {
    // A zero or negative delay gives a time that has already come, so the closure runs as soon as
    // a worker gets to it, never inside this call.
    const Clock::time_point due = Clock::now() + std::chrono::duration_cast<Clock::duration>(when);
    std::lock_guard<std::mutex> lock(mu_);
    StartWorkers();
    const intptr_t id = next_id_++;
    // The id in the key keeps two timers with the same due time apart and orders them by creation.
    timers_.emplace(Key{due, id}, std::move(closure));
    due_of_.emplace(id, due);
    // Wakes a worker to look at the earliest timer again: one sleeping until 500 ms from now would
    // otherwise miss a new timer due in 100 ms.
    cv_.notify_one();
    return TaskHandle{{id, 0}};
  }

  // True means the closure was removed and will not run. A timer already moved to the ready queue
  // has lost its index entry, so it can no longer be cancelled even if it has not started.
  bool Cancel(TaskHandle handle) override {
    std::lock_guard<std::mutex> lock(mu_);
    const auto found = due_of_.find(handle.keys[0]);
    if (found == due_of_.end()) return false;  // ran already, or is running
    // The timer is erased first, because its key is rebuilt from the index entry that the next
    // line removes.
    timers_.erase(Key{found->second, found->first});
    due_of_.erase(found);
    return true;
  }

  // gRPC 1.51 listens, connects and resolves through its own poller.
  absl::StatusOr<std::unique_ptr<Listener>> CreateListener(Listener::AcceptCallback,
                                                           absl::AnyInvocable<void(absl::Status)>,
                                                           const EndpointConfig&,
                                                           std::unique_ptr<MemoryAllocatorFactory>) override {
    return absl::UnimplementedError("listeners are not provided by this event engine");
  }

  ConnectionHandle Connect(OnConnectCallback on_connect, const ResolvedAddress&, const EndpointConfig&,
                           MemoryAllocator, Duration) override {
    // The refusal is delivered from a worker, not from within Connect, so the callback cannot
    // re-enter a caller that is still connecting.
    Run([cb = std::move(on_connect)]() mutable {
      cb(absl::UnimplementedError("connections are not provided by this event engine"));
    });
    return ConnectionHandle{{0, 0}};
  }

  bool CancelConnect(ConnectionHandle) override { return false; }

  std::unique_ptr<DNSResolver> GetDNSResolver(const DNSResolver::ResolverOptions&) override {
    return std::make_unique<NoResolver>(this);
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Key = std::pair<Clock::time_point, intptr_t>;
  static constexpr int kWorkers = 2;

  class NoResolver final : public DNSResolver {
   public:
    // The engine is held as a plain pointer and must outlive the resolver's lookups, each of which
    // queues its refusal there.
    explicit NoResolver(EventEngine* engine) : engine_(engine) {}
    LookupTaskHandle LookupHostname(LookupHostnameCallback cb, absl::string_view, absl::string_view,
                                    Duration) override {
      engine_->Run([cb = std::move(cb)]() mutable { cb(Unsupported()); });
      return LookupTaskHandle{{0, 0}};
    }
    LookupTaskHandle LookupSRV(LookupSRVCallback cb, absl::string_view, Duration) override {
      engine_->Run([cb = std::move(cb)]() mutable { cb(Unsupported()); });
      return LookupTaskHandle{{0, 0}};
    }
    LookupTaskHandle LookupTXT(LookupTXTCallback cb, absl::string_view, Duration) override {
      engine_->Run([cb = std::move(cb)]() mutable { cb(Unsupported()); });
      return LookupTaskHandle{{0, 0}};
    }
    bool CancelLookup(LookupTaskHandle) override { return false; }

   private:
    static absl::Status Unsupported() { return absl::UnimplementedError("name resolution is not provided"); }
    EventEngine* engine_;
  };

  // Under mu_.
  void StartWorkers() {
    // The stop flag is needed beside the empty check: the destructor empties workers_, and a
    // closure queued after that would otherwise start new threads.
    if (!workers_.empty() || stopping_) return;
    for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { Work(); });
  }

  void Work() {
    working_for_ = this;
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      const Clock::time_point now = Clock::now();
      // Moves all timers due by now behind the closures already waiting, earliest first, and drops
      // their ids from the index so that Cancel no longer finds them.
      while (!timers_.empty() && timers_.begin()->first.first <= now) {
        due_of_.erase(timers_.begin()->first.second);
        ready_.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      if (!ready_.empty()) {
        absl::AnyInvocable<void()> task = std::move(ready_.front());
        ready_.pop_front();
        // Released while the closure runs, so that it may itself call Run, RunAfter or Cancel, and
        // the other worker can go on.
        lock.unlock();
        task();
        lock.lock();
      } else if (!timers_.empty()) {
        // A copy: while this waits, another worker may run and erase that timer.
        const Clock::time_point next = timers_.begin()->first.first;
        // Returns at the due time, on a notification or spuriously; the loop checks everything
        // afresh in each case.
        cv_.wait_until(lock, next);
      } else {
        cv_.wait(lock);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<absl::AnyInvocable<void()>> ready_;
  std::map<Key, absl::AnyInvocable<void()>> timers_;
  // Maps a timer's id to its due time, which Cancel needs to rebuild the key. It holds the same
  // ids as timers_, and both change under one lock.
  std::unordered_map<intptr_t, Clock::time_point> due_of_;
  intptr_t next_id_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // Set per thread to the engine it works for, so a worker of one engine is not taken for a worker
  // of another.
  static thread_local const CompactEventEngine* working_for_;
};

thread_local const CompactEventEngine* CompactEventEngine::working_for_ = nullptr;

}  // namespace

void UseCompactEventEngine() {
  grpc_event_engine::experimental::SetEventEngineFactory(
      [] { return std::make_unique<CompactEventEngine>(); });
}

}  // namespace plugin
