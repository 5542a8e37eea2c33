// The profiling endpoint, driven over its socket as a client would.
#include "profiling/pprof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace pprof_test {

constexpr char kSocket[] = "../.quern/pprof";

// A fresh temporary directory with a working directory inside it, so that
// ../.quern lands in the temporary directory.
class TempCwd {
 public:
  explicit TempCwd(const std::string& leaf = "work") {
    char pattern[] = "/tmp/quern-pprof-XXXXXX";
    root_ = ::mkdtemp(pattern);
    work_ = root_ / leaf;
    fs::create_directories(work_);
    previous_ = fs::current_path();
    fs::current_path(work_);
  }
  ~TempCwd() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    for (const auto& entry : fs::recursive_directory_iterator(root_, ec))
      if (entry.is_directory(ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  const fs::path& work() const { return work_; }

 private:
  fs::path root_;
  fs::path work_;
  fs::path previous_;
};

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

class Client {
 public:
  explicit Client(const std::string& path = kSocket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }

  void Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // One response; the body by Content-Length, else up to the end of the stream.
  std::optional<Response> Read(bool head = false) {
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!Fill()) return std::nullopt;
    const std::size_t end = buffer_.find("\r\n\r\n");
    std::istringstream lines(buffer_.substr(0, end));
    buffer_.erase(0, end + 4);
    Response response;
    std::string line;
    std::getline(lines, line);
    if (line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    response.status = std::atoi(line.c_str() + 9);
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) return std::nullopt;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      response.headers[name] = value;
    }
    if (head) return response;
    if (response.has("content-length")) {
      const std::size_t length = std::stoul(response.header("content-length"));
      while (buffer_.size() < length)
        if (!Fill()) return std::nullopt;
      response.body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    } else {
      while (Fill()) {
      }
      response.body = std::move(buffer_);
      buffer_.clear();
    }
    return response;
  }

  // True when the server closed the connection.
  bool AtEnd() { return buffer_.empty() && !Fill(); }
  // True when the server closes the connection within `wait`, whatever it sent before.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      if (!Fill()) return true;
    }
  }

 private:
  bool Fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::string Request(const std::string& target, const std::string& method = "GET",
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + extra + "\r\n";
}

std::optional<Response> Fetch(const std::string& target, const std::string& method = "GET",
                              const std::string& extra = "") {
  Client client;
  if (!client.connected()) return std::nullopt;
  client.Send(Request(target, method, extra));
  return client.Read(method == "HEAD");
}

bool IsSocket(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<std::string> Gunzip(const std::string& data) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + 15) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    char chunk[65536];
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// Just enough of the protocol-buffer wire format to read a profile.
struct Field {
  std::uint64_t number = 0;
  std::uint64_t varint = 0;
  std::string bytes;
  bool length_delimited = false;
};

