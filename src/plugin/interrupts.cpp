#include "plugin/interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "plugin/log.h"

namespace plugin {
namespace {

int g_interrupt_pipe[2] = {-1, -1};

extern "C" void OnInterrupt(int) {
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
  if (g_interrupt_pipe[0] < 0 && ::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) return;
  caught_ = HandleInterrupts(OnInterrupt);
}

void Interrupts::Start() {
  if (caught_) thread_ = std::thread([this] { Run(); });
}

Interrupts::~Interrupts() {
  if (caught_) HandleInterrupts(on_interrupt_ ? SIG_DFL : SIG_IGN);
  if (thread_.joinable()) {
    const char quit = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe[1], &quit, 1);
    thread_.join();
  }
}

void Interrupts::Run() {
  int count = 0;
  while (true) {
    char byte;
    const ssize_t n = ::read(g_interrupt_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == 0) return;
    if (on_interrupt_) {
      on_interrupt_();
      continue;
    }
    ++count;
    log::Write(log::Level::Trace, "plugin received interrupt signal, ignoring",
               {{"count", std::to_string(count)}});
  }
}

}  // namespace plugin
