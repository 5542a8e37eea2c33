// The profiling endpoint: an HTTP/1.1 server on ../.quern/pprof with the one
// route of Go's net/http/pprof that the provider offers.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "profiling/goroutine.h"
#include "profiling/pprof.h"
#include "profiling/stacks.h"
#include "support/strconv.h"

namespace profiling {
namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// Relative on purpose: the path always fits a socket address, however long the working directory's path is.
constexpr char kDirectory[] = "../.quern";
constexpr char kSocketPath[] = "../.quern/pprof";
constexpr std::string_view kRoute = "/debug/pprof/goroutine";
constexpr char kThreadName[] = "quern-pprof";
constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kBodyLimit = 10 << 20;

// Beast's synchronous stream concept over a connected socket. Sends never
// raise SIGPIPE: a client that hangs up must not end the provider.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      while (true) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ec.assign(errno, boost::system::system_category());
          return 0;
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        ec = {};
        return static_cast<std::size_t>(n);
      }
    }
    ec = {};
    return 0;
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer buffer = *it;
      if (buffer.size() == 0) continue;
      while (true) {
        const ssize_t n = ::send(fd_, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          ec.assign(errno, boost::system::system_category());
          return 0;
        }
        ec = {};
        return static_cast<std::size_t>(n);
      }
    }
    ec = {};
    return 0;
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  void WriteAll(std::string_view bytes) {
    error_code ec;
    boost::asio::write(*this, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }

 private:
  int fd_;
};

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
void Refuse(SocketStream& stream, std::string_view status_line) {
  std::string text = "HTTP/1.1 ";
  text.append(status_line);
  text += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  text.append(status_line);
  stream.WriteAll(text);
}

void ServeConnection(int fd) {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  SocketStream stream(fd);
  boost::beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (!ec && !parser.is_done()) {
      if (EqualsIgnoreCase(View(parser.get()[http::field::expect]), "100-continue"))
        stream.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
      http::read(stream, buffer, parser, ec);
    }
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        Refuse(stream, "431 Request Header Fields Too Large");
      } else if (ec == http::error::body_limit) {
        Refuse(stream, "413 Request Entity Too Large");
      } else if (ec.category() != boost::system::system_category() && ec != http::error::end_of_stream &&
                 ec != http::error::partial_message && ec != boost::asio::error::eof) {
        Refuse(stream, "400 Bad Request");
      }
      break;
    }
    const http::request<http::string_body>& request = parser.get();
    std::optional<Reply> reply = Answer(request);
    if (!reply) {
      Refuse(stream, "400 Bad Request");
      break;
    }
    http::response<http::string_body> response{reply->status, 11};
    for (auto& [name, value] : reply->headers) response.set(name, value);
    response.set(http::field::date, HttpDate());
    response.body() = std::move(reply->body);
    const bool keep_alive = request.keep_alive();
    response.keep_alive(keep_alive);
    response.prepare_payload();
    if (request.method() == http::verb::head) {
      http::response_serializer<http::string_body> serializer{response};
      http::write_header(stream, serializer, ec);
    } else {
      http::write(stream, response, ec);
    }
    if (ec || !keep_alive) break;
  }
  ::close(fd);
}

void ServeConnectionSafely(int fd) {
  try {
    ServeConnection(fd);
  } catch (...) {
    ::close(fd);  // out of memory: drop this client, keep the process
  }
}

// One thread per connection and no time-outs, like Go's http.Server with
// default settings; temporary accept failures back off as Go's does.
void AcceptLoop(int listener) {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  auto delay = std::chrono::milliseconds(0);
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay * 2, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(delay);
        continue;
      }
      return;
    }
    delay = std::chrono::milliseconds(0);
    try {
      std::thread(ServeConnectionSafely, fd).detach();
    } catch (...) {
      ::close(fd);
    }
  }
}

int OpenListener() {
  if (::mkdir(kDirectory, 0700) != 0 && errno != EEXIST) return -1;
  if (::unlink(kSocketPath) != 0 && errno != ENOENT) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

void StartEndpoint() {
  const int listener = OpenListener();
  if (listener < 0) return;
  // The listener stays open for the process's life; its file outlives the process.
  try {
    std::thread(AcceptLoop, listener).detach();
  } catch (...) {
  }
}

}  // namespace profiling