std::optional<std::uint64_t> ReadVarint(const std::string& data, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64 && at < data.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(data[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

std::optional<std::vector<Field>> DecodeMessage(const std::string& data) {
  std::vector<Field> fields;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto key = ReadVarint(data, at);
    if (!key) return std::nullopt;
    Field field;
    field.number = *key >> 3;
    switch (*key & 7) {
      case 0: {
        const auto v = ReadVarint(data, at);
        if (!v) return std::nullopt;
        field.varint = *v;
        break;
      }
      case 2: {
        const auto length = ReadVarint(data, at);
        if (!length || *length > data.size() - at) return std::nullopt;
        field.bytes = data.substr(at, *length);
        field.length_delimited = true;
        at += *length;
        break;
      }
      default:
        return std::nullopt;  // the profile uses no other wire types
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

std::vector<std::uint64_t> PackedOrSingle(const Field& field) {
  std::vector<std::uint64_t> values;
  if (!field.length_delimited) return {field.varint};
  std::size_t at = 0;
  while (at < field.bytes.size()) {
    const auto v = ReadVarint(field.bytes, at);
    if (!v) return {};
    values.push_back(*v);
  }
  return values;
}

struct Profile {
  std::vector<std::string> strings;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sample_types;  // (type, unit)
  std::pair<std::uint64_t, std::uint64_t> period_type{0, 0};
  std::int64_t period = 0;
  std::int64_t time_nanos = 0;
  struct Sample {
    std::vector<std::uint64_t> locations;
    std::vector<std::uint64_t> values;
  };
  std::vector<Sample> samples;
  struct Location {
    std::uint64_t mapping = 0;
    std::uint64_t address = 0;
    std::vector<std::uint64_t> functions;
  };
  std::map<std::uint64_t, Location> locations;
  struct Function {
    std::uint64_t name = 0;
    std::uint64_t system_name = 0;
    std::uint64_t filename = 0;
  };
  std::map<std::uint64_t, Function> functions;
  struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t limit = 0;
    std::uint64_t filename = 0;
    bool has_functions = false;
  };
  std::map<std::uint64_t, Mapping> mappings;

  std::string String(std::uint64_t index) const {
    return index < strings.size() ? strings[index] : "<bad index>";
  }
  // Names of the functions of a sample, innermost first.
  std::vector<std::string> FunctionNames(const Sample& sample) const {
    std::vector<std::string> names;
    for (const std::uint64_t id : sample.locations) {
      auto loc = locations.find(id);
      if (loc == locations.end()) continue;
      for (const std::uint64_t f : loc->second.functions) {
        auto fn = functions.find(f);
        if (fn != functions.end()) names.push_back(String(fn->second.name));
      }
    }
    return names;
  }
};

std::optional<std::pair<std::uint64_t, std::uint64_t>> DecodeValueType(const std::string& bytes) {
  const auto fields = DecodeMessage(bytes);
  if (!fields) return std::nullopt;
  std::pair<std::uint64_t, std::uint64_t> vt{0, 0};
  for (const Field& f : *fields) {
    if (f.number == 1) vt.first = f.varint;
    if (f.number == 2) vt.second = f.varint;
  }
  return vt;
}

std::optional<Profile> DecodeProfile(const std::string& data) {
  const auto top = DecodeMessage(data);
  if (!top) return std::nullopt;
  Profile profile;
  for (const Field& field : *top) {
    const auto inner = field.length_delimited ? DecodeMessage(field.bytes) : std::nullopt;
    switch (field.number) {
      case 1:
      case 11: {
        const auto vt = DecodeValueType(field.bytes);
        if (!vt) return std::nullopt;
        if (field.number == 1)
          profile.sample_types.push_back(*vt);
        else
          profile.period_type = *vt;
        break;
      }
      case 2: {
        if (!inner) return std::nullopt;
        Profile::Sample sample;
        for (const Field& f : *inner) {
          auto& target = f.number == 1 ? sample.locations : sample.values;
          if (f.number == 1 || f.number == 2)
            for (const auto v : PackedOrSingle(f)) target.push_back(v);
        }
        profile.samples.push_back(sample);
        break;
      }
      case 3: {
        if (!inner) return std::nullopt;
        std::uint64_t id = 0;
        Profile::Mapping m;
        for (const Field& f : *inner) {
          if (f.number == 1) id = f.varint;
          if (f.number == 2) m.start = f.varint;
          if (f.number == 3) m.limit = f.varint;
          if (f.number == 5) m.filename = f.varint;
          if (f.number == 7) m.has_functions = f.varint != 0;
        }
        profile.mappings[id] = m;
        break;
      }
      case 4: {
        if (!inner) return std::nullopt;
        std::uint64_t id = 0;
        Profile::Location loc;
        for (const Field& f : *inner) {
          if (f.number == 1) id = f.varint;
          if (f.number == 2) loc.mapping = f.varint;
          if (f.number == 3) loc.address = f.varint;
          if (f.number == 4) {
            const auto line = DecodeMessage(f.bytes);
            if (!line) return std::nullopt;
            for (const Field& l : *line)
              if (l.number == 1) loc.functions.push_back(l.varint);
          }
        }
        profile.locations[id] = loc;
        break;
      }
      case 5: {
        if (!inner) return std::nullopt;
        std::uint64_t id = 0;
        Profile::Function fn;
        for (const Field& f : *inner) {
          if (f.number == 1) id = f.varint;
          if (f.number == 2) fn.name = f.varint;
          if (f.number == 3) fn.system_name = f.varint;
          if (f.number == 4) fn.filename = f.varint;
        }
        profile.functions[id] = fn;
        break;
      }
      case 6:
        profile.strings.push_back(field.bytes);
        break;
      case 9:
        profile.time_nanos = static_cast<std::int64_t>(field.varint);
        break;
      case 12:
        profile.period = static_cast<std::int64_t>(field.varint);
        break;
      default:
        break;
    }
  }
  return profile;
}

pid_t CurrentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Threads that wait on a condition variable until released, each named
// and, when asked, with every signal blocked.
class ParkedThreads {
 public:
  ParkedThreads(int count, const char* name, bool block_signals = false) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, name, block_signals] { Run(name, block_signals); });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return static_cast<int>(tids_.size()) == count; });
  }
  ~ParkedThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  std::vector<pid_t> tids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tids_;
  }
  void Park();

 private:
  void Run(const char* name, bool block_signals) {
    ::pthread_setname_np(::pthread_self(), name);
    if (block_signals) {
      sigset_t all;
      sigfillset(&all);
      ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    Park();
  }
  friend void ParkedThreadBody(ParkedThreads* self);
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable wake_;
  std::vector<pid_t> tids_;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

// Out of line, so that the name stands in every parked thread's stack.
[[gnu::noinline]] void ParkedThreadBody(ParkedThreads* self) {
  std::unique_lock<std::mutex> lock(self->mutex_);
  self->tids_.push_back(CurrentTid());
  self->ready_.notify_all();
  self->wake_.wait(lock, [self] { return self->released_; });
  asm volatile("" ::: "memory");  // keep the frame: no tail call into the wait
}

void ParkedThreads::Park() { ParkedThreadBody(this); }

// The grouped listing's records: count, addresses, "#" lines.
struct Record {
  int count = 0;
  std::vector<std::string> addresses;
  std::vector<std::string> frames;
};

std::optional<std::pair<int, std::vector<Record>>> ParseGrouped(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::smatch m;
  if (!std::regex_match(line, m, std::regex("goroutine profile: total (\\d+)"))) return std::nullopt;
  const int total = std::stoi(m[1]);
  std::vector<Record> records;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (records.empty()) return std::nullopt;
      records.back().frames.push_back(line);
      continue;
    }
    if (!std::regex_match(line, m, std::regex("(\\d+) @((?: 0x[0-9a-f]+)+)"))) return std::nullopt;
    Record record;
    record.count = std::stoi(m[1]);
    std::istringstream addresses(m[2]);
    for (std::string a; addresses >> a;) record.addresses.push_back(a);
    records.push_back(record);
  }
  return std::make_pair(total, records);
}

