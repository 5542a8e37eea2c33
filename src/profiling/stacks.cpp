#include "profiling/stacks.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

namespace profiling {
namespace {

constexpr int kMaxFrames = 64;
// Frames of the handler itself and the signal trampoline, unwound before the interrupted code.
constexpr int kHandlerFrames = 8;
constexpr std::size_t kMaxThreads = 1024;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(500);
// For a thread that blocked the signal when asked: often only for a moment
// (pthread_create blocks every signal around the clone), so it gets a short wait.
constexpr auto kBlockedTimeout = std::chrono::milliseconds(20);
constexpr auto kFinishTimeout = std::chrono::milliseconds(50);
constexpr auto kExitCheckInterval = std::chrono::milliseconds(10);

// A slot's state word: a generation (one per snapshot) and a phase. The
// handler writes a slot only while it is requested for the handler's own
// generation, so a signal that arrives late, after its snapshot gave up on
// it, changes nothing.
enum Phase : std::uint32_t { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3 };
constexpr std::uint32_t kGenerationMask = (1u << 30) - 1;

constexpr std::uint32_t Pack(std::uint32_t generation, Phase phase) { return (generation << 2) | phase; }
constexpr Phase PhaseOf(std::uint32_t state) { return static_cast<Phase>(state & 3u); }

struct Slot {
  std::atomic<std::uint32_t> state{0};
  int depth = 0;
  std::uintptr_t pcs[kMaxFrames]{};
};

// Preallocated: the handler may neither allocate nor lock, and a late
// handler must always find its slot alive. Zero-initialised at load, not by
// a start-up loop that would dirty half a megabyte no snapshot may ever use.
constinit Slot g_slots[kMaxThreads];
// Bumped by every answering handler; the snapshot sleeps on it as a futex.
std::atomic<std::uint32_t> g_answers{0};
static_assert(sizeof(g_answers) == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);

std::mutex g_snapshot_mutex;
int g_signal = 0;                // guarded by g_snapshot_mutex
std::uint32_t g_generation = 0;  // guarded by g_snapshot_mutex

struct UnwindState {
  std::uintptr_t* pcs;
  int depth;
  int max;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* arg) {
  auto* state = static_cast<UnwindState*>(arg);
  int before_instruction = 0;
  const std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (pc == 0 || state->depth == state->max) return _URC_END_OF_STACK;
  state->pcs[state->depth++] = pc;
  return _URC_NO_REASON;
}

std::uintptr_t InterruptedPc(void* ucontext) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(ucontext)->uc_mcontext.pc);
#else
  (void)ucontext;
  return 0;
#endif
}

void FutexWake(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
  relative.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, &relative,
            nullptr, 0);
}

// Async-signal-safe: atomics, the unwinder (warmed up beforehand), a futex.
void OnSnapshotSignal(int, siginfo_t* info, void* ucontext) {
  const int saved_errno = errno;
  if (info->si_code == SI_QUEUE && info->si_pid == ::getpid()) {
    const auto value = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
    const std::size_t index = value & 0xffffffffu;
    const auto generation = static_cast<std::uint32_t>(value >> 32);
    if (index < kMaxThreads) {
      Slot& slot = g_slots[index];
      std::uint32_t expected = Pack(generation, kRequested);
      if (slot.state.compare_exchange_strong(expected, Pack(generation, kWriting),
                                             std::memory_order_acquire)) {
        std::uintptr_t pcs[kMaxFrames + kHandlerFrames];
        UnwindState unwound{pcs, 0, static_cast<int>(std::size(pcs))};
        _Unwind_Backtrace(CollectFrame, &unwound);
        // Drop the handler's own frames: keep from the interrupted instruction on.
        const std::uintptr_t interrupted = InterruptedPc(ucontext);
        int first = 0;
        while (first < unwound.depth && pcs[first] != interrupted) ++first;
        int depth = 0;
        if (first < unwound.depth) {
          for (int i = first; i < unwound.depth && depth < kMaxFrames; ++i) slot.pcs[depth++] = pcs[i];
        } else if (interrupted != 0) {
          slot.pcs[depth++] = interrupted;  // the unwinder could not pass the signal frame
        }
        slot.depth = depth;
        slot.state.store(Pack(generation, kDone), std::memory_order_release);
        g_answers.fetch_add(1, std::memory_order_release);
        FutexWake(&g_answers);
      }
    }
  }
  errno = saved_errno;
}

bool SignalIsFree(int sig) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

// Picks a real-time signal nobody else handles and installs the handler once.
bool EnsureHandler() {
  if (g_signal != 0) return true;
  // The unwinder's first use may load libgcc_s and allocate: never let that happen inside the handler.
  std::uintptr_t warm[4];
  UnwindState state{warm, 0, 4};
  _Unwind_Backtrace(CollectFrame, &state);
  for (int sig = SIGRTMIN + 4; sig <= SIGRTMAX; ++sig) {
    if (!SignalIsFree(sig)) continue;
    struct sigaction action {};
    action.sa_sigaction = OnSnapshotSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    if (::sigaction(sig, &action, nullptr) == 0) {
      g_signal = sig;
      return true;
    }
  }
  return false;
}

