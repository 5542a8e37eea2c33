// The completion queue of the server's asynchronous services and the one
// thread that serves it (the main thread): each step of each call runs on
// that thread, with no hand-off, and a call that waits costs no thread at
// all.
#pragma once

#include <grpcpp/alarm.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <utility>

#include "plugin/answer_bytes.h"

namespace plugin {

// One awaited event of a call: a request that arrived, a write or a finish
// that completed, the end of the call.
class Step {
 public:
  virtual void Proceed(bool ok) = 0;

 protected:
  ~Step() = default;
};

// A step that calls a member function of the call it belongs to.
template <typename Call>
class StepOf final : public Step {
 public:
  StepOf(Call* call, void (Call::*on)(bool)) : call_(call), on_(on) {}
  void Proceed(bool ok) override { (call_->*on_)(ok); }

 private:
  Call* call_;
  void (Call::*on_)(bool);
};

class CallQueue {
 public:
  CallQueue() = default;
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;
  ~CallQueue() { Stop(); }

  // Before the server is built.
  void Attach(grpc::ServerBuilder& builder) { queue_ = builder.AddCompletionQueue(); }
  grpc::ServerCompletionQueue* get() const { return queue_.get(); }

  // Once the server has started: Serve may begin.
  void Start();
  // On the thread that serves the queue: runs each step of each call until
  // the queue has shut down (Stop); at once when not started or stopping.
  void Serve();
  // After the server's Shutdown: the steps still due run (in Serve, or here
  // when nothing serves the queue) until no call is left, then the queue
  // ends. A call may start an operation until it is gone, and gRPC aborts
  // on one started after its queue has shut down.
  void Stop();

  // Work of a call that may keep the provider busy for seconds, done on a
  // thread of its own so that it holds up no other call, Shutdown among them.
  class Work {
   public:
    // Works the answer out.
    virtual void Run() = 0;
    // Sends what Run worked out, or with Run skipped, that the call was
    // dropped: past this, the call may be gone.
    virtual void Send() = 0;

   protected:
    ~Work() = default;
  };

  // On the queue's thread. Such work is CPU-bound and allocates much: it
  // runs on at most one thread per CPU we may use and per malloc arena
  // (kMallocArenas), and the rest waits, holding only its request.
  void Aside(Work* work);
  // Sends every waiting work as dropped, as any that comes later: the server
  // stops, and it would not get to run.
  void DropWaiting();
  // Work is running or waiting aside.
  bool WorkingAside() const { return aside_.load() > 0; }

  // A call whose request is not read yet: HTTP/2 flow control keeps its
  // bytes in the client until it is, rather than in our memory while it
  // waits for a thread.
  class Unread {
   public:
    // Asks for the request; the read began at since.
    virtual void Read(std::chrono::steady_clock::time_point since) = 0;
    // Answers that the server stops, with the request unread.
    virtual void Refuse() = 0;

   protected:
    ~Unread() = default;
  };

  // On the queue's thread: the request is read at once while few works
  // wait aside, and otherwise once one of them has got a thread.
  void Admit(Unread* call);
  // A read that Admit began is over, and its work, if large, is aside.
  void ReadDone(std::chrono::steady_clock::time_point since);

  // Held by each call for its lifetime.
  class Ticket {
   public:
    explicit Ticket(CallQueue* queue);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    CallQueue* queue_;
  };