bool Mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The block of the dump that belongs to one thread.
std::string ThreadBlock(const std::string& dump, pid_t tid) {
  const std::string head = "thread " + std::to_string(tid) + " [";
  std::size_t at = dump.rfind(head, 0) == 0 ? 0 : dump.find("\n" + head);
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  const std::size_t end = dump.find("\n\nthread ", at);
  return dump.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

class PprofEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    profiling::StartEndpoint();
    ASSERT_TRUE(IsSocket(kSocket));
  }
  TempCwd cwd_;
};

TEST(PprofStartup, OpensTheSocketOrStaysSilent) {
  const bool root = ::geteuid() == 0;
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  struct Case {
    const char* name;
    void (*prepare)(const TempCwd&);
    bool serves;
  };
  const Case cases[] = {
      {"fresh directory", [](const TempCwd&) {}, true},
      {"stale file",
       [](const TempCwd& t) {
         fs::create_directory(t.root() / ".quern");
         std::ofstream(t.root() / ".quern" / "pprof") << "left behind";
       },
       true},
      {"stale socket",
       [](const TempCwd& t) {
         fs::create_directory(t.root() / ".quern");
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, kSocket);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       true},
      {".quern is a regular file",
       [](const TempCwd& t) { std::ofstream(t.root() / ".quern") << "not a dir"; }, false},
      {"pprof is a non-empty directory",
       [](const TempCwd& t) { fs::create_directories(t.root() / ".quern" / "pprof" / "inside"); }, false},
      {"parent not writable",
       [](const TempCwd& t) { fs::permissions(t.root(), fs::perms::owner_read | fs::perms::owner_exec); },
       root},  // root writes anyway
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCwd cwd;
    c.prepare(cwd);
    const auto before = fs::exists(cwd.root() / ".quern") && fs::is_regular_file(cwd.root() / ".quern")
                            ? std::optional<std::uintmax_t>(fs::file_size(cwd.root() / ".quern"))
                            : std::nullopt;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    profiling::StartEndpoint();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(IsSocket(kSocket), c.serves);
    if (c.serves) {
      if (std::string(c.name) == "fresh directory") {
        struct stat st {};
        ASSERT_EQ(::stat("../.quern", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u & ~umask_bits);
      }
      const auto response = Fetch("/debug/pprof/heap");
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 404);
    }
    if (before) {
      EXPECT_EQ(fs::file_size(cwd.root() / ".quern"), *before);
    }
  }
}

