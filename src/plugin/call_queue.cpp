#include "plugin/call_queue.h"

namespace plugin {

void CallQueue::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void CallQueue::Serve() {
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
  if (!queue_) return;
  if (thread_.joinable()) {
    std::unique_lock<std::mutex> lock(mu_);
    gone_.wait(lock, [this] { return calls_ == 0; });
  }
  queue_->Shutdown();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    Serve();
  }
  queue_.reset();
}

}  // namespace plugin