std::vector<pid_t> ListThreads() {
  std::vector<pid_t> tids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    long tid = 0;
    for (; *name >= '0' && *name <= '9' && tid < (1L << 31); ++name) tid = tid * 10 + (*name - '0');
    if (*name == '\0' && tid < (1L << 31)) tids.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string ReadTaskFile(pid_t tid, const char* leaf) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/" + leaf;
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether sig is in one of the signal masks of /proc/.../status ("SigBlk", "SigPnd").
bool MaskHas(const std::string& status, std::string_view mask_name, int sig) {
  std::string key = "\n";
  key.append(mask_name).push_back(':');
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return false;
  std::uint64_t mask = 0;
  for (std::size_t i = at + mask_name.size() + 2; i < status.size() && status[i] != '\n'; ++i) {
    const char c = status[i];
    if (c >= '0' && c <= '9')
      mask = (mask << 4) | static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      mask = (mask << 4) | static_cast<std::uint64_t>(c - 'a' + 10);
  }
  return sig >= 1 && sig <= 64 && (mask >> (sig - 1)) & 1u;
}

bool SendSnapshotSignal(pid_t tid, int sig, std::uintptr_t value) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = reinterpret_cast<void*>(value);
  return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, sig, &info) == 0;
}

}  // namespace

std::vector<ThreadStack> SnapshotThreads() {
  std::lock_guard<std::mutex> lock(g_snapshot_mutex);
  std::vector<ThreadStack> threads;
  for (const pid_t tid : ListThreads()) {
    ThreadStack thread;
    thread.tid = tid;
    thread.name = ReadTaskFile(tid, "comm");
    if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
    threads.push_back(std::move(thread));
  }
  if (!EnsureHandler()) return threads;

  g_generation = (g_generation + 1) & kGenerationMask;
  const std::uint32_t generation = g_generation;
  // slot_of[i]: the slot asked for threads[i], or kMaxThreads when none.
  std::vector<std::size_t> slot_of(threads.size(), kMaxThreads);
  std::vector<bool> blocked(threads.size(), false);
  std::size_t next_slot = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    // A slot still being written by a late handler of an earlier snapshot is left to it.
    while (next_slot < kMaxThreads &&
           PhaseOf(g_slots[next_slot].state.load(std::memory_order_acquire)) == kWriting)
      ++next_slot;
    if (next_slot == kMaxThreads) break;
    const std::string status = ReadTaskFile(threads[i].tid, "status");
    blocked[i] = MaskHas(status, "SigBlk", g_signal);
    // Real-time signals queue up: one still pending from an earlier snapshot is enough.
    if (blocked[i] && MaskHas(status, "SigPnd", g_signal)) continue;
    Slot& slot = g_slots[next_slot];
    slot.state.store(Pack(generation, kRequested), std::memory_order_release);
    const std::uintptr_t value = (static_cast<std::uintptr_t>(generation) << 32) | next_slot;
    if (!SendSnapshotSignal(threads[i].tid, g_signal, value)) {
      slot.state.store(Pack(generation, kIdle), std::memory_order_release);
      continue;
    }
    slot_of[i] = next_slot++;
  }

  const auto sent = std::chrono::steady_clock::now();
  std::vector<bool> gone(threads.size(), false);
  const auto pending = [&](bool blocked_ones) {
    for (std::size_t i = 0; i < threads.size(); ++i)
      if (slot_of[i] < kMaxThreads && blocked[i] == blocked_ones && !gone[i] &&
          g_slots[slot_of[i]].state.load(std::memory_order_acquire) != Pack(generation, kDone))
        return true;
    return false;
  };
  while (true) {
    const std::uint32_t seen = g_answers.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    const bool wait_unblocked = pending(false) && now < sent + kAnswerTimeout;
    const bool wait_blocked = pending(true) && now < sent + kBlockedTimeout;
    if (!wait_unblocked && !wait_blocked) break;
    const auto until = wait_unblocked ? sent + kAnswerTimeout : sent + kBlockedTimeout;
    FutexWait(&g_answers, seen, std::min<std::chrono::nanoseconds>(until - now, kExitCheckInterval));
    if (g_answers.load(std::memory_order_acquire) != seen) continue;
    // Nobody answered for a while: a thread that ended meanwhile never will.
    for (std::size_t i = 0; i < threads.size(); ++i)
      if (slot_of[i] < kMaxThreads && !gone[i] && ::syscall(SYS_tgkill, ::getpid(), threads[i].tid, 0) != 0 &&
          errno == ESRCH)
        gone[i] = true;
  }

  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (slot_of[i] == kMaxThreads) continue;
    Slot& slot = g_slots[slot_of[i]];
    std::uint32_t expected = Pack(generation, kRequested);
    if (slot.state.compare_exchange_strong(expected, Pack(generation, kIdle), std::memory_order_acq_rel))
      continue;
    // A handler is writing right now: it finishes in microseconds unless descheduled.
    const auto finish_by = std::chrono::steady_clock::now() + kFinishTimeout;
    while (slot.state.load(std::memory_order_acquire) == Pack(generation, kWriting) &&
           std::chrono::steady_clock::now() < finish_by)
      std::this_thread::yield();
    if (slot.state.load(std::memory_order_acquire) != Pack(generation, kDone)) continue;
    threads[i].captured = true;
    threads[i].pcs.assign(slot.pcs, slot.pcs + slot.depth);
  }
  return threads;
}

}  // namespace profiling
