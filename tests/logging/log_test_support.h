// Captures what the process's log writes, through a pipe in place of its
// output, for tests of whoever writes to it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logging/log.h"

namespace logging::testing_support {

class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    logging::SetOutput(fds_[1]);
  }
  ~LogCapture() {
    logging::SetOutput(STDERR_FILENO);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::vector<nlohmann::json> Entries() {
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    std::vector<nlohmann::json> entries;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      entries.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    EXPECT_EQ(start, text.size()) << "every entry ends with a newline";
    return entries;
  }

 private:
  int fds_[2];
};

}  // namespace logging::testing_support
