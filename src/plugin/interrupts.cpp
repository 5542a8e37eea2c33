/*
 * Turns each SIGINT into one byte in a process-wide pipe, which the poll loop empties through
 * Drain, so callbacks and logging run on the loop's thread and not inside the signal handler. The
 * first Interrupts creates the pipe and later ones reuse it.
 */
#include "plugin/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plugin/log.h"

namespace plugin {
namespace {

// Non-blocking at both ends: the handler never waits for a full pipe (the
// interrupts it drops would only be counted), the loop never for an empty one.
int g_interrupt_pipe[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
  // write may change errno, and the code that the signal interrupted may be about to read its own
  // value.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool HandleInterrupts(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0;
}

Interrupts::Interrupts(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
  // The pipe must exist before the handler is installed, or the handler would write to descriptor
  // -1. If either step fails, caught_ stays false, and both ServeOn and the destructor do nothing.
  if (g_interrupt_pipe[0] < 0 && ::pipe2(g_interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  caught_ = HandleInterrupts(OnInterrupt);
}

Interrupts::~Interrupts() {
  if (caught_) HandleInterrupts(on_interrupt_ ? SIG_DFL : SIG_IGN);
}

void Interrupts::ServeOn(support::PollLoop& loop) {
  if (caught_)
    loop.Watch(
        g_interrupt_pipe[0], [this] { return Drain(); }, this);
}

bool Interrupts::Drain() {
  char bytes[64];
  while (true) {
    const ssize_t n = ::read(g_interrupt_pipe[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is empty for now, which gives true; end of file or another error gives
    // false.
    if (n <= 0) return n < 0 && errno == EAGAIN;
    for (ssize_t i = 0; i < n; ++i) {
      if (on_interrupt_) {
        on_interrupt_();
        continue;
      }
      ++count_;
      log::Write(log::Level::Trace, "plugin received interrupt signal, ignoring",
                 {{"count", std::to_string(count_)}});
    }
  }
}

}  // namespace plugin