TEST(PprofStartup, DirectoryThatCannotBeCreatedIsSilent) {
  // procfs refuses new directories even to root: ../.quern is /proc/<pid>/.quern here.
  const fs::path previous = fs::current_path();
  fs::current_path("/proc/self/fdinfo");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  profiling::StartEndpoint();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const bool created = fs::exists("../.quern");
  fs::current_path(previous);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(created);
}

TEST(PprofStartup, ListenerKeepsClearOfAClosedStandardStream) {
  TempCwd cwd;
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDOUT_FILENO);
  profiling::StartEndpoint();
  const bool stdout_taken = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_FALSE(stdout_taken) << "the listener must not sit where the serving layer puts its stdout pipe";
  const auto response = Fetch("/debug/pprof/heap");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
}

TEST(PprofStartup, WorkingDirectoryLongerThanASocketAddress) {
  TempCwd cwd(std::string(120, 'd') + "/" + std::string(120, 'e'));
  ASSERT_GT(fs::current_path().string().size(), sizeof(sockaddr_un{}.sun_path));
  profiling::StartEndpoint();
  ASSERT_TRUE(IsSocket(kSocket));
  const auto response = Fetch("/debug/pprof/goroutine?debug=1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(fs::is_socket(cwd.work().parent_path() / ".quern" / "pprof"));
}

TEST_F(PprofEndpoint, EveryOtherPathIsNotFound) {
  for (const std::string target :
       {"/debug/pprof/heap", "/", "/debug/pprof/", "/debug/pprof/goroutine/", "/debug/pprof/goroutinex",
        "/debug/pprof/Goroutine", "/x/debug/pprof/goroutine"}) {
    SCOPED_TRACE(target);
    const auto response = Fetch(target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "404 page not found");
    EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->header("x-content-type-options"), "nosniff");
    EXPECT_FALSE(response->has("content-disposition"));
  }
}

TEST_F(PprofEndpoint, TargetForms) {
  struct Case {
    const char* target;
    int status;
  };
  for (const Case c : {Case{"/debug/pprof/gorout%69ne?debug=1", 200},
                       Case{"http://localhost/debug/pprof/goroutine?debug=1", 200},
                       Case{"/debug/pprof/goroutine%zz", 400}, Case{"/debug/pprof/goroutine%2", 400}}) {
    SCOPED_TRACE(c.target);
    const auto response = Fetch(c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response->body.rfind("goroutine profile: total ", 0), 0u);
    }
  }
}

