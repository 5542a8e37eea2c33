/*
 * Creates the listening socket in steps: reserve a free name, bind to it, listen, then optionally
 * hand the file to a group. Once bind succeeds, a Listener owns both the descriptor and the file,
 * so each later error return cleans up through its destructor. On success that ownership moves to
 * the caller inside the Result.
 */
#include "plugin/listener.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/goformat.h"
#include "support/strconv.h"

namespace plugin {
namespace {

// Go prints errno texts in lower case.
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Only a capital not followed by another capital is lowered: "No such file" becomes "no such
  // file", while a text that starts with an acronym stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// os.CreateTemp(dir, "plugin"): an exclusive new file, closed and removed at
// once; only the unique name is wanted.
support::Result<std::string> ReserveTempName(const std::string& dir) {
  std::random_device device;
  std::mt19937 rng(device());
  std::string path;
  // Only a name already taken leads to another try; any other error, such as a missing directory,
  // would recur and is returned at once.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = JoinPath(dir, "plugin" + std::to_string(rng()));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      // The file has to go because bind refuses a path that already exists.
      if (::unlink(path.c_str()) != 0)
        return support::Result<std::string>::Error("remove " + path + ": " + ErrnoText(errno));
      return path;
    }
    if (errno != EEXIST) return support::Result<std::string>::Error("open " + path + ": " + ErrnoText(errno));
  }
  return support::Result<std::string>::Error("open " + path + ": file exists");
}

support::Result<gid_t> LookupGroup(const std::string& group) {
  // A number is taken as the gid itself, without a lookup in the group database.
  if (const auto numeric = support::Atoi(group); numeric.ok()) return static_cast<gid_t>(numeric.value());
  std::vector<char> buf(4096);
  struct group entry {};
  struct group* found = nullptr;
  int rc;
  // ERANGE means the buffer is too small for the entry. It doubles from 4096 bytes up to 1 MiB,
  // after which ERANGE is reported like any other error.
  while ((rc = getgrnam_r(group.c_str(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || found == nullptr) {
    // A missing group shows up as rc 0 with no entry, and ENOENT and ESRCH are treated the same
    // way; other codes keep their own text.
    const std::string cause =
        rc != 0 && rc != ENOENT && rc != ESRCH ? ErrnoText(rc) : "group: unknown group " + group;
    return support::Result<gid_t>::Error("failed to find gid from " + support::Quote(group) + ": " + cause);
  }
  return found->gr_gid;
}

}  // namespace

SocketSettings SocketSettingsFromEnv() {
  SocketSettings settings;
  if (const char* dir = std::getenv("PLUGIN_UNIX_SOCKET_DIR")) settings.dir = dir;
  if (const char* group = std::getenv("PLUGIN_UNIX_SOCKET_GROUP"); group && *group) settings.group = group;
  return settings;
}

Listener::Listener(Listener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), linked_(other.linked_) {
  // The source gives up both the descriptor and the file, so its destructor neither closes nor
  // deletes what now belongs to this object.
  other.fd_ = -1;
  other.linked_ = false;
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Releases the socket held so far, whose descriptor and path would otherwise be overwritten
    // and lost.
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    linked_ = other.linked_;
    other.fd_ = -1;
    other.linked_ = false;
  }
  return *this;
}

void Listener::Unlink() {
  if (!linked_) return;
  // Cleared first, so that a later call cannot delete a file that something else has since created
  // at the same path.
  linked_ = false;
  ::unlink(path_.c_str());
}

void Listener::Close() {
  Unlink();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

support::Result<Listener> ListenPluginSocket(const SocketSettings& settings) {
  using R = support::Result<Listener>;
  const auto path = ReserveTempName(settings.dir.empty() ? TempDir() : settings.dir);
  if (!path.ok()) return R::Error(path.error());

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.value();
  // Using >= keeps one byte for the terminating zero: with the 108 bytes of Linux, a path of 107
  // characters fits and one of 108 is refused.
  if (p.size() >= sizeof addr.sun_path) return R::Error("listen unix " + p + ": bind: invalid argument");
  std::memcpy(addr.sun_path, p.data(), p.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return R::Error("listen unix " + p + ": socket: " + ErrnoText(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved because close may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    return R::Error("listen unix " + p + ": bind: " + ErrnoText(err));
  }
  // From here the socket file exists; the Listener removes it on any failure.
  Listener listener(fd, p);
  if (::listen(fd, SOMAXCONN) != 0) return R::Error("listen unix " + p + ": listen: " + ErrnoText(errno));

  if (settings.group) {
    const auto gid = LookupGroup(*settings.group);
    if (!gid.ok()) return R::Error(gid.error());
    // A uid of -1 leaves the owner unchanged.
    if (::chown(p.c_str(), static_cast<uid_t>(-1), gid.value()) != 0)
      return R::Error("chown " + p + ": " + ErrnoText(errno));
    // Runs after chown, so that the wider mode never applies to the group the file was created
    // with.
    if (::chmod(p.c_str(), 0660) != 0) return R::Error("chmod " + p + ": " + ErrnoText(errno));
  }
  return listener;
}

}  // namespace plugin
