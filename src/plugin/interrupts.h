// SIGINT through a self-pipe: the handler only writes a byte, a poll loop
// of ours does the rest. Normal mode logs and ignores each interrupt; debug
// mode ends the server on the first.
#pragma once

#include <functional>

#include "support/poll_loop.h"

namespace plugin {

// Installs handler for SIGINT (SIG_IGN, SIG_DFL or a function); false when
// that failed.
bool HandleInterrupts(void (*handler)(int));

class Interrupts {
 public:
  // Catches SIGINT from now on; what arrives waits in the pipe until the
  // loop reads it. on_interrupt empty: log each interrupt and go on.
  explicit Interrupts(std::function<void()> on_interrupt);
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;
  // Leaves SIGINT ignored (normal mode) or at its default (debug mode).
  ~Interrupts();

  // Before the loop runs or on its thread; the loop Forgets this owner before it goes.
  void ServeOn(support::PollLoop& loop);

 private:
  bool Drain();
  std::function<void()> on_interrupt_;
  bool caught_ = false;
  int count_ = 0;
};

}  // namespace plugin
