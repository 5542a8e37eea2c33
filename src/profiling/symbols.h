// Names for code addresses of this process: the symbol tables of the loaded
// files, read from disk, with dladdr as the fallback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace profiling {

// One loaded file (the program, a shared library, the vDSO).
struct Module {
  std::string path;
  std::string build_id;           // raw bytes of the GNU build-id note; may be empty
  std::uintptr_t start = 0;       // lowest address of its executable segments
  std::uintptr_t limit = 0;       // one past the highest
  std::uint64_t file_offset = 0;  // file offset of the segment at start
};

struct Symbol {
  std::string function;  // demangled; empty when unknown
  std::string mangled;   // as in the symbol table
  std::uintptr_t start = 0;
  int module = -1;  // index into Symbolizer::modules(), -1 when outside every module
};

class Symbolizer {
 public:
  // Takes the list of loaded modules now.
  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // pc is looked up as given: callers pass a return address minus one.
  Symbol Resolve(std::uintptr_t pc);
  const std::vector<Module>& modules() const { return modules_; }

 private:
  struct Loaded;
  std::vector<Module> modules_;
  std::vector<std::unique_ptr<Loaded>> loaded_;
};

}  // namespace profiling
