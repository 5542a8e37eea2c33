/*
 * Turns code addresses of the running process into function names by reading the ELF symbol tables
 * of the loaded files. The Symbolizer constructor walks the loaded objects and records each one's
 * address range, build id and file to open. Resolve finds the object around an address, fetches
 * its table on first use and searches it, turning to dladdr when that gives no name. Parsed tables
 * sit in one map for the whole process, guarded by a mutex. Their names are views into mapped
 * files, so a mapping is released only on the paths that return no table.
 */
#include "profiling/symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

namespace profiling {
namespace {

// A file's function symbols, addresses relative to its load bias. The names
// point into the file's mapping, which stays mapped for the process's life.
struct SymbolTable {
  struct Entry {
    std::uintptr_t value;
    std::uintptr_t size;
    std::string_view name;
  };
  std::vector<Entry> entries;  // sorted by value
  bool complete = false;       // from a full symbol table, not only the exported symbols

  // The function containing address. A symbol without a size (an assembly
  // label) counts only when it is the nearest one below.
  const Entry* Find(std::uintptr_t address) const {
    // Finds the first symbol that starts above address, so the candidates lie just before it. With
    // symbols at 0x100, 0x200 and 0x300, address 0x250 stops at 0x300 and nearest becomes 0x200.
    auto it = std::upper_bound(entries.begin(), entries.end(), address,
                               [](std::uintptr_t a, const Entry& e) { return a < e.value; });
    // The table is empty or address lies below its first symbol: there is nothing to step back to.
    if (it == entries.begin()) return nullptr;
    const Entry* nearest = &*(it - 1);
    // The nearest symbol may end before address while an earlier, longer one still covers it. With
    // 0x100 of size 0x100 and 0x120 of size 0x10, address 0x150 misses the second but falls in the
    // first. The limit of 64 steps bounds the search for an address that lies in a gap.
    for (int steps = 0; it != entries.begin() && steps < 64; ++steps) {
      --it;
      // Entries reached here start at or below address, so the subtraction cannot wrap; value +
      // size could.
      if (it->size != 0 && address - it->value < it->size) return &*it;
    }
    return nearest->size == 0 ? nearest : nullptr;
  }
};

// The file's bytes, or nothing: every offset read from it is checked
// against its size, since the file on disk may be anything.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // The mapping outlasts the descriptor, which is closed below in either case. On failure
      // data_ stays null and size_ 0, so At returns null.
      void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const unsigned char*>(data);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  // There is no destructor that unmaps: a MappedFile that goes out of scope without this call
  // leaves its bytes in place for the symbol names. It must be the last use of the object, since
  // size_ keeps its value and Contains goes by size_ alone.
  void Release() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
    data_ = nullptr;
  }
  // Testing offset first keeps size_ - offset from wrapping, and offset + length, which could
  // overflow, is never formed. With size_ 100, offset 90 and length 20, the test 20 <= 10 fails.
  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  template <typename T>
  const T* At(std::uint64_t offset) const {
    return Contains(offset, sizeof(T)) ? reinterpret_cast<const T*>(data_ + offset) : nullptr;
  }
  const unsigned char* data() const { return data_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The desc of the first GNU build-id note in [notes, notes + size).
std::string FindBuildId(const unsigned char* notes, std::size_t size) {
  // Name and descriptor are padded to four bytes, but the header gives their unpadded sizes: 5
  // becomes 8, 4 stays 4.
  const auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  std::size_t at = 0;
  // at never passes size, because next is checked before it is taken over; otherwise this unsigned
  // difference would wrap.
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    if (header.n_namesz > size - name_at) break;
    const std::size_t desc_at = name_at + align4(header.n_namesz);
    // Padding the name can push desc_at past the end, so that is tested before size - desc_at is
    // computed.
    if (desc_at > size || header.n_descsz > size - desc_at) break;
    // Note types are numbered separately for each owner name, so the name must match too. Its
    // length of 4 includes the terminating zero.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name_at, "GNU", 4) == 0)
      return std::string(reinterpret_cast<const char*>(notes + desc_at), header.n_descsz);
    const std::size_t next = desc_at + align4(header.n_descsz);
    if (next > size) break;
    at = next;
  }
  return {};
}

// Equal word size and byte order are what let the ElfW structures be laid directly over the file's
// bytes.
bool IsElfOfThisProcess(const ElfW(Ehdr) * header) {
  return std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
         header->e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
         header->e_ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
}

// An empty result means that no id was found, which ReadSymbolTable does not treat as a mismatch.
std::string FileBuildId(const MappedFile& file, const ElfW(Ehdr) & header) {
  if (header.e_phentsize != sizeof(ElfW(Phdr))) return {};
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    const auto* ph = file.At<ElfW(Phdr)>(header.e_phoff + std::uint64_t{i} * sizeof(ElfW(Phdr)));
    if (ph == nullptr) return {};
    if (ph->p_type != PT_NOTE || !file.Contains(ph->p_offset, ph->p_filesz)) continue;
    std::string id = FindBuildId(file.data() + ph->p_offset, ph->p_filesz);
    if (!id.empty()) return id;
  }
  return {};
}