 private:
  void Drain();
  // On a thread of its own: work, then whatever waits.
  void RunAside(Work* work);
  // Under aside_mu_: the unread calls whose reads may begin now.
  std::deque<Unread*> NextReads(std::chrono::steady_clock::time_point now);
  void OnAlarm(bool ok);
  static void ReadAll(const std::deque<Unread*>& calls, std::chrono::steady_clock::time_point since);
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::mutex mu_;
  std::condition_variable gone_;  // a call ended, or Serve did
  int calls_ = 0;                 // under mu_, as are the flags
  bool started_ = false;
  bool serving_ = false;
  bool stopping_ = false;
  bool drained_ = false;
  std::mutex aside_mu_;
  std::deque<Work*> waiting_;  // under aside_mu_, as are the two below
  int running_ = 0;            // threads that run work
  bool dropping_ = false;
  std::atomic<int> aside_{0};                                   // work running or waiting
  std::deque<Unread*> unread_;                                  // under aside_mu_, as are the three below
  std::multiset<std::chrono::steady_clock::time_point> reads_;  // when each read under way began
  std::unique_ptr<grpc::Alarm> alarm_;  // made when first needed, on a queue that runs
  bool alarm_set_ = false;
  StepOf<CallQueue> alarm_step_{this, &CallQueue::OnAlarm};
};

// Gives the pages of freed memory back to the system (malloc_trim): a few
// milliseconds, for the megabytes a large request held.
void ReturnFreedMemory();
// The parse of a request this large copies it out of gRPC's read buffers
// and frees them, in the reading thread's arena, where the values built
// next do not reuse them: their pages would stay resident beside those
// values through the call, unless given back.
inline constexpr size_t kTrimAfterParseBytes = size_t{1} << 20;

// Requests under this are answered on the queue's thread; larger ones aside.
inline constexpr size_t kInlineRequestBytes = 64 << 10;

// A raw request parsed, and refused, as gRPC does with a request it parses
// itself; the buffers of a large one are given back after.
template <typename Request>
grpc::Status ParseRequest(grpc::ByteBuffer& bytes, Request* request) {
  const bool large = bytes.Length() >= kTrimAfterParseBytes;
  if (!grpc::SerializationTraits<Request>::Deserialize(&bytes, request).ok())
    return grpc::Status(grpc::StatusCode::INTERNAL, "Unable to parse request");
  if (large) ReturnFreedMemory();
  return grpc::Status::OK;
}

// The message a writer sends.
template <typename Writer>
struct AnswerOf;
template <typename Response>
struct AnswerOf<grpc::ServerAsyncResponseWriter<Response>> {
  using type = Response;
};
template <typename Response>
struct AnswerOf<grpc::ServerAsyncWriter<Response>> {
  using type = Response;
};

// Answers the calls of one method of an asynchronous service with one
// message each, as soon as the request is in, on the queue's thread: a
// unary method (Writer a ServerAsyncResponseWriter), or a server-streaming
// one that sends one event (a ServerAsyncWriter). The answer may take what
// it needs out of the request, which is not read again. A method taken raw
// (its writer sends a ByteBuffer) gets its request as bytes, parsed where
// it is answered: the parsing of a large one holds up nothing either.
template <typename Request, typename Response, typename Writer>
class OneAnswerCall final : public Step, CallQueue::Work {
  static constexpr bool kRaw = std::is_same_v<typename AnswerOf<Writer>::type, grpc::ByteBuffer>;
  using WireRequest = std::conditional_t<kRaw, grpc::ByteBuffer, Request>;
  using Answer = typename AnswerOf<Writer>::type;

 public:
  using RequestCall =
      std::function<void(grpc::ServerContext*, WireRequest*, Writer*, grpc::ServerCompletionQueue*, void*)>;
  struct Method {
    RequestCall request;
    CallQueue* queue;
    std::function<grpc::Status(Request&, Response*)> answer;
    std::function<void()> sent;  // may be empty; runs once the answer has gone out
  };

  // Waits for the first call; each call then waits for the next.
  static void Listen(std::shared_ptr<const Method> method) {
    auto* call = new OneAnswerCall(std::move(method));
    const Method& m = *call->method_;
    m.request(&call->context_, &call->request_, &call->writer_, m.queue->get(), call);
  }

  void Proceed(bool ok) override {
    if (!ok || answered_) {  // the server stops, or the answer is out
      if (ok && method_->sent) method_->sent();
      delete this;
      return;
    }
    Listen(method_);
    answered_ = true;
    if (RequestBytes() < kInlineRequestBytes) {
      Run();
      Send();
    } else {
      method_->queue->Aside(this);
    }
  }

 private:
  explicit OneAnswerCall(std::shared_ptr<const Method> method)
      : method_(std::move(method)), ticket_(method_->queue) {}
  ~OneAnswerCall() = default;

  size_t RequestBytes() {
    if constexpr (kRaw) {
      return request_.Length();
    } else {
      return request_.ByteSizeLong();
    }
  }

  // The request is dropped once answered.
  grpc::Status Work(Response* response) {
    if constexpr (kRaw) {
      Request request;
      if (grpc::Status parsed = ParseRequest(request_, &request); !parsed.ok()) return parsed;
      return method_->answer(request, response);
    } else {
      grpc::Status status = method_->answer(request_, response);
      Request().Swap(&request_);
      return status;
    }
  }

  void Run() override {
    if constexpr (kRaw) {
      // Local: only its bytes are held until they go out.
      Response response;
      status_ = Work(&response);
      if (status_.ok()) status_ = AnswerBytes(response, &answer_);
    } else {
      status_ = Work(&answer_);
    }
    ran_ = true;
  }

