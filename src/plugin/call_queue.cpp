#include "plugin/call_queue.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "plugin/serve.h"

namespace plugin {

void CallQueue::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  started_ = true;
}

void CallQueue::Serve() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopping_) return;
    serving_ = true;
  }
  Drain();
  std::lock_guard<std::mutex> lock(mu_);
  serving_ = false;
  drained_ = true;
  gone_.notify_all();
}

void CallQueue::Drain() {
  void* tag = nullptr;
  bool ok = false;
  while (queue_->Next(&tag, &ok)) static_cast<Step*>(tag)->Proceed(ok);
}

CallQueue::Ticket::Ticket(CallQueue* queue) : queue_(queue) {
  std::lock_guard<std::mutex> lock(queue_->mu_);
  ++queue_->calls_;
}

CallQueue::Ticket::~Ticket() {
  std::lock_guard<std::mutex> lock(queue_->mu_);
  if (--queue_->calls_ == 0) queue_->gone_.notify_all();
}

void ReturnFreedMemory() { malloc_trim(0); }

namespace {

int CpusWeMayUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace

void CallQueue::Aside(Work* work) {
  static const int kMostRunning = std::min(CpusWeMayUse(), kMallocArenas);
  bool run_here = false;
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    if (!dropping_) {
      ++aside_;
      if (running_ >= kMostRunning) {
        waiting_.push_back(work);
        return;
      }
      ++running_;
      try {
        std::thread([this, work] { RunAside(work); }).detach();
        return;
      } catch (const std::system_error&) {
        // No thread to be had: it waits for one that runs, or with none, runs
        // here, holding up the queue meanwhile.
        if (--running_ > 0) {
          waiting_.push_back(work);
          return;
        }
        run_here = true;
      }
    }
  }
  if (run_here) {
    work->Run();
    --aside_;
  }
  work->Send();
}

void CallQueue::RunAside(Work* work) {
  while (work != nullptr) {
    work->Run();
    Work* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(aside_mu_);
      if (waiting_.empty()) {
        --running_;
      } else {
        next = waiting_.front();
        waiting_.pop_front();
      }
      --aside_;
    }
    // Past this, with nothing next, the queue may be gone as well.
    work->Send();
    work = next;
  }
}

void CallQueue::DropWaiting() {
  std::deque<Work*> dropped;
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    dropping_ = true;
    dropped.swap(waiting_);
    aside_ -= static_cast<int>(dropped.size());
  }
  for (Work* work : dropped) work->Send();
}

void CallQueue::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!queue_ || stopping_) return;
  stopping_ = true;
  if (serving_) {
    gone_.wait(lock, [this] { return calls_ == 0; });
    queue_->Shutdown();
    gone_.wait(lock, [this] { return drained_; });
  } else {
    // Nothing serves the queue: the steps still due run here.
    while (calls_ > 0) {
      lock.unlock();
      void* tag = nullptr;
      bool ok = false;
      const auto status =
          queue_->AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(10));
      if (status == grpc::CompletionQueue::GOT_EVENT) static_cast<Step*>(tag)->Proceed(ok);
      lock.lock();
    }
    lock.unlock();
    queue_->Shutdown();
    Drain();
    lock.lock();
  }
  queue_.reset();
}

}  // namespace plugin