TEST_F(PprofEndpoint, AnyMethodIsAnswered) {
  for (const std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PURGE"}) {
    SCOPED_TRACE(method);
    const auto response = Fetch("/debug/pprof/goroutine?debug=1", method);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.rfind("goroutine profile: total ", 0), 0u);
  }
  Client client;
  client.Send(Request("/debug/pprof/goroutine?debug=1", "HEAD"));
  const auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_GT(std::stoul(head->header("content-length")), 0u);
  EXPECT_TRUE(client.AtEnd()) << "a HEAD answer has no body";
}

TEST_F(PprofEndpoint, DebugParameterChoosesTheForm) {
  enum Form { kProto, kGrouped, kDump };
  struct Case {
    std::string target;
    Form form;
    std::string method = "GET";
    std::string extra = "";
  };
  const std::string form_body = "debug=2";
  const Case cases[] = {
      {"/debug/pprof/goroutine", kProto},
      {"/debug/pprof/goroutine?debug=0", kProto},
      {"/debug/pprof/goroutine?debug=x", kProto},
      {"/debug/pprof/goroutine?debug=99999999999999999999", kProto},
      {"/debug/pprof/goroutine?debug=1", kGrouped},
      {"/debug/pprof/goroutine?debug=%2B1", kGrouped},
      {"/debug/pprof/goroutine?debug=+1", kProto},  // '+' is a blank in a query
      {"/debug/pprof/goroutine?seconds=&a=b&debug=1&debug=2", kGrouped},
      {"/debug/pprof/goroutine?d%65bug=1", kGrouped},
      {"/debug/pprof/goroutine?debug=2", kDump},
      {"/debug/pprof/goroutine?debug=3", kDump},
      {"/debug/pprof/goroutine?debug=1;x=y&debug=2", kDump},  // a pair with a semicolon is dropped
      {"/debug/pprof/goroutine?debug=1", kDump, "POST",
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n" + form_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method);
    Client client;
    // A body follows the blank line that Request() would otherwise end with.
    std::string raw = Request(c.target, c.method, c.extra);
    if (!c.extra.empty()) raw.resize(raw.size() - 2);
    client.Send(raw);
    const auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("x-content-type-options"), "nosniff");
    switch (c.form) {
      case kProto: {
        EXPECT_EQ(response->header("content-type"), "application/octet-stream");
        EXPECT_EQ(response->header("content-disposition"), "attachment; filename=\"goroutine\"");
        const auto unzipped = Gunzip(response->body);
        ASSERT_TRUE(unzipped);
        EXPECT_TRUE(DecodeProfile(*unzipped));
        break;
      }
      case kGrouped:
        EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(response->has("content-disposition"));
        EXPECT_TRUE(ParseGrouped(response->body)) << response->body;
        break;
      case kDump:
        EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
        EXPECT_FALSE(response->has("content-disposition"));
        EXPECT_EQ(response->body.rfind("thread ", 0), 0u) << response->body;
        break;
    }
  }
}

TEST_F(PprofEndpoint, GroupedListingCountsIdenticalStacks) {
  ParkedThreads parked(3, "quern-parked");
  // The three reach the same wait soon after they report in; ask until the listing shows it.
  std::optional<std::pair<int, std::vector<Record>>> listing;
  const Record* group = nullptr;
  for (int attempt = 0; attempt < 100 && group == nullptr; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto response = Fetch("/debug/pprof/goroutine?debug=1");
    ASSERT_TRUE(response);
    listing = ParseGrouped(response->body);
    ASSERT_TRUE(listing) << response->body;
    for (const Record& r : listing->second)
      if (r.count == 3 && Mentions(r.frames, "pprof_test::ParkedThreadBody(pprof_test::ParkedThreads*)+0x"))
        group = &r;
  }
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->frames.size(), group->addresses.size());
  for (const std::string& frame : group->frames)
    EXPECT_TRUE(std::regex_match(frame, std::regex("#\t0x[0-9a-f]+(\t.+\\+0x[0-9a-f]+\t.+)?"))) << frame;
  int sum = 0;
  for (const Record& r : listing->second) sum += r.count;
  EXPECT_EQ(listing->first, sum);
  EXPECT_GE(sum, 5);  // the parked three, this thread, the endpoint's threads
  // Most frequent first.
  for (std::size_t i = 1; i < listing->second.size(); ++i)
    EXPECT_GE(listing->second[i - 1].count, listing->second[i].count);
}

