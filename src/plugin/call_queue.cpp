#include "plugin/call_queue.h"

#include <chrono>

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
