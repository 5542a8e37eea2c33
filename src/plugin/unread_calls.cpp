#include "plugin/unread_calls.h"

#include <chrono>

namespace plugin {

class UnreadCalls::Call final : CallQueue::Unread, CallQueue::Work {
 public:
  static void Listen(UnreadCalls* calls, CallQueue* queue) {
    auto* call = new Call(calls, queue);
    calls->service_.RequestCall(&call->context_, &call->stream_, queue->get(), queue->get(), &call->arrived_);
  }

 private:
  Call(UnreadCalls* calls, CallQueue* queue) : calls_(calls), queue_(queue), ticket_(queue) {}
  ~Call() = default;

  void OnArrived(bool ok) {
    if (!ok) {  // the server stops
      delete this;
      return;
    }
    Listen(calls_, queue_);
    const auto found = calls_->answers_.find(context_.method());
    if (found == calls_->answers_.end()) {
      // gRPC's own answer to a method it does not know.
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    answer_ = &found->second;
    queue_->Admit(this);
  }

  void Read(std::chrono::steady_clock::time_point since) override {
    since_ = since;
    stream_.Read(&request_, &read_);
  }

  void Refuse() override { Send(); }

  void OnRead(bool ok) {
    const auto since = since_;
    if (!ok) {  // no request came: the client closed its side first, or is gone
      queue_->ReadDone(since);
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "the call carried no request"));
      return;
    }
    if (request_.Length() < kInlineRequestBytes) {
      queue_->ReadDone(since);
      Run();
      Send();
    } else {
      // Its work is aside before the next read may begin. This call stays
      // until its finish is seen here, on the queue's thread.
      queue_->Aside(this);
      queue_->ReadDone(since);
    }
  }

  void Run() override {
    status_ = (*answer_)(request_, &answer_bytes_);
    request_.Clear();
    ran_ = true;
  }

  void Send() override {
    request_.Clear();
    if (!ran_) {
      Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "the plugin is shutting down"));
      return;
    }
    if (!status_.ok()) {
      Finish(status_);
      return;
    }
    // gRPC takes the answer's slices at once: it is not held here meanwhile.
    grpc::ByteBuffer answer;
    answer.Swap(&answer_bytes_);
    stream_.WriteAndFinish(answer, grpc::WriteOptions(), grpc::Status::OK, &finished_);
  }

  void Finish(const grpc::Status& status) { stream_.Finish(status, &finished_); }

  void OnFinished(bool) { delete this; }

  UnreadCalls* const calls_;
  CallQueue* const queue_;
  CallQueue::Ticket ticket_;
  grpc::GenericServerContext context_;
  grpc::GenericServerAsyncReaderWriter stream_{&context_};
  const Answer* answer_ = nullptr;
  std::chrono::steady_clock::time_point since_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer answer_bytes_;
  grpc::Status status_;
  bool ran_ = false;
  StepOf<Call> arrived_{this, &Call::OnArrived};
  StepOf<Call> read_{this, &Call::OnRead};
  StepOf<Call> finished_{this, &Call::OnFinished};
};

void UnreadCalls::Listen(CallQueue* queue) { Call::Listen(this, queue); }

}  // namespace plugin