TEST_F(PprofEndpoint, DumpShowsEveryThreadWithItsName) {
  ParkedThreads parked(2, "quern-parked");
  ParkedThreads masked(1, "quern-masked", true);
  const auto response = Fetch("/debug/pprof/goroutine?debug=2");
  ASSERT_TRUE(response);
  const std::string& dump = response->body;
  for (const pid_t tid : parked.tids()) {
    const std::string block = ThreadBlock(dump, tid);
    EXPECT_EQ(block.rfind("thread " + std::to_string(tid) + " [quern-parked]:\n", 0), 0u) << dump;
    EXPECT_NE(block.find("\npprof_test::ParkedThreadBody(pprof_test::ParkedThreads*)\n\t"), std::string::npos)
        << dump;
  }
  // The main thread, here the one waiting for this very answer.
  const std::string main_block = ThreadBlock(dump, ::getpid());
  EXPECT_NE(main_block.find("PprofEndpoint_DumpShowsEveryThreadWithItsName_Test::TestBody()"),
            std::string::npos)
      << dump;
  EXPECT_NE(main_block.find("\nmain\n\t"), std::string::npos) << dump;
  // Stacks begin where each thread was interrupted, without the signal handler's own frames.
  EXPECT_EQ(dump.find("OnSnapshotSignal"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("_Unwind_Backtrace"), std::string::npos) << dump;
  // The snapshot itself ran on the process's background loop, which serves the endpoint.
  EXPECT_NE(dump.find("profiling::SnapshotThreads()"), std::string::npos);
  EXPECT_NE(dump.find(" [quern-loop]:\n"), std::string::npos);
  // A thread that blocks the signal is listed, without a stack, and does not hold the answer up.
  const pid_t masked_tid = masked.tids().at(0);
  EXPECT_EQ(ThreadBlock(dump, masked_tid),
            "thread " + std::to_string(masked_tid) + " [quern-masked]:\n\t(stack not available)\n");
  // Every thread of the process is there.
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    if (fs::exists(entry.path())) {
      EXPECT_NE(ThreadBlock(dump, tid), "") << "thread " << tid;
    }
  }
}

