/*
 * Turns a zone name into a TimeZone, going to the disk only when the name is not empty, UTC or
 * Local. A file counts as zone data once its first four bytes match; nothing after them is read.
 */
#include "support/timezone.h"

#include <sys/stat.h>

#include <fstream>

namespace support {

Result<TimeZone> LoadTimeZone(std::string_view name, std::string_view zoneinfo_dir) {
  if (name.empty() || name == "UTC") return TimeZone{"UTC", ""};
  if (name == "Local") return TimeZone{"Local", ""};
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return Result<TimeZone>::Error("time: invalid location name");
  }
  auto unknown = [&] { return Result<TimeZone>::Error("unknown time zone " + std::string(name)); };
  // A NUL would cut the path short and open some other zone.
  if (name.find('\0') != std::string_view::npos) return unknown();

  std::string path(zoneinfo_dir);
  path += '/';
  path += name;
  struct stat st {};
  // Directories such as "Europe" sit in the database too, and count as unknown.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return unknown();

  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) {
    // A file under four bytes opens but fails the read.
    return in.is_open() ? Result<TimeZone>::Error("malformed time zone information") : unknown();
  }
  if (std::string_view(magic, sizeof magic) != "TZif") {
    return Result<TimeZone>::Error("malformed time zone information");
  }
  return TimeZone{std::string(name), path};
}

}  // namespace support