// Null when the file cannot be read, is not an ELF file of this machine, or
// is not the build that is loaded.
std::unique_ptr<SymbolTable> ReadSymbolTable(const std::string& path, const std::string& loaded_build_id) {
  MappedFile file(path);
  const auto* header = file.At<ElfW(Ehdr)>(0);
  if (header == nullptr || !IsElfOfThisProcess(header) || header->e_shentsize != sizeof(ElfW(Shdr))) {
    file.Release();
    return nullptr;
  }
  const std::string build_id = FileBuildId(file, *header);
  // The file is refused only when both ids are known and differ; if either is missing, it is
  // accepted by its path.
  if (!build_id.empty() && !loaded_build_id.empty() && build_id != loaded_build_id) {
    file.Release();
    return nullptr;
  }
  auto table = std::make_unique<SymbolTable>();
  const auto section = [&](unsigned index) {
    return index < header->e_shnum
               ? file.At<ElfW(Shdr)>(header->e_shoff + std::uint64_t{index} * sizeof(ElfW(Shdr)))
               : nullptr;
  };
  for (unsigned i = 0; i < header->e_shnum; ++i) {
    const ElfW(Shdr)* symbols = section(i);
    if (symbols == nullptr) break;
    // Full and exported tables are both collected, so a function listed in both gets two entries.
    // The entry size must match because the loop below steps by sizeof sym.
    if ((symbols->sh_type != SHT_SYMTAB && symbols->sh_type != SHT_DYNSYM) ||
        symbols->sh_entsize != sizeof(ElfW(Sym)) || !file.Contains(symbols->sh_offset, symbols->sh_size))
      continue;
    const ElfW(Shdr)* strings = section(symbols->sh_link);
    if (strings == nullptr || !file.Contains(strings->sh_offset, strings->sh_size)) continue;
    if (symbols->sh_type == SHT_SYMTAB) table->complete = true;
    const char* names = reinterpret_cast<const char*>(file.data() + strings->sh_offset);
    const std::size_t count = symbols->sh_size / sizeof(ElfW(Sym));
    for (std::size_t k = 0; k < count; ++k) {
      ElfW(Sym) sym;
      std::memcpy(&sym, file.data() + symbols->sh_offset + k * sizeof sym, sizeof sym);
      // The type is the low four bits of st_info in both ELF classes, so the 64-bit macro serves
      // either: 0x12 gives 2, STT_FUNC.
      const int type = ELF64_ST_TYPE(sym.st_info);
      // Undefined symbols are imports whose code lies in another file. The st_name test must come
      // before the strnlen below, whose limit is sh_size - st_name.
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_value == 0 ||
          sym.st_name >= strings->sh_size)
        continue;
      std::size_t length = strnlen(names + sym.st_name, strings->sh_size - sym.st_name);
      if (length == 0 || sym.st_name + length == strings->sh_size) continue;  // empty or unterminated
      // Without the symbol version ("pthread_cond_wait@@GLIBC_2.3.2"), which mangled names never contain.
      if (const void* at = std::memchr(names + sym.st_name, '@', length))
        length = static_cast<std::size_t>(static_cast<const char*>(at) - (names + sym.st_name));
      if (length == 0) continue;
      table->entries.push_back({static_cast<std::uintptr_t>(sym.st_value),
                                static_cast<std::uintptr_t>(sym.st_size),
                                std::string_view(names + sym.st_name, length)});
    }
  }
  if (table->entries.empty()) {
    file.Release();
    return nullptr;
  }
  // Among symbols at one address the last one wins: prefer one with a size.
  std::stable_sort(table->entries.begin(), table->entries.end(), [](const auto& a, const auto& b) {
    // False sorts before true, so at equal addresses the entries with a size come last, and Find,
    // walking backwards, meets them first.
    return a.value != b.value ? a.value < b.value : (a.size != 0) < (b.size != 0);
  });
  return table;
}

// Parsed files live as long as the process: a profile is usually asked for
// again, and parsing a large program's table costs milliseconds.
std::mutex g_tables_mutex;
// Created on first use and never deleted, so the plain pointers that CachedSymbolTable returns
// stay valid even while static objects are destroyed at exit.
std::map<std::string, std::unique_ptr<SymbolTable>>* g_tables = nullptr;

// Where Debian's -dbgsym packages put the full symbol table of a stripped file.
std::string DebugFilePath(const std::string& build_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : build_id) {
    hex += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    hex += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  // The id bytes ab cd ef give ab/cdef.debug under the directory. An empty id would make substr(2)
  // throw; the caller asks only for ids of two bytes or more.
  return "/usr/lib/debug/.build-id/" + hex.substr(0, 2) + "/" + hex.substr(2) + ".debug";
}

