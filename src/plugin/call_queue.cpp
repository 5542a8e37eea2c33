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

int MostRunning() {
  static const int most = std::min(CpusWeMayUse(), kMallocArenas);
  return most;
}

// A read not over within this is a slow or stalled client's: it holds back
// no other call's read.
constexpr std::chrono::milliseconds kReadGrace{100};

}  // namespace

void CallQueue::Aside(Work* work) {
  const int kMostRunning = MostRunning();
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
    std::deque<Unread*> reads;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(aside_mu_);
      if (waiting_.empty()) {
        --running_;
      } else {
        next = waiting_.front();
        waiting_.pop_front();
        reads = NextReads(now);
      }
      --aside_;
    }
    // Each unread call holds a ticket: the queue outlives these reads.
    ReadAll(reads, now);
    // Past this, with nothing next, the queue may be gone as well.
    work->Send();
    work = next;
  }
}

void CallQueue::Admit(Unread* call) {
  std::deque<Unread*> reads;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    if (!dropping_) {
      unread_.push_back(call);
      reads = NextReads(now);
      call = nullptr;
    }
  }
  if (call != nullptr) call->Refuse();
  ReadAll(reads, now);
}

void CallQueue::ReadDone(std::chrono::steady_clock::time_point since) {
  std::deque<Unread*> reads;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    const auto read = reads_.find(since);
    if (read != reads_.end()) reads_.erase(read);
    reads = NextReads(now);
  }
  ReadAll(reads, now);
}

std::deque<CallQueue::Unread*> CallQueue::NextReads(std::chrono::steady_clock::time_point now) {
  std::deque<Unread*> reads;
  if (dropping_) return reads;
  // Works that wait and reads under way are requests the threads will get
  // to next: as many as there are threads keep them busy.
  const auto fresh = reads_.lower_bound(now - kReadGrace);
  size_t ahead = waiting_.size() + static_cast<size_t>(std::distance(fresh, reads_.end()));
  while (!unread_.empty() && ahead < static_cast<size_t>(MostRunning())) {
    reads.push_back(unread_.front());
    unread_.pop_front();
    reads_.insert(now);
    ++ahead;
  }
  if (unread_.empty() || alarm_set_) return reads;
  // A read under way that stalls lets the next one begin once its grace is over.
  const auto oldest_fresh = reads_.lower_bound(now - kReadGrace);
  if (oldest_fresh == reads_.end()) return reads;
  if (!alarm_) alarm_ = std::make_unique<grpc::Alarm>();
  alarm_set_ = true;
  alarm_->Set(queue_.get(), std::chrono::system_clock::now() + (*oldest_fresh + kReadGrace - now),
              &alarm_step_);
  return reads;
}

void CallQueue::OnAlarm(bool ok) {
  std::deque<Unread*> reads;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    alarm_set_ = false;
    if (ok) reads = NextReads(now);
  }
  ReadAll(reads, now);
}

void CallQueue::ReadAll(const std::deque<Unread*>& calls, std::chrono::steady_clock::time_point since) {
  for (Unread* call : calls) call->Read(since);
}

void CallQueue::DropWaiting() {
  std::deque<Work*> dropped;
  std::deque<Unread*> refused;
  {
    std::lock_guard<std::mutex> lock(aside_mu_);
    dropping_ = true;
    dropped.swap(waiting_);
    refused.swap(unread_);
    aside_ -= static_cast<int>(dropped.size());
    if (alarm_set_) alarm_->Cancel();
  }
  for (Work* work : dropped) work->Send();
  for (Unread* call : refused) call->Refuse();
}

void CallQueue::Stop() {
  // Calls that wait for a read or a thread would hold it up for good.
  DropWaiting();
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