TEST_F(PprofEndpoint, ProfileIsAGzipCompressedProtocolBuffer) {
  ParkedThreads parked(3, "quern-parked");
  const std::int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::optional<Profile> profile;
  const Profile::Sample* parked_sample = nullptr;
  for (int attempt = 0; attempt < 100 && parked_sample == nullptr; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto response = Fetch("/debug/pprof/goroutine");
    ASSERT_TRUE(response);
    ASSERT_EQ(response->body.substr(0, 2), "\x1f\x8b");
    const auto unzipped = Gunzip(response->body);
    ASSERT_TRUE(unzipped);
    profile = DecodeProfile(*unzipped);
    ASSERT_TRUE(profile);
    for (const auto& sample : profile->samples)
      if (sample.values == std::vector<std::uint64_t>{3} &&
          Mentions(profile->FunctionNames(sample),
                   "pprof_test::ParkedThreadBody(pprof_test::ParkedThreads*)"))
        parked_sample = &sample;
  }
  const std::int64_t after = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  ASSERT_NE(parked_sample, nullptr);

  ASSERT_FALSE(profile->strings.empty());
  EXPECT_EQ(profile->strings[0], "");
  ASSERT_EQ(profile->sample_types.size(), 1u);
  EXPECT_EQ(profile->String(profile->sample_types[0].first), "goroutine");
  EXPECT_EQ(profile->String(profile->sample_types[0].second), "count");
  EXPECT_EQ(profile->String(profile->period_type.first), "goroutine");
  EXPECT_EQ(profile->String(profile->period_type.second), "count");
  EXPECT_EQ(profile->period, 1);
  EXPECT_GE(profile->time_nanos, before);
  EXPECT_LE(profile->time_nanos, after);

  // Each distinct stack once; every reference resolves.
  std::set<std::vector<std::uint64_t>> stacks;
  for (const auto& sample : profile->samples) {
    EXPECT_TRUE(stacks.insert(sample.locations).second);
    ASSERT_EQ(sample.values.size(), 1u);
    EXPECT_GE(sample.values[0], 1u);
    EXPECT_FALSE(sample.locations.empty());
    for (const std::uint64_t id : sample.locations) EXPECT_TRUE(profile->locations.count(id)) << id;
  }
  for (const auto& [id, loc] : profile->locations) {
    EXPECT_NE(loc.address, 0u);
    for (const std::uint64_t f : loc.functions) EXPECT_TRUE(profile->functions.count(f)) << f;
    if (loc.mapping != 0) {
      ASSERT_TRUE(profile->mappings.count(loc.mapping));
      const auto& m = profile->mappings.at(loc.mapping);
      EXPECT_GE(loc.address, m.start);
      EXPECT_LT(loc.address, m.limit);
    }
  }
  for (const auto& [id, fn] : profile->functions) {
    EXPECT_LT(fn.name, profile->strings.size());
    EXPECT_LT(fn.system_name, profile->strings.size());
    EXPECT_LT(fn.filename, profile->strings.size());
  }

  // The parked threads' function: demangled name, mangled system name, in this program's mapping.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  bool found = false;
  for (const std::uint64_t id : parked_sample->locations) {
    const auto& loc = profile->locations.at(id);
    for (const std::uint64_t f : loc.functions) {
      const auto& fn = profile->functions.at(f);
      if (profile->String(fn.name) != "pprof_test::ParkedThreadBody(pprof_test::ParkedThreads*)") continue;
      found = true;
      EXPECT_EQ(profile->String(fn.system_name).rfind("_ZN10pprof_test16ParkedThreadBody", 0), 0u);
      EXPECT_EQ(profile->String(fn.filename), program);
      ASSERT_TRUE(profile->mappings.count(loc.mapping));
      EXPECT_EQ(profile->String(profile->mappings.at(loc.mapping).filename), program);
      EXPECT_TRUE(profile->mappings.at(loc.mapping).has_functions);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(PprofEndpoint, ConnectionServesRequestsUntilClosed) {
  Client client;
  for (const std::string target :
       {"/debug/pprof/heap", "/debug/pprof/goroutine?debug=1", "/debug/pprof/goroutine"}) {
    client.Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto response = client.Read();
    ASSERT_TRUE(response) << target;
    EXPECT_NE(response->status, 0);
  }
  client.Send("GET /debug/pprof/heap HTTP/1.0\r\n\r\n");
  const auto last = client.Read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 404);
  EXPECT_TRUE(client.AtEnd()) << "HTTP/1.0 without keep-alive closes";
}

TEST_F(PprofEndpoint, BadClientsDoNotHarmTheServer) {
  {
    Client garbage;
    garbage.Send("NOT HTTP AT ALL\r\n\r\n");
    const auto response = garbage.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(garbage.AtEnd());
  }
  {
    Client huge;
    huge.Send("GET /debug/pprof/goroutine HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n");
    const auto response = huge.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 431);
  }
  {
    Client half;
    half.Send("GET /debug/pprof/gorou");
  }
  for (int i = 0; i < 5; ++i) {
    // Gone before the answer is written: writing to it must not raise SIGPIPE.
    Client impatient;
    impatient.Send(Request("/debug/pprof/goroutine?debug=2"));
  }
  const auto response = Fetch("/debug/pprof/goroutine?debug=1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(PprofEndpoint, OversizedRequestsAreRefused) {
  const profiling::EndpointLimits limits;
  struct Case {
    std::string name;
    std::string extra;  // header fields, and a body after the blank line
    int status;
  };
  const std::string body(limits.body_bytes + 1, 'x');
  const Case cases[] = {
      {"header just over the limit", "X-Big: " + std::string(limits.header_bytes, 'a') + "\r\n\r\n", 431},
      {"body over the limit", "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 413},
      {"body announced over the limit", "Content-Length: 10485760\r\n\r\n", 413},
      {"chunked body over the limit",
       "Transfer-Encoding: chunked\r\n\r\n" + std::to_string(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n",
       413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    std::string raw = Request("/debug/pprof/goroutine?debug=1", "POST", c.extra);
    raw.resize(raw.size() - 2);
    client.Send(raw);
    const auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5)));
  }
}

// An endpoint with small limits, in a fresh working directory.
class LimitedEndpoint : public ::testing::Test {
 protected:
  static profiling::EndpointLimits Limits() {
    profiling::EndpointLimits limits;
    limits.connections = 64;
    limits.timeout = std::chrono::milliseconds(300);
    return limits;
  }
  void SetUp() override {
    profiling::StartEndpoint(Limits());
    ASSERT_TRUE(IsSocket(kSocket));
  }
  static std::size_t Threads() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
  }
  TempCwd cwd_;
};

TEST_F(LimitedEndpoint, SlowClientsAreCut) {
  Client silent;
  Client half;
  half.Send("GET /debug/pprof/gorou");
  Client trickle;
  std::thread dripper([&] {
    for (const char c : Request("/debug/pprof/goroutine?debug=1").substr(0, 30)) {
      trickle.Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (Client* c : {&silent, &half, &trickle}) EXPECT_TRUE(c->ClosedWithin(std::chrono::seconds(3)));
  dripper.join();
  // A keep-alive connection idle after its answer is cut as well.
  Client idle;
  idle.Send("GET /debug/pprof/heap HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const auto response = idle.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(3)));
}

TEST_F(LimitedEndpoint, IdleConnectionsCostNoThreadAndWaitBeyondTheLimit) {
  const std::size_t threads = Threads();
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < Limits().connections; ++i) idle.push_back(std::make_unique<Client>());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Threads(), threads);
  // Beyond the limit a client waits in the backlog until the idle ones are cut.
  const auto response = Fetch("/debug/pprof/goroutine?debug=1");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(Threads(), threads);
}

TEST_F(PprofEndpoint, ConcurrentSnapshotsAndMaskFlippingThreads) {
  // A thread that keeps blocking and unblocking every signal: some of its
  // answers come late, after their snapshot gave up on it.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    ::pthread_setname_np(::pthread_self(), "quern-flipper");
    sigset_t all;
    sigfillset(&all);
    while (!stop) {
      ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ::pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  ParkedThreads parked(2, "quern-parked");
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  constexpr int kClients = 6;
  constexpr int kRequests = 4;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int r = 0; r < kRequests; ++r) {
        const int debug = (c + r) % 3;
        const auto response = Fetch("/debug/pprof/goroutine?debug=" + std::to_string(debug));
        if (!response || response->status != 200) continue;
        bool ok = false;
        if (debug == 0) {
          const auto unzipped = Gunzip(response->body);
          ok = unzipped && DecodeProfile(*unzipped);
        } else if (debug == 1) {
          ok = ParseGrouped(response->body).has_value();
        } else {
          ok = response->body.find("[quern-parked]:\n") != std::string::npos;
        }
        if (ok) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  stop = true;
  flipper.join();
  EXPECT_EQ(good.load(), kClients * kRequests);
  // The stray late signals changed nothing: the parked threads still show.
  const auto response = Fetch("/debug/pprof/goroutine?debug=2");
  ASSERT_TRUE(response);
  for (const pid_t tid : parked.tids())
    EXPECT_NE(ThreadBlock(response->body, tid).find("ParkedThreadBody"), std::string::npos) << response->body;
}

}  // namespace pprof_test