// The lock is held while files are read, so threads that want the same table wait and it is parsed
// once.
const SymbolTable* CachedSymbolTable(const std::string& path, const std::string& build_id) {
  std::lock_guard<std::mutex> lock(g_tables_mutex);
  if (g_tables == nullptr) g_tables = new std::map<std::string, std::unique_ptr<SymbolTable>>;
  // A path cannot contain a zero byte, so different pairs of path and id cannot join into the same
  // key.
  const std::string key = path + '\0' + build_id;
  auto it = g_tables->find(key);
  if (it == g_tables->end()) {
    std::unique_ptr<SymbolTable> table = ReadSymbolTable(path, build_id);
    // A table of exported symbols alone is still kept when the debug file yields nothing.
    if ((table == nullptr || !table->complete) && build_id.size() >= 2) {
      if (std::unique_ptr<SymbolTable> debug = ReadSymbolTable(DebugFilePath(build_id), build_id))
        table = std::move(debug);
    }
    // A null table is stored too, so a file that failed is not opened again for the same key.
    it = g_tables->emplace(key, std::move(table)).first;
  }
  return it->second.get();
}

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that is not mangled, such as main, sets a non-zero status and is returned unchanged.
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    return name;
  }
  std::string text = demangled;
  std::free(demangled);
  return text;
}

std::string ExecutablePath() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

}  // namespace

// The private half of a Module, kept at the same index in loaded_. looked_up is separate from
// table because null is also a valid outcome of a lookup.
struct Symbolizer::Loaded {
  std::uintptr_t bias = 0;
  std::string file;  // what to open for the symbol table; empty when not a file
  bool looked_up = false;
  const SymbolTable* table = nullptr;
};

Symbolizer::Symbolizer() {
  struct Collect {
    Symbolizer* self;
    bool first = true;
  } collect{this};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* arg) {
        auto* c = static_cast<Collect*>(arg);
        const bool program = c->first && (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0');
        c->first = false;
        Module module;
        auto loaded = std::make_unique<Loaded>();
        loaded->bias = info->dlpi_addr;
        if (program) {
          module.path = ExecutablePath();
          loaded->file = "/proc/self/exe";  // the file that is running, even if replaced on disk since
        } else {
          module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
          // Names that are not absolute paths, such as the vDSO's, have no file to open; their
          // addresses are left to dladdr.
          if (!module.path.empty() && module.path[0] == '/') loaded->file = module.path;
        }
        bool any = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_NOTE && module.build_id.empty()) {
            // The id is read from memory, not from disk, so it describes the build that is
            // running.
            module.build_id =
                FindBuildId(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz);
          }
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          const std::uintptr_t limit = start + ph.p_memsz;
          // The range spans all executable segments, gaps included: 0x1000-0x3000 and
          // 0x5000-0x6000 give 0x1000-0x6000. file_offset follows the lowest one.
          if (!any || start < module.start) {
            module.start = start;
            module.file_offset = ph.p_offset;
          }
          if (!any || limit > module.limit) module.limit = limit;
          any = true;
        }
        // Both vectors grow together, because Resolve uses one index for the two. Objects without
        // executable segments are left out.
        if (any) {
          c->self->modules_.push_back(std::move(module));
          c->self->loaded_.push_back(std::move(loaded));
        }
        return 0;
      },
      &collect);
}

// Defined here because destroying the unique_ptr elements needs the complete type Loaded.
Symbolizer::~Symbolizer() = default;

// Writes looked_up and table without a lock, so calls on one Symbolizer must not overlap.
Symbol Symbolizer::Resolve(std::uintptr_t pc) {
  Symbol symbol;
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    if (pc < modules_[i].start || pc >= modules_[i].limit) continue;
    symbol.module = static_cast<int>(i);
    Loaded& loaded = *loaded_[i];
    if (!loaded.looked_up) {
      loaded.looked_up = true;
      if (!loaded.file.empty()) loaded.table = CachedSymbolTable(loaded.file, modules_[i].build_id);
    }
    if (loaded.table != nullptr) {
      // Table addresses are relative to the load bias: with bias 0x7f0000000000, pc 0x7f0000001234
      // is searched as 0x1234, and the bias is added back to the start found.
      if (const SymbolTable::Entry* entry = loaded.table->Find(pc - loaded.bias)) {
        symbol.mangled = std::string(entry->name);
        symbol.start = loaded.bias + entry->value;
      }
    }
    break;
  }
  // Reached when no module holds pc, the module has no table, or no entry covers pc. symbol.module
  // keeps what the loop found.
  if (symbol.mangled.empty()) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr &&
        info.dli_sname[0] != '\0') {
      symbol.mangled = info.dli_sname;
      symbol.start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    }
  }
  if (!symbol.mangled.empty()) symbol.function = Demangle(symbol.mangled.c_str());
  return symbol;
}

}  // namespace profiling
