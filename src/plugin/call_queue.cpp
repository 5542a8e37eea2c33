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

void CallQueue::Stop() {
  if (!queue_) return;
  queue_->Shutdown();
  if (thread_.joinable()) {
    thread_.join();
  } else {
    Serve();
  }
  queue_.reset();
}

}  // namespace plugin
