/*
 * Tests the Unix socket that ListenPluginSocket creates: its name and place, its group and mode,
 * the errors, and who removes the file and when. Each test works in a new temporary directory, so
 * a file left behind is easy to see. Results are checked with ok() before value() is used, and the
 * state of the socket is read from the file system or the kernel rather than from the listener
 * alone.
 */
#include "plugin/listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace plugin {
namespace {

namespace fs = std::filesystem;

class ListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quern-listener-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// Tells whether something accepts connections at the path, which a mere look at the file cannot
// show.
bool Connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy writes no terminator; the zeroed address and the one byte held back provide it.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST_F(ListenerTest, FreshPluginNameInTheDirectoryAndRemovedOnClose) {
  auto first = ListenPluginSocket({dir_, std::nullopt});
  // A trailing slash on the directory must be accepted as well.
  auto second = ListenPluginSocket({dir_ + "/", std::nullopt});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  const std::string path = first.value().path();
  EXPECT_TRUE(std::regex_match(path, std::regex(dir_ + "/plugin[0-9]+"))) << path;
  EXPECT_NE(path, second.value().path());
  EXPECT_TRUE(fs::is_socket(path));
  EXPECT_TRUE(Connects(path));
  first.value().Close();
  EXPECT_FALSE(fs::exists(path));
  first.value().Close();  // twice is harmless
  // Closing one listener must leave the file of the other alone.
  EXPECT_TRUE(fs::exists(second.value().path()));
}

TEST_F(ListenerTest, UnlinkRemovesTheFileAndKeepsTheSocketUntilClose) {
  auto made = ListenPluginSocket({dir_, std::nullopt});
  ASSERT_TRUE(made.ok()) << made.error();
  Listener& listener = made.value();
  const std::string path = listener.path();
  listener.Unlink();
  EXPECT_FALSE(fs::exists(path));
  // With the file gone nobody can connect by path, so the kernel is asked whether the socket still
  // listens.
  int listening = 0;
  socklen_t size = sizeof listening;
  ASSERT_EQ(::getsockopt(listener.fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
  EXPECT_EQ(listening, 1);
  // A later socket at the same path is not the listener's to remove.
  auto other = ListenPluginSocket({dir_, std::nullopt});
  ASSERT_TRUE(other.ok()) << other.error();
  // Puts a different socket at the old path. Having removed its own file once, the listener must
  // not remove this one, neither on a second Unlink nor on Close.
  ASSERT_EQ(::rename(other.value().path().c_str(), path.c_str()), 0);
  listener.Unlink();
  listener.Close();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(listener.fd(), -1);
}

TEST_F(ListenerTest, MovedListenerOwnsTheFile) {
  std::string path;
  {
    auto made = ListenPluginSocket({dir_, std::nullopt});
    ASSERT_TRUE(made.ok());
    // Both objects end with this block. The file must exist until then and be gone afterwards, so
    // ownership passes with the move.
    Listener moved = std::move(made.value());
    path = moved.path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ListenerTest, GroupByNameOrNumberGivesMode0660) {
  const std::string gid = std::to_string(getgid());
  // The lookup by name is tried only when the test runs with group 0; otherwise the number is used
  // twice.
  for (const std::string& group : {gid, std::string(getgid() == 0 ? "root" : gid)}) {
    auto made = ListenPluginSocket({dir_, group});
    ASSERT_TRUE(made.ok()) << made.error();
    struct stat st {};
    ASSERT_EQ(::stat(made.value().path().c_str(), &st), 0);
    // The mask drops the bits for the file type and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, getgid());
  }
}

TEST_F(ListenerTest, FailuresReadLikeGoAndLeaveNothingBehind) {
  auto unknown = ListenPluginSocket({dir_, "no-such-group-quern"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(),
            "failed to find gid from \"no-such-group-quern\": group: unknown group no-such-group-quern");
  EXPECT_TRUE(fs::is_empty(dir_));

  auto missing = ListenPluginSocket({dir_ + "/missing", std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(std::regex_match(
      missing.error(), std::regex("open " + dir_ + "/missing/plugin[0-9]+: no such file or directory")))
      << missing.error();

  // The directory exists, so only length can be at fault: 26 characters, a slash and 100 more make
  // 127, over the 108 bytes Linux has for a socket path.
  const std::string deep = dir_ + "/" + std::string(100, 'd');
  fs::create_directory(deep);
  auto too_long = ListenPluginSocket({deep, std::nullopt});
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(too_long.error().ends_with(": bind: invalid argument")) << too_long.error();
  EXPECT_TRUE(fs::is_empty(deep));
}

TEST_F(ListenerTest, EmptyDirectoryMeansTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.c_str(), 1);
  auto made = ListenPluginSocket({"", std::nullopt});
  // Restored before the first assertion, so that a failure cannot leave TMPDIR pointing to a
  // directory that TearDown deletes.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(fs::path(made.value().path()).parent_path(), fs::path(dir_));
}

}  // namespace
}  // namespace plugin
