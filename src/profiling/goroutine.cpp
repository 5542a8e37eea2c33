/*
 * Turns a snapshot of thread stacks into one of three outputs: a listing grouped by identical
 * stack, a dump of each thread, or a gzip-compressed profile.proto message. Each renderer builds
 * its own Frames, which resolves addresses through the Symbolizer and caches the results for that
 * one rendering. The grouped listing and the encoded profile both start from GroupStacks, so
 * threads without a captured stack are missing from them; only the per-thread dump mentions those.
 * The encoder collects messages in separate ProtoWriters and joins them at the end, since the
 * string table is complete only once everything else is encoded.
 */
#include "profiling/goroutine.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>

#include "profiling/symbols.h"

namespace profiling {
namespace {

// The longest result is "0x" plus 16 digits and the terminator, 19 bytes, so the buffer never
// truncates.
std::string Hex(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// A stack frame named: the address looked up is the interrupted instruction
// for the innermost frame and the call instruction (return address minus
// one) for the others, so that a call at a function's very end still names
// that function.
struct Frame {
  std::uintptr_t address = 0;
  const Symbol* symbol = nullptr;
};

class Frames {
 public:
  // Keeps the order of thread.pcs, innermost first. The returned frames point into symbols_, so
  // they must not outlive this object.
  std::vector<Frame> Of(const ThreadStack& thread) {
    std::vector<Frame> frames;
    frames.reserve(thread.pcs.size());
    for (std::size_t i = 0; i < thread.pcs.size(); ++i) {
      const std::uintptr_t address = i == 0 ? thread.pcs[i] : thread.pcs[i] - 1;
      auto it = symbols_.find(address);
      // Resolves an address only the first time it is seen; stacks that share callers reuse the
      // entry.
      if (it == symbols_.end()) it = symbols_.emplace(address, symbolizer_.Resolve(address)).first;
      frames.push_back({address, &it->second});
    }
    return frames;
  }
  const std::vector<Module>& modules() const { return symbolizer_.modules(); }
  // A negative module index means the address belongs to no known module, hence the "?".
  std::string_view ModulePath(const Symbol& symbol) const {
    return symbol.module >= 0 ? std::string_view(modules()[symbol.module].path) : std::string_view("?");
  }

 private:
  Symbolizer symbolizer_;
  std::unordered_map<std::uintptr_t, Symbol> symbols_;  // node-based: Frame keeps pointers
};

struct Group {
  // Points into the vector given to GroupStacks, which must stay alive and unmodified while the
  // groups are in use.
  const ThreadStack* first;
  int count;
};

// Identical stacks together, the most frequent first, ties by their addresses.
std::vector<Group> GroupStacks(const std::vector<ThreadStack>& threads) {
  std::map<std::vector<std::uintptr_t>, Group> by_stack;
  for (const ThreadStack& thread : threads) {
    if (!thread.captured) continue;
    // Starts at zero because the next line counts the first thread as well as its duplicates.
    auto [it, inserted] = by_stack.try_emplace(thread.pcs, Group{&thread, 0});
    ++it->second.count;
  }
  std::vector<Group> groups;
  groups.reserve(by_stack.size());
  for (const auto& [stack, group] : by_stack) groups.push_back(group);
  // The map yields the stacks in lexicographic order of their addresses, and a stable sort keeps
  // that order among equal counts, so the output does not depend on thread order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.count > b.count; });
  return groups;
}

std::string GroupedText(const std::vector<ThreadStack>& threads) {
  Frames frames;
  const std::vector<Group> groups = GroupStacks(threads);
  int total = 0;
  for (const Group& group : groups) total += group.count;
  std::string out = "goroutine profile: total " + std::to_string(total) + "\n";
  for (const Group& group : groups) {
    out += std::to_string(group.count) + " @";
    // These are the raw addresses, while the "#" lines below show the looked-up ones: a caller
    // recorded as 0x1010 in a function starting at 0x1000 appears here as 0x1010 and below as
    // 0x100f with +0xf.
    for (const std::uintptr_t pc : group.first->pcs) out.append(" ").append(Hex(pc));
    out += "\n";
    for (const Frame& frame : frames.Of(*group.first)) {
      if (frame.symbol->function.empty()) {
        out += "#\t" + Hex(frame.address) + "\n";
        continue;
      }
      out += "#\t" + Hex(frame.address) + "\t" + frame.symbol->function + "+" +
             Hex(frame.address - frame.symbol->start) + "\t" + std::string(frames.ModulePath(*frame.symbol)) +
             "\n";
    }
    out += "\n";
  }
  return out;
}

std::string EveryStackText(const std::vector<ThreadStack>& threads) {
  Frames frames;
  std::string out;
  for (const ThreadStack& thread : threads) {
    if (!out.empty()) out += "\n";
    out += "thread " + std::to_string(thread.tid) + " [" + thread.name + "]:\n";
    if (!thread.captured) {
      out += "\t(stack not available)\n";
      continue;
    }
    for (const Frame& frame : frames.Of(thread)) {
      const Symbol& symbol = *frame.symbol;
      if (!symbol.function.empty()) {
        // The offset is from the function's start here, but from the module's start in the next
        // branch, where no function is known.
        out += symbol.function + "\n\t" + std::string(frames.ModulePath(symbol)) + " +" +
               Hex(frame.address - symbol.start) + "\n";
      } else if (symbol.module >= 0) {
        out += Hex(frame.address) + "\n\t" + std::string(frames.ModulePath(symbol)) + " +" +
               Hex(frame.address - frames.modules()[symbol.module].start) + "\n";
      } else {
        out += Hex(frame.address) + "\n";
      }
    }
  }
  return out;
}

// The protocol-buffer wire format, as much of it as profile.proto needs.
class ProtoWriter {
 public:
  // Seven bits per byte, lowest group first, with the high bit set on all but the last: 300
  // becomes 0xAC 0x02.
  void Varint(std::uint64_t value) {
    while (value >= 0x80) {
      out_ += static_cast<char>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    out_ += static_cast<char>(value);
  }
  void Uint(int field, std::uint64_t value) {
    // An absent field reads as zero, so zeros are left out. Lists must go through Packed, which
    // keeps zero elements.
    if (value == 0) return;
    Varint(static_cast<std::uint64_t>(field) << 3);
    Varint(value);
  }
  // A negative value becomes its 64-bit two's complement, which takes ten bytes as a varint.
  void Int(int field, std::int64_t value) { Uint(field, static_cast<std::uint64_t>(value)); }
  // Unlike Uint, this writes empty values too; the string table needs that, because its entries
  // are identified by position.
  void Bytes(int field, std::string_view bytes) {
    Varint((static_cast<std::uint64_t>(field) << 3) | 2);
    Varint(bytes.size());
    out_.append(bytes);
  }
  void Packed(int field, const std::vector<std::uint64_t>& values) {
    ProtoWriter inner;
    for (const std::uint64_t v : values) inner.Varint(v);
    Bytes(field, inner.out_);
  }
  void Message(int field, const ProtoWriter& inner) { Bytes(field, inner.out_); }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

class StringTable {
 public:
  // profile.proto requires entry 0 to be the empty string. It also lets Int omit a zero index,
  // since an absent field then means "".
  StringTable() { Index(""); }
  std::int64_t Index(const std::string& text) {
    // The size before insertion is the position the new string is about to take, so index_ and
    // strings_ must grow together.
    auto [it, inserted] = index_.try_emplace(text, static_cast<std::int64_t>(strings_.size()));
    if (inserted) strings_.push_back(text);
    return it->second;
  }
  const std::vector<std::string>& strings() const { return strings_; }

 private:
  std::unordered_map<std::string, std::int64_t> index_;
  std::vector<std::string> strings_;
};

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended before the
    // shift.
    out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xf];
    out += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  return out;
}

// Field numbers of perftools.profiles.Profile and its messages.
enum ProfileField {
  kSampleType = 1,
  kSample = 2,
  kMapping = 3,
  kLocation = 4,
  kFunction = 5,
  kStringTable = 6,
  kTimeNanos = 9,
  kPeriodType = 11,
  kPeriod = 12
};

std::string EncodeProfile(const std::vector<ThreadStack>& threads, std::int64_t time_nanos) {
  Frames frames;
  StringTable strings;
  ProtoWriter profile;
  ProtoWriter value_type;
  value_type.Int(1, strings.Index("goroutine"));
  value_type.Int(2, strings.Index("count"));
  profile.Message(kSampleType, value_type);

  // Ids start at 1 because profile.proto reserves 0 for "none"; the map's size plus one gives the
  // next free id.
  std::unordered_map<std::uintptr_t, std::uint64_t> location_ids;
  std::map<std::pair<int, std::uintptr_t>, std::uint64_t> function_ids;  // (module, start)
  std::vector<bool> module_has_functions(frames.modules().size(), false);
  ProtoWriter locations;
  ProtoWriter functions;
  for (const Group& group : GroupStacks(threads)) {
    std::vector<std::uint64_t> stack;
    for (const Frame& frame : frames.Of(*group.first)) {
      auto [loc, new_location] = location_ids.try_emplace(frame.address, location_ids.size() + 1);
      stack.push_back(loc->second);
      // The location message was already written when this address first appeared; the sample
      // needs only its id.
      if (!new_location) continue;
      const Symbol& symbol = *frame.symbol;
      ProtoWriter location;
      location.Uint(1, loc->second);
      // Mapping ids are the module index plus one, matching the loop over modules below. Without a
      // module the field stays absent.
      if (symbol.module >= 0) location.Uint(2, static_cast<std::uint64_t>(symbol.module) + 1);
      location.Uint(3, frame.address);
      if (!symbol.function.empty()) {
        // Several addresses inside one function share a single function message, keyed by where
        // the function starts.
        auto [fn, new_function] =
            function_ids.try_emplace({symbol.module, symbol.start}, function_ids.size() + 1);
        if (new_function) {
          ProtoWriter function;
          function.Uint(1, fn->second);
          function.Int(2, strings.Index(symbol.function));
          function.Int(3, strings.Index(symbol.mangled));
          function.Int(4, strings.Index(std::string(frames.ModulePath(symbol))));
          functions.Message(kFunction, function);
        }
        if (symbol.module >= 0) module_has_functions[symbol.module] = true;
        ProtoWriter line;
        line.Uint(1, fn->second);
        location.Message(4, line);
      }
      locations.Message(kLocation, location);
    }
    ProtoWriter sample;
    sample.Packed(1, stack);
    // One value per sample, to match the single sample type declared above.
    sample.Packed(2, {static_cast<std::uint64_t>(group.count)});
    profile.Message(kSample, sample);
  }
  // Runs after the samples because module_has_functions is filled in while their frames are
  // encoded.
  for (std::size_t i = 0; i < frames.modules().size(); ++i) {
    const Module& module = frames.modules()[i];
    ProtoWriter mapping;
    mapping.Uint(1, i + 1);
    mapping.Uint(2, module.start);
    mapping.Uint(3, module.limit);
    mapping.Uint(4, module.file_offset);
    mapping.Int(5, strings.Index(module.path));
    mapping.Int(6, strings.Index(HexBytes(module.build_id)));
    mapping.Uint(7, module_has_functions[i] ? 1 : 0);
    profile.Message(kMapping, mapping);
  }
  // Top-level protobuf fields may come in any order, so separately built pieces can simply be
  // concatenated.
  std::string out = profile.bytes() + locations.bytes() + functions.bytes();
  ProtoWriter tail;
  // Must follow the last strings.Index call, or later strings would have indices but no entries.
  for (const std::string& s : strings.strings()) tail.Bytes(kStringTable, s);
  tail.Int(kTimeNanos, time_nanos);
  tail.Message(kPeriodType, value_type);
  tail.Int(kPeriod, 1);
  return out + tail.bytes();
}

std::optional<std::string> Gzip(const std::string& data) {
  z_stream stream{};
  // 16 + 15: a gzip wrapper around a 32 KiB window; the fastest level, as Go writes profiles.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // Output space for the worst case lets a single deflate call with Z_FINISH complete the stream.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  // zlib's next_in may be declared non-const, but deflate only reads the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t written = out.size() - stream.avail_out;
  deflateEnd(&stream);
  // Any other status means the stream is incomplete, so no partial data is returned; deflateEnd
  // has already released the state either way.
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace

std::optional<std::string> GoroutineProfile(const std::vector<ThreadStack>& threads, int debug,
                                            std::int64_t time_nanos) {
  // The text forms always return a value; only compression can yield nullopt. time_nanos matters
  // only to the encoded profile.
  if (debug >= 2) return EveryStackText(threads);
  if (debug == 1) return GroupedText(threads);
  return Gzip(EncodeProfile(threads, time_nanos));
}

}  // namespace profiling
