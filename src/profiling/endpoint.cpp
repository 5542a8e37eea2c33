// The profiling endpoint: an HTTP/1.1 server on ../.quern/pprof with the one
// route of Go's net/http/pprof that the provider offers.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "profiling/goroutine.h"
#include "profiling/pprof.h"
#include "profiling/stacks.h"
#include "support/poll_loop.h"
#include "support/strconv.h"

namespace profiling {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Relative on purpose: the path always fits a socket address, however long the working directory's path is.
constexpr char kDirectory[] = "../.quern";
constexpr char kSocketPath[] = "../.quern/pprof";
constexpr std::string_view kRoute = "/debug/pprof/goroutine";

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

struct Reply {
  http::status status = http::status::ok;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's url unescaping: nothing on a malformed escape; in a query component '+' is a blank.
std::optional<std::string> Unescape(std::string_view text, bool query_component) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && query_component) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

using Form = std::vector<std::pair<std::string, std::string>>;

// url.ParseQuery: pairs with a semicolon or a bad escape are dropped.
void ParseQuery(std::string_view query, Form& form) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), true);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (key && value) form.emplace_back(std::move(*key), std::move(*value));
  }
}

std::string FormValue(const Form& form, std::string_view key) {
  for (const auto& [k, v] : form)
    if (k == key) return v;
  return {};
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Request.FormValue's sources: a form-encoded body of POST, PUT and PATCH first, then the query.
Form RequestForm(const http::request<http::string_body>& request, std::string_view query) {
  Form form;
  const http::verb method = request.method();
  if (method == http::verb::post || method == http::verb::put || method == http::verb::patch) {
    std::string_view type = View(request[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    if (EqualsIgnoreCase(type, "application/x-www-form-urlencoded")) ParseQuery(request.body(), form);
  }
  ParseQuery(query, form);
  return form;
}

// Anything malformed or out of range counts as 0, as the pprof handler takes it.
long long DebugLevel(std::string_view text) {
  const support::Result<int64_t> level = support::Atoi(text);
  return level.ok() ? level.value() : 0;
}

std::int64_t NowNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Reply NotFound() {
  Reply reply;
  reply.status = http::status::not_found;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  reply.body = "404 page not found";
  return reply;
}

Reply Goroutines(const Form& form) {
  Reply reply;
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  const long long debug = DebugLevel(FormValue(form, "debug"));
  const std::int64_t time_nanos = NowNanos();
  const int level = debug >= 2 ? 2 : debug == 1 ? 1 : 0;
  std::optional<std::string> body = GoroutineProfile(SnapshotThreads(), level, time_nanos);
  if (!body) {
    reply.status = http::status::internal_server_error;
    reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    reply.body = "Could not write profile: compression failed\n";
    return reply;
  }
  if (level == 0) {
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"goroutine\"");
  } else {
    reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  }
  reply.body = std::move(*body);
  return reply;
}

// The request target in origin form or absolute form; nothing when its path has a malformed escape.
std::optional<Reply> Answer(const http::request<http::string_body>& request) {
  std::string_view target = View(request.target());
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      const std::size_t slash = target.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  const std::size_t question = target.find('?');
  const std::optional<std::string> path = Unescape(target.substr(0, question), false);
  if (!path) return std::nullopt;
  if (*path != kRoute) return NotFound();
  return Goroutines(RequestForm(
      request, question == std::string_view::npos ? std::string_view() : target.substr(question + 1)));
}

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7],
                utc.tm_mday, kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

// A request the parser refused, answered as Go's server answers it before closing.
std::string Refusal(std::string_view status_line) {
  std::string text = "HTTP/1.1 ";
  text.append(status_line);
  text += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  text.append(status_line);
  return text;
}

using Clock = std::chrono::steady_clock;

// One client: the bytes it sent that are not parsed yet, the request being
// read, or the answer being written.
struct Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { ::close(fd); }
  bool writing() const { return !out.empty(); }

  const int fd;
  std::string in;
  std::optional<http::request_parser<http::string_body>> parser;
  bool continued = false;  // "100 Continue" sent for this request
  std::string out;
  std::size_t sent = 0;
  bool close_after = false;
  bool closing = false;
  Clock::time_point deadline;
};

// The whole endpoint on one thread: poll(2) over the listener and every
// connection, so that an idle client costs a descriptor and a few bytes, not
// a thread. What a client may cost is bounded: the number of connections
// (more wait in the listen backlog), the size of a request, and the time it
// takes to send a request or read an answer. Its turns run in the
// process's background loop.
class Server final : public support::PollLoop::Guest {
 public:
  Server(int listener, const EndpointLimits& limits) : listener_(listener), limits_(limits) {}
  ~Server() override { ::close(listener_); }

  void Prepare(std::vector<pollfd>& fds, Clock::time_point& wake) override {
    const std::size_t start = fds.size();
    prepared_ = false;
    try {
      const Clock::time_point now = Clock::now();
      const bool accepting = connections_.size() < limits_.connections && now >= accept_again_;
      fds.push_back({listener_, static_cast<short>(accepting ? POLLIN : 0), 0});
      if (!accepting) wake = std::min(wake, accept_again_);
      for (const auto& c : connections_) {
        fds.push_back({c->fd, static_cast<short>(c->writing() ? POLLOUT : POLLIN), 0});
        wake = std::min(wake, c->deadline);
      }
      prepared_ = true;
    } catch (...) {
      // Out of memory: no turn this time, another a little later.
      fds.resize(start);
      wake = std::min(wake, Clock::now() + std::chrono::milliseconds(10));
    }
  }

