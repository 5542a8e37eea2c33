/*
 * Exercises PollLoop with real pipes and threads: watches on descriptors, tasks handed over with
 * Post and Call, guests that bring their own descriptors and wake time, and the shared loop from
 * ProcessLoop. In most tests a callback running inside the loop calls Stop, so Run returning is
 * itself part of what is checked; a lost event shows up as a hang, not as a failed comparison.
 * Callbacks capture locals by reference, so a loop has to be stopped before those locals go away.
 */
#include "support/poll_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace support {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  // Non-blocking matters: ReadAll reads until nothing is left, and on a blocking pipe that last
  // read would hang the loop's thread.
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Write(const std::string& text) const {
    // A failed ASSERT returns from Write only; the calling test goes on.
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseWriter() {
    ::close(fds[1]);
    // Marks the end as closed, so the destructor does not close a number the system may have given
    // to another descriptor since.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Stops at 0 (writer closed) as well as at -1 (pipe empty for now), so an empty result does not
// tell the two apart.
std::string ReadAll(int fd) {
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A watch that reads what came and ends the loop.
std::function<bool()> ReadThenStop(PollLoop& loop, int fd, std::string& into) {
  return [&loop, fd, &into] {
    into += ReadAll(fd);
    loop.Stop();
    return true;
  };
}

TEST(PollLoop, StopBeforeRunEndsRunAtOnce) {
  PollLoop loop;
  ASSERT_TRUE(loop.ok());
  // The stop has to be remembered: with nothing watched and no other thread, Run would otherwise
  // never return.
  loop.Stop();
  loop.Run();
}

TEST(PollLoop, HandsEachWatchedDescriptorToItsOwnerUntilStoppedFromAnotherThread) {
  PollLoop loop;
  Pipe a, b;
  std::string from_a, from_b;
  // The two watches form a chain: "one" on a makes its owner write "two" to b, and b's owner ends
  // the loop.
  loop.Watch(a.fds[0], [&] {
    from_a += ReadAll(a.fds[0]);
    if (from_a == "one") b.Write("two");
    return true;
  });
  loop.Watch(b.fds[0], ReadThenStop(loop, b.fds[0], from_b));
  a.Write("one");
  loop.Run();
  EXPECT_EQ(from_a, "one");
  EXPECT_EQ(from_b, "two");

  PollLoop idle;
  std::thread stopper([&] {
    // Gives Run time to go to sleep first, so that Stop normally has to wake it from another
    // thread.
    std::this_thread::sleep_for(20ms);
    idle.Stop();
  });
  idle.Run();
  stopper.join();
}

TEST(PollLoop, RunsWhatAnotherThreadPostsOnItsOwnThreadAndMayWatchFromThere) {
  PollLoop loop;
  Pipe pipe;
  std::thread::id ran_on;
  std::string read;
  std::thread poster([&] {
    loop.Post([&] {
      ran_on = std::this_thread::get_id();
      // The watch is added from inside a task and its data written afterwards; Run can end only if
      // the loop takes up the new watch.
      loop.Watch(pipe.fds[0], ReadThenStop(loop, pipe.fds[0], read));
      pipe.Write("after the watch");
    });
  });
  loop.Run();
  poster.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(read, "after the watch");
}

TEST(PollLoop, DropsAWatchWhoseOwnerIsDone) {
  PollLoop loop;
  Pipe closed, open;
  int calls = 0;
  loop.Watch(closed.fds[0], [&] {
    ++calls;
    // Returning false ends the watch. Kept, it would be called again on later turns and calls
    // would pass 1.
    return false;  // at end of file: readable on every turn from now on
  });
  int turns = 0;
  loop.Watch(open.fds[0], [&] {
    ReadAll(open.fds[0]);
    if (++turns == 3) loop.Stop();
    // Makes the pipe readable again, which brings on the next turn until the third has called
    // Stop.
    open.Write("x");
    return true;
  });
  closed.CloseWriter();
  open.Write("x");
  loop.Run();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(turns, 3);
}

// A guest with one pipe and a turn it asks for at a time of its own.
class Guest final : public PollLoop::Guest {
 public:
  Guest(PollLoop& loop, int fd, PollLoop::Clock::time_point wake) : loop_(loop), fd_(fd), wake_(wake) {}
  void Prepare(std::vector<pollfd>& fds, PollLoop::Clock::time_point& wake) override {
    fds.push_back({fd_, POLLIN, 0});
    // Takes the minimum so that an earlier time already in wake is not pushed back.
    wake = std::min(wake, wake_);
  }
  void Dispatch(std::span<const pollfd> fds) override {
    // Only the guest's own entry may arrive here, not the one for the pipe watched beside it.
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(fds[0].fd, fd_);
    if (fds[0].revents & POLLIN) read += ReadAll(fd_);
    // A turn may come early because of data, so the time is checked again before stopping.
    if (PollLoop::Clock::now() >= wake_) {
      woke = true;
      loop_.Stop();
    }
  }
  std::string read;
  bool woke = false;

 private:
  PollLoop& loop_;
  int fd_;
  PollLoop::Clock::time_point wake_;
};

TEST(PollLoop, GivesAGuestItsDescriptorsAndATurnWhenItIsDue) {
  PollLoop loop;
  Pipe watched, guests;
  loop.Watch(watched.fds[0], [&] {
    ReadAll(watched.fds[0]);
    return true;
  });
  const auto began = PollLoop::Clock::now();
  Guest guest(loop, guests.fds[0], began + 50ms);
  loop.Invite(&guest);
  guests.Write("hello");
  watched.Write("noise");
  loop.Run();
  EXPECT_EQ(guest.read, "hello");
  EXPECT_TRUE(guest.woke);
}

TEST(PollLoop, CallWaitsForItsTaskOnTheLoopsThreadAndForgetEndsOnlyThatOwnersWatches) {
  PollLoop loop;
  std::thread runner([&] { loop.Run(); });
  Pipe a, b;
  // Only the addresses serve as owner keys; the equal values show that they are not compared.
  const int mine = 0, theirs = 0;
  // Atomic because the loop's thread counts while the test's thread polls.
  std::atomic<int> from_a{0}, from_b{0};
  std::thread::id ran_on;
  loop.Call([&] {
    ran_on = std::this_thread::get_id();
    // Goes on while a read brings something; an empty read returns false and ends the watch.
    loop.Watch(
        a.fds[0], [&] { return !ReadAll(a.fds[0]).empty() && ++from_a > 0; }, &mine);
    loop.Watch(
        b.fds[0], [&] { return !ReadAll(b.fds[0]).empty() && ++from_b > 0; }, &theirs);
    // Called again from the loop's own thread, it runs at once instead of waiting for itself.
    bool nested = false;
    loop.Call([&] { nested = true; });
    EXPECT_TRUE(nested);
  });
  EXPECT_EQ(ran_on, runner.get_id());

  a.Write("x");
  b.Write("x");
  while (from_a == 0 || from_b == 0) std::this_thread::sleep_for(1ms);
  // Call returns after Forget has run, so the "y" written next can no longer reach a's watch.
  loop.Call([&] { loop.Forget(&mine); });
  a.Write("y");
  b.Write("y");
  while (from_b < 2) std::this_thread::sleep_for(1ms);
  // A turn after b's: a's byte was there all along and nobody took it.
  loop.Call([] {});
  EXPECT_EQ(from_a, 1);
  EXPECT_EQ(ReadAll(a.fds[0]), "y");

  loop.Stop();
  runner.join();
}

TEST(PollLoop, TheProcessLoopIsOneAndTurnsOnAThreadOfItsOwn) {
  PollLoop* loop = ProcessLoop();
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(ProcessLoop(), loop);
  // Starts as this thread's id, so the check below fails if the task does not run.
  std::thread::id ran_on = std::this_thread::get_id();
  // Linux thread names take at most 16 bytes, the closing NUL included.
  char name[16] = {};
  loop->Call([&] {
    ran_on = std::this_thread::get_id();
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_STREQ(name, "quern-loop");
}

}  // namespace
}  // namespace support