  void Send() override {
    if (!ran_) status_ = grpc::Status(grpc::StatusCode::UNAVAILABLE, "the plugin is shutting down");
    // gRPC copies the answer at once: it is not held while a large one goes out.
    Answer answer;
    answer.Swap(&answer_);
    if constexpr (std::is_same_v<Writer, grpc::ServerAsyncResponseWriter<Answer>>) {
      writer_.Finish(answer, status_, this);
    } else if (status_.ok()) {
      writer_.WriteAndFinish(answer, grpc::WriteOptions(), status_, this);
    } else {
      writer_.Finish(status_, this);
    }
  }

  std::shared_ptr<const Method> method_;
  CallQueue::Ticket ticket_;
  grpc::ServerContext context_;
  WireRequest request_;
  Writer writer_{&context_};
  Answer answer_;
  grpc::Status status_;
  bool answered_ = false;
  bool ran_ = false;
};

// Answers every call of a method with one message: answer runs on the
// queue's thread, sent (if given) once the answer has gone out.
template <typename Owner, typename Service, typename Request, typename Writer>
void ListenOneAnswer(
    Owner* owner,
    void (Service::*request)(grpc::ServerContext*, Request*, Writer*, grpc::CompletionQueue*,
                             grpc::ServerCompletionQueue*, void*),
    CallQueue* queue,
    std::type_identity_t<std::function<grpc::Status(Request&, typename AnswerOf<Writer>::type*)>> answer,
    std::function<void()> sent = {}) {
  using Call = OneAnswerCall<Request, typename AnswerOf<Writer>::type, Writer>;
  Service* service = owner;
  Call::Listen(std::make_shared<const typename Call::Method>(typename Call::Method{
      [service, request](grpc::ServerContext* context, Request* in, Writer* writer,
                         grpc::ServerCompletionQueue* cq,
                         void* tag) { (service->*request)(context, in, writer, cq, cq, tag); },
      queue, std::move(answer), std::move(sent)}));
}

// The same for a method taken raw: request asks for its next call.
template <typename Request, typename Response, typename Writer>
void ListenRawAnswer(CallQueue* queue, typename OneAnswerCall<Request, Response, Writer>::RequestCall request,
                     std::function<grpc::Status(Request&, Response*)> answer) {
  using Call = OneAnswerCall<Request, Response, Writer>;
  Call::Listen(std::make_shared<const typename Call::Method>(
      typename Call::Method{std::move(request), queue, std::move(answer), {}}));
}

// What the streaming calls share. A call asks for the next call of its
// method as soon as it arrives, and lives until the end of the call has been
// reported and the chain of operations it started (Begin to End) is over.
// Call provides Request(step), which asks for a call of its method, and
// Start(), its first step once the call is in. The queue has one thread, so
// the steps of a call never run at the same time.
template <typename Call, typename Service>
class StreamCall {
 public:
  static void Listen(Service* service, CallQueue* queue) {
    auto* call = new Call(service, queue);
    call->context_.AsyncNotifyWhenDone(&call->ended_);
    call->Request(&call->arrived_);
  }

  StreamCall(Service* service, CallQueue* queue) : service_(service), queue_(queue), ticket_(queue) {}

 protected:
  ~StreamCall() = default;

  void Begin() { busy_ = true; }
  void End() {
    busy_ = false;
    if (ended_seen_) delete static_cast<Call*>(this);
  }
  bool Ended() const { return ended_seen_; }

  // After a read of a stream from the client: true when a message came;
  // otherwise the client has closed its side and the call is finished, or
  // it is gone and the chain ends.
  template <typename Stream>
  bool Received(bool ok, Stream& stream) {
    if (ok) return true;
    if (Ended()) {
      End();
    } else {
      stream.Finish(grpc::Status::OK, &finished_);
    }
    return false;
  }

  Service* const service_;
  CallQueue* const queue_;
  CallQueue::Ticket ticket_;
  grpc::ServerContext context_;

 private:
  void OnArrived(bool ok) {
    if (!ok) {  // the server stops; no end of call is reported then
      delete static_cast<Call*>(this);
      return;
    }
    Listen(service_, queue_);
    static_cast<Call*>(this)->Start();
  }
  void OnEnded(bool) {
    ended_seen_ = true;
    if (!busy_) delete static_cast<Call*>(this);
  }

  void OnFinished(bool) { End(); }

  StepOf<StreamCall> arrived_{this, &StreamCall::OnArrived};
  StepOf<StreamCall> finished_{this, &StreamCall::OnFinished};
  StepOf<StreamCall> ended_{this, &StreamCall::OnEnded};
  bool busy_ = false;
  bool ended_seen_ = false;
};

}  // namespace plugin