  // Each connection is looked at once; a closed one is dropped after the pass.
  void Dispatch(std::span<const pollfd> fds) override {
    if (!prepared_ || fds.size() != connections_.size() + 1) return;
    try {
      const Clock::time_point after = Clock::now();
      for (std::size_t i = 0; i < connections_.size(); ++i) {
        Connection& c = *connections_[i];
        const short events = fds[i + 1].revents;
        try {
          if (after >= c.deadline) {
            c.closing = true;  // too slow: cut, even while it still trickles in
          } else if (events & (POLLIN | POLLOUT | POLLERR | POLLHUP)) {
            c.closing = !(c.writing() ? Write(c) : Read(c));
          }
        } catch (...) {
          c.closing = true;  // out of memory: drop this client, keep the process
        }
      }
      std::erase_if(connections_, [](const auto& c) { return c->closing; });
      if (fds[0].revents & POLLIN) Accept();
    } catch (...) {
      // Out of memory between connections: try again a little later.
      accept_again_ = Clock::now() + std::chrono::milliseconds(10);
    }
  }

 private:
  // Temporary accept failures back off as Go's server does.
  void Accept() {
    while (connections_.size() < limits_.connections) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          backoff_ = backoff_.count() == 0 ? std::chrono::milliseconds(5)
                                           : std::min(backoff_ * 2, std::chrono::milliseconds(1000));
          accept_again_ = Clock::now() + backoff_;
        }
        return;
      }
      backoff_ = std::chrono::milliseconds(0);
      std::unique_ptr<Connection> c(new (std::nothrow) Connection(fd));
      if (!c) {
        ::close(fd);
        return;
      }
      NextRequest(*c);  // should this throw, c closes the descriptor
      connections_.push_back(std::move(c));
    }
  }

  void NextRequest(Connection& c) {
    c.out.clear();
    c.sent = 0;
    c.parser.emplace();
    c.continued = false;
    c.parser->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    c.parser->body_limit(limits_.body_bytes);
    c.parser->eager(true);
    c.deadline = Clock::now() + limits_.timeout;
    Parse(c);
  }

  // False: close the connection.
  bool Read(Connection& c) {
    char chunk[16 << 10];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;  // gone, or a request cut short: nothing to answer
    c.in.append(chunk, static_cast<std::size_t>(n));
    Parse(c);
    return true;
  }

  void Parse(Connection& c) {
    error_code ec;
    while (!c.in.empty() && !c.parser->is_done()) {
      const std::size_t used = c.parser->put(boost::asio::buffer(c.in.data(), c.in.size()), ec);
      c.in.erase(0, used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
    }
    if (ec == http::error::header_limit) {
      Refuse(c, "431 Request Header Fields Too Large");
    } else if (ec == http::error::body_limit) {
      Refuse(c, "413 Request Entity Too Large");
    } else if (ec) {
      Refuse(c, "400 Bad Request");
    } else if (c.parser->is_done()) {
      Respond(c);
    } else if (c.parser->is_header_done() && !c.continued &&
               EqualsIgnoreCase(View(c.parser->get()[http::field::expect]), "100-continue")) {
      // Small enough to go at once; if it cannot, the client sends the body anyway.
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] const ssize_t n = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
      c.continued = true;
    }
  }

  void Refuse(Connection& c, std::string_view status_line) { StartWrite(c, Refusal(status_line), true); }

  void Respond(Connection& c) {
    const http::request<http::string_body>& request = c.parser->get();
    std::optional<Reply> reply = Answer(request);
    if (!reply) {
      Refuse(c, "400 Bad Request");
      return;
    }
    http::response<http::string_body> response{reply->status, 11};
    for (auto& [name, value] : reply->headers) response.set(name, value);
    response.set(http::field::date, HttpDate());
    response.body() = std::move(reply->body);
    const bool keep_alive = request.keep_alive();
    response.keep_alive(keep_alive);
    response.prepare_payload();
    std::ostringstream text;
    if (request.method() == http::verb::head) {
      text << response.base();
    } else {
      text << response;
    }
    StartWrite(c, std::move(text).str(), !keep_alive);
  }

  void StartWrite(Connection& c, std::string bytes, bool close_after) {
    c.parser.reset();
    c.out = std::move(bytes);
    c.sent = 0;
    c.close_after = close_after;
    c.deadline = Clock::now() + limits_.timeout;
  }

  // False: close the connection.
  bool Write(Connection& c) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    c.sent += static_cast<std::size_t>(n);
    if (c.sent < c.out.size()) return true;
    if (c.close_after) return false;
    NextRequest(c);
    return true;
  }

  int listener_;
  EndpointLimits limits_;
  std::vector<std::unique_ptr<Connection>> connections_;
  bool prepared_ = false;
  Clock::time_point accept_again_{};
  std::chrono::milliseconds backoff_{0};
};

int OpenListener() {
  if (::mkdir(kDirectory, 0700) != 0 && errno != EEXIST) return -1;
  if (::unlink(kSocketPath) != 0 && errno != ENOENT) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Started with a standard stream closed, the socket could take its number,
  // and the serving layer later puts its pipes on 1 and 2.
  if (fd <= STDERR_FILENO) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (moved < 0) return -1;
    fd = moved;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof kSocketPath <= sizeof address.sun_path);
  std::memcpy(address.sun_path, kSocketPath, sizeof kSocketPath);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void StartEndpoint(const EndpointLimits& limits) {
  const int listener = OpenListener();
  if (listener < 0) return;
  // The listener and its server stay for the process's life; the socket file outlives the process.
  support::PollLoop* loop = support::ProcessLoop();
  Server* server = loop == nullptr ? nullptr : new (std::nothrow) Server(listener, limits);
  if (server == nullptr) {
    ::close(listener);
    return;
  }
  try {
    loop->Post([loop, server] { loop->Invite(server); });
  } catch (...) {
    delete server;
  }
}

}  // namespace profiling
