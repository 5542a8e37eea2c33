/*
 * Turns log entries into JSON lines and writes them to one shared descriptor. Write formats an
 * entry before it takes the mutex, then holds the mutex until the line is out, so lines from
 * different threads do not mix. Provider first compares the level with the stored threshold, then
 * goes through Write. The descriptor and the threshold are atomics, so they can be changed or read
 * without the mutex.
 */
#include "logging/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "support/gojson.h"

namespace logging {
namespace {

std::string_view Name(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  return "info";
}

// One past Level::Error (4), so "off" fits in the same int as the levels; a sixth level would
// collide with it.
constexpr int kOff = 5;

struct State {
  std::mutex mu;
  std::atomic<int> fd{STDERR_FILENO};
  // Unset name: the provider's entries pass at every level until configured.
  std::atomic<int> provider_threshold{static_cast<int>(Level::Trace)};
};

// Built on first use, so logging works even during static initialisation.
State& state() {
  static State s;
  return s;
}

// A write may take only part of the data: if 60 of 100 bytes go out, the next round sends the
// other 40. The caller holds the mutex across the rounds.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Also lowers the case, so " WARN\n" becomes "warn".
std::string Trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<Level> ParseThreshold(std::string_view setting) {
  const std::string s = Trim(setting);
  if (s == "off") return std::nullopt;
  if (s == "debug") return Level::Debug;
  if (s == "info") return Level::Info;
  if (s == "warn") return Level::Warn;
  if (s == "error") return Level::Error;
  // "trace" itself ends up here too, as does an empty setting.
  return Level::Trace;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond gives 0 and -1, corrected to second -1 and fraction 999999.
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  n += static_cast<size_t>(snprintf(buf + n, sizeof buf - n, ".%06ld", frac));
  const long offset = tm.tm_gmtoff;
  if (offset == 0) {
    snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    // The sign is printed separately: an offset of -12600 seconds becomes 12600, then "-03:30".
    const long abs = offset < 0 ? -offset : offset;
    snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', abs / 3600, (abs / 60) % 60);
  }
  return buf;
}

std::string Format(Level level, std::string_view module, std::string_view message, const Fields& fields,
                   std::chrono::system_clock::time_point when) {
  std::string out = "{\"@level\":\"";
  out += Name(level);
  out += "\",\"@message\":";
  support::gojson::AppendString(out, message);
  out += ",\"@module\":";
  support::gojson::AppendString(out, module);
  out += ",\"@timestamp\":\"";
  out += FormatTimestamp(when);
  out += "\"";
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(fields.size());
  for (const auto& f : fields) sorted.push_back(&f);
  // Sorts pointers, leaving the caller's fields as they are; fields with equal names are all
  // written, in the order given.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* f : sorted) {
    out += ",";
    support::gojson::AppendString(out, f->first);
    out += ":";
    support::gojson::AppendString(out, f->second);
  }
  out += "}";
  return out;
}

void Write(Level level, std::string_view module, std::string_view message, const Fields& fields) {
  std::string line = Format(level, module, message, fields, std::chrono::system_clock::now());
  line.push_back('\n');
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  WriteAll(s.fd.load(), line);
}

void Provider(Level level, std::string_view message, const Fields& fields) {
  const int threshold = state().provider_threshold.load();
  // With the threshold at Warn (3), Info (2) is dropped before any formatting and Error (4)
  // passes.
  if (threshold == kOff || static_cast<int>(level) < threshold) return;
  Write(level, "provider", message, fields);
}

void Close() {
  // Never unlocked: the process ends before another entry would be due.
  state().mu.lock();
}

void SetOutput(int fd) { state().fd.store(fd); }

void SetProviderName(std::string_view name) {
  std::string var = "TF_LOG_PROVIDER_";
  // Only letters change: a hyphen in the name stays in the variable's name.
  for (char c : name) var.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const char* setting = std::getenv(var.c_str());
  const std::optional<Level> threshold = ParseThreshold(setting ? setting : "");
  state().provider_threshold.store(threshold ? static_cast<int>(*threshold) : kOff);
}

std::optional<Level> ProviderThreshold() {
  const int t = state().provider_threshold.load();
  // kOff is no Level, so it must be caught before the cast.
  if (t == kOff) return std::nullopt;
  return static_cast<Level>(t);
}

}  // namespace logging
