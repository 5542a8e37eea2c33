// The plugin socket: a Unix-domain listener at a fresh temporary path that
// the serving layer owns, so that the handshake line can go out as soon as
// the socket listens; gRPC gets the connections afterwards.
#pragma once

#include <optional>
#include <string>

#include "support/result.h"

namespace plugin {

struct SocketSettings {
  std::string dir;                   // empty: the system's temporary directory
  std::optional<std::string> group;  // set: give the socket this group and mode 0660
};

// Reads PLUGIN_UNIX_SOCKET_DIR and PLUGIN_UNIX_SOCKET_GROUP.
SocketSettings SocketSettingsFromEnv();

class Listener {
 public:
  Listener() = default;
  Listener(int fd, std::string path) : fd_(fd), path_(std::move(path)), linked_(fd >= 0) {}
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { Close(); }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Deletes the socket file and keeps listening: what connected stays
  // connected, nobody new finds the socket. Safe to call twice.
  void Unlink();
  // Stops listening and deletes the socket file; safe to call twice.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
  bool linked_ = false;
};

// The error texts read like Go's ("open /x/plugin123: no such file or directory",
// "failed to find gid from \"g\": group: unknown group g").
support::Result<Listener> ListenPluginSocket(const SocketSettings& settings);

}  // namespace plugin
