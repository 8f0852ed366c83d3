#include "twk-mkpatch/VcdiffEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "patch/vcdiff/CodeTable.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kLargestWindow = int64_t{64} << 20;  // what the updater's decoder accepts
constexpr uint8_t kHeader[5] = {0xD6, 0xC3, 0xC4, 0x00, 0x00};  // magic, version 0, no header options
constexpr uint8_t kWinSource = 0x01;

// RFC 3284 section 5.3: an address in the HERE mode is written as its distance back from the
// copy's own position.
constexpr int kModeHere = 1;

// Matches are found through hashes of their first kHashBytes bytes; a copy shorter than that
// comes only from a repeated displacement, which is tried byte by byte.
constexpr int64_t kHashBytes = 8;
// The smallest copy a single default-table opcode carries.
constexpr int64_t kShortestCopy = 4;
// The source is indexed at every kSourceStep-th position: every match of kHashBytes +
// kSourceStep - 1 bytes or more holds an indexed position (the bytes before it are found by
// extending it backwards). Every second position keeps the index at two bytes per source byte; it
// finds the short copies that pay in text (about 2% smaller deltas than every fourth), and every
// position would find little more for twice the memory.
constexpr uint32_t kSourceStep = 2;
// Candidates looked at per position: more finds slightly longer matches in repetitive text for
// much more time. Inside a stretch that the optimal parse weighs, where every position is searched,
// fewer: most copies found there continue one found before, and the full count would double the
// time of a large binary for half a percent.
constexpr int kSourceCandidates = 48;
constexpr int kWindowCandidates = 16;
constexpr int kInnerSourceCandidates = 8;
constexpr int kInnerWindowCandidates = 4;
// A match this long is taken at once, without more candidates or the parse weighing the bytes it
// covers: a cheaper cover is rare and searching every position under it costs time.
constexpr int64_t kGoodMatch = 64;
// A copy at a displacement used last this long is taken at once likewise: fresh ones would have to
// be much longer to pay for their address.
constexpr int64_t kGoodRepeatedMatch = 32;
// A run of one byte at least this long is a RUN, unless a copy covers more.
constexpr int64_t kShortestRun = 16;
// After this many bytes without a copy, positions are searched less and less often: every
// (1 + bytes without a copy / 2^kSkipShift)-th.
constexpr int64_t kSkipAfter = 64;
constexpr int kSkipShift = 7;
// The displacements of the last source copies, tried before the hash chains at every position.
constexpr size_t kRepeatedDisplacements = 4;
// The longest stretch parsed optimally at once (positions held: kOptimalSpan + 1).
constexpr int64_t kOptimalSpan = 4096;

// Costs in bytes as they come out of LZMA, which is what the player downloads, set by measuring
// whole patches of script trees and native binaries. A literal byte left among copies is most
// often a changed byte and compresses to about half; a copy's opcode and a fresh address barely
// compress; an address at the displacement used just before repeats the bytes of the one before
// in the addresses section and costs next to nothing, one used a few copies before a little. An
// ADD's opcode is not counted: it mostly shares a byte with the copy after it, or repeats.
constexpr double kLiteralCost = 0.5;
constexpr double kOpcodeCost = 1.0;
constexpr double kRepeatedAddressCost = 0.0;
constexpr double kEarlierAddressCost = 0.8;

constexpr uint32_t kNone = 0xFFFFFFFF;

int VarintLength(uint64_t value) {
  int length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

// RFC 3284 section 2: base-128 digits, most significant first, the high bit set on all but the last.
void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(digits[--n] | 0x80));
  out.push_back(digits[0]);
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Length of the common prefix of a and b, at most limit bytes.
int64_t CommonLength(const uint8_t* a, const uint8_t* b, int64_t limit) {
  int64_t n = 0;
  while (n + 8 <= limit) {
    const uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) return n + std::countr_zero(diff) / 8;
      break;
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The opcodes of the default code table that carry one instruction, looked up by what they do;
// -1 where none does it. The table's pairs (a small ADD and a small COPY in one opcode) are not
// used: they spread the same instructions over more opcode values, which compresses worse.
struct Opcodes {
  std::array<int, 256> add{};   // ADD of size (0: the size follows)
  int run = -1;                 // RUN, the size follows
  std::array<int, 256> copy{};  // COPY in the HERE mode of size (0: the size follows)

  Opcodes() {
    add.fill(-1);
    copy.fill(-1);
    const CodeTable& t = DefaultCodeTable();
    for (int op = 0; op < 256; ++op) {
      if (t.type2[op] != kVcdNoop) continue;
      if (t.type1[op] == kVcdAdd) add[t.size1[op]] = op;
      if (t.type1[op] == kVcdRun && t.size1[op] == 0) run = op;
      if (t.type1[op] == kVcdCopy && t.mode1[op] == kModeHere) copy[t.size1[op]] = op;
    }
  }
};

const Opcodes& DefaultOpcodes() {
  static const Opcodes opcodes;
  return opcodes;
}

enum class Kind : uint8_t { Add, Run, Copy };

struct Instruction {
  Kind kind;
  uint64_t size;
  uint64_t position;  // in the window: where its bytes go
  uint64_t address;   // COPY: in the superstring of segment and window
};

// A hash table of chains over the positions of a byte range that are multiples of step: head[hash]
// is the latest such position with that hash, chain[position / step] the one before it.
class HashChains {
 public:
  void Reset(int64_t positions, uint32_t step) {
    step_ = step;
    const int64_t entries = positions > 0 ? (positions + step - 1) / step : 0;
    int bits = 10;
    while (bits < 24 && (int64_t{1} << bits) < entries) ++bits;
    bits_ = bits;
    head_.assign(size_t{1} << bits, kNone);
    chain_.assign(static_cast<size_t>(entries), kNone);
  }
  uint32_t Hash(const uint8_t* p) const {
    return static_cast<uint32_t>((Load64(p) * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }
  // position: a multiple of the step.
  void Insert(const uint8_t* bytes, uint32_t position) {
    uint32_t& h = head_[Hash(bytes + position)];
    chain_[position / step_] = h;
    h = position;
  }
  uint32_t First(const uint8_t* p) const { return head_[Hash(p)]; }
  uint32_t Next(uint32_t position) const { return chain_[position / step_]; }

 private:
  uint32_t step_ = 1;
  int bits_ = 10;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> chain_;
};

// The displacements of the last source copies, most recent first; each is the target's absolute
// position minus the source's.
struct Displacements {
  std::array<int64_t, kRepeatedDisplacements> values{};
  size_t count = 0;

  int Find(int64_t displacement) const {
    for (size_t r = 0; r < count; ++r) {
      if (values[r] == displacement) return static_cast<int>(r);
    }
    return -1;
  }
  // Moves displacement to the front, dropping the oldest when it is new and all slots are taken.
  void Use(int64_t displacement) {
    const int found = Find(displacement);
    size_t from = found >= 0 ? static_cast<size_t>(found) : std::min(count, values.size() - 1);
    if (found < 0 && count < values.size()) ++count;
    for (; from > 0; --from) values[from] = values[from - 1];
    values[0] = displacement;
  }
};

// A copy that may start at a position, and what its address costs.
struct Candidate {
  int64_t length;
  uint64_t address;
  bool repeated;  // at one of the displacements used last
  double addressCost;
};

// A position of the optimal parse: the cheapest known cover of the bytes before it.
struct Node {
  double price = 1e300;
  int32_t from = -1;      // the node the last step starts at
  int64_t length = 0;     // that step's copy length; 0: a literal
  uint64_t address = 0;   // that copy's address
  Displacements used;     // the displacements used last on that cover, set when the node is parsed
};

// The part of the source that windows copy from, with its index.
struct Segment {
  uint64_t start = 0;
  uint64_t length = 0;
  HashChains chains;
};

// The whole source when it fits the bound; otherwise a bounded slice where the window lies in
// proportion, moved in steps of a quarter segment so that it is indexed again only now and then.
std::pair<uint64_t, uint64_t> SegmentFor(uint64_t windowStart, uint64_t windowLength, uint64_t sourceSize,
                                         uint64_t targetSize, uint64_t bound) {
  if (sourceSize <= bound) return {0, sourceSize};
  const double middle = (static_cast<double>(windowStart) + static_cast<double>(windowLength) / 2) /
                        static_cast<double>(targetSize) * static_cast<double>(sourceSize);
  const double wanted = std::max(0.0, middle - static_cast<double>(bound) / 2);
  const uint64_t step = std::max<uint64_t>(1, bound / 4);
  return {std::min(static_cast<uint64_t>(wanted) / step * step, sourceSize - bound), bound};
}

void IndexSegment(Segment& segment, const uint8_t* source, uint64_t start, uint64_t length) {
  segment.start = start;
  segment.length = length;
  const uint8_t* bytes = source + start;
  const auto indexed = static_cast<int64_t>(length) - kHashBytes + 1;
  segment.chains.Reset(indexed, kSourceStep);
  for (int64_t s = 0; s < indexed; s += kSourceStep) segment.chains.Insert(bytes, static_cast<uint32_t>(s));
}

// Encodes one target window against a segment of the source into bytes of its own. Windows share
// the segment read-only, so that several are encoded at once.
class WindowEncoder {
 public:
  WindowEncoder(const uint8_t* source, const Segment& segment, const uint8_t* target, uint64_t windowStart,
                uint64_t windowLength)
      : source_(source),
        segmentStart_(segment.start),
        segmentLength_(segment.length),
        sourceChains_(segment.chains),
        target_(target),
        windowStart_(windowStart),
        windowLength_(static_cast<int64_t>(windowLength)) {}

  // The window as the delta holds it: header, sections.
  std::vector<uint8_t> Encode() {
    EncodeWindow();
    return std::move(out_);
  }

 private:
  // What a copy of length bytes from candidate c costs.
  static double CopyPrice(int64_t length, const Candidate& c) {
    return kOpcodeCost + (length > 18 ? VarintLength(static_cast<uint64_t>(length)) : 0) + c.addressCost;
  }

  int64_t RunLength(int64_t p) const {
    int64_t n = 1;
    while (p + n < windowLength_ && window_[p + n] == window_[p]) ++n;
    return n;
  }

  void IndexWindowUpTo(int64_t end) {
    end = std::min(end, windowLength_ - kHashBytes + 1);
    for (; windowIndexed_ < end; ++windowIndexed_) windowChains_.Insert(window_, static_cast<uint32_t>(windowIndexed_));
  }

  void Emit(Kind kind, int64_t position, int64_t size, uint64_t address = 0) {
    instructions_.push_back({kind, static_cast<uint64_t>(size), static_cast<uint64_t>(position), address});
  }

  // The copy that covers [position, position + length) from address, with the bytes before it
  // that belong to it as well, after the bytes from literals on that no instruction covers yet.
  void EmitCopy(int64_t position, int64_t length, uint64_t address, int64_t& literals) {
    while (position > literals && address > 0) {
      const bool fromSource = address < segmentLength_;
      if (!fromSource && address <= segmentLength_) break;
      const uint8_t before = fromSource ? source_[segmentStart_ + address - 1] : window_[address - segmentLength_ - 1];
      if (before != window_[position - 1]) break;
      --position;
      --address;
      ++length;
    }
    if (literals < position) Emit(Kind::Add, literals, position - literals);
    if (address < segmentLength_) used_.Use(DisplacementOf(position, address));
    Emit(Kind::Copy, position, length, address);
    literals = position + length;
  }

  int64_t DisplacementOf(int64_t position, uint64_t address) const {
    return static_cast<int64_t>(windowStart_ + static_cast<uint64_t>(position) - segmentStart_ - address);
  }

  // How many candidates of each hash chain are looked at.
  struct Search {
    int window;
    int source;
  };
  static constexpr Search kNoHashes{0, 0};
  static constexpr Search kFullSearch{kWindowCandidates, kSourceCandidates};
  static constexpr Search kInnerSearch{kInnerWindowCandidates, kInnerSourceCandidates};

  // The copies that may start at window position p given the displacements used last: one for
  // each of those that matches, then each found through the hash chains that is longer than all
  // before.
  void FindCandidates(int64_t p, const Displacements& used, Search search, std::vector<Candidate>& out) const {
    out.clear();
    const uint8_t* at = window_ + p;
    const int64_t left = windowLength_ - p;
    const uint64_t here = segmentLength_ + static_cast<uint64_t>(p);
    const uint64_t absolute = windowStart_ + static_cast<uint64_t>(p);
    const uint8_t* segment = source_ + segmentStart_;
    int64_t longest = 0;
    for (size_t r = 0; r < used.count; ++r) {
      const int64_t s = static_cast<int64_t>(absolute - segmentStart_) - used.values[r];
      if (s < 0 || s >= static_cast<int64_t>(segmentLength_)) continue;
      const int64_t length = CommonLength(segment + s, at, std::min(left, static_cast<int64_t>(segmentLength_) - s));
      if (length < kShortestCopy) continue;
      out.push_back({length, static_cast<uint64_t>(s), true, r == 0 ? kRepeatedAddressCost : kEarlierAddressCost});
      longest = std::max(longest, length);
    }
    if (longest >= kGoodRepeatedMatch || left < kHashBytes) return;
    auto fresh = [&](int64_t length, uint64_t address) {
      if (length <= std::max(longest, kShortestCopy - 1)) return;
      out.push_back({length, address, false, static_cast<double>(VarintLength(here - address))});
      longest = length;
    };
    int candidates = search.window;
    for (uint32_t q = windowChains_.First(at); q != kNone && candidates-- > 0; q = windowChains_.Next(q)) {
      if (longest >= left || window_[q + longest] != at[longest]) continue;
      fresh(CommonLength(window_ + q, at, left), segmentLength_ + q);
      if (longest >= kGoodMatch) return;
    }
    candidates = search.source;
    for (uint32_t s = sourceChains_.First(at); s != kNone && candidates-- > 0; s = sourceChains_.Next(s)) {
      const int64_t limit = std::min(left, static_cast<int64_t>(segmentLength_) - s);
      if (longest >= limit || segment[s + longest] != at[longest]) continue;
      fresh(CommonLength(segment + s, at, limit), s);
      if (longest >= kGoodMatch) return;
    }
  }

  // Parses from window position start, where a copy pays, the cheapest way under the cost model:
  // each position's cheapest cover from start, a literal or a copy at a time, until every way meets
  // at one position again (no copy reaches past it) or kOptimalSpan bytes on. A copy this long is
  // taken at once, as the lazy parse would. Returns where the parse stopped.
  int64_t ParseFrom(int64_t start, int64_t& literals) {
    const int64_t limit = std::min(kOptimalSpan, windowLength_ - start);
    nodes_[0] = Node{};
    nodes_[0].price = 0;
    nodes_[0].used = used_;
    int64_t reach = 0;
    auto extend = [&](int64_t to) {
      for (; reach < to; ++reach) nodes_[reach + 1] = Node{};
    };
    int64_t i = 0;
    for (; i < limit; ++i) {
      if (i > 0 && i == reach) break;
      Node& node = nodes_[i];
      if (i > 0) {
        node.used = nodes_[node.from].used;
        if (node.length > 0 && node.address < segmentLength_) {
          node.used.Use(DisplacementOf(start + i - node.length, node.address));
        }
      }
      const int64_t p = start + i;
      IndexWindowUpTo(p);
      FindCandidates(p, node.used, i == 0 ? kFullSearch : kInnerSearch, candidates_);
      const Candidate* taken = nullptr;
      for (const Candidate& c : candidates_) {
        const bool good = c.length >= kGoodMatch || (c.repeated && c.length >= kGoodRepeatedMatch);
        if (good && (taken == nullptr || c.length > taken->length)) taken = &c;
      }
      if (taken != nullptr) {
        const Candidate copy = *taken;
        EmitPath(start, i, literals);
        EmitCopy(p, copy.length, copy.address, literals);
        return p + copy.length;
      }
      extend(i + 1);
      const double literal = node.price + kLiteralCost;
      if (literal < nodes_[i + 1].price) nodes_[i + 1] = {literal, static_cast<int32_t>(i), 0, 0, {}};
      std::stable_sort(candidates_.begin(), candidates_.end(),
                       [](const Candidate& a, const Candidate& b) { return a.addressCost < b.addressCost; });
      int64_t covered = kShortestCopy - 1;
      for (const Candidate& c : candidates_) {
        const int64_t top = std::min(c.length, limit - i);
        if (top <= covered) continue;
        extend(i + top);
        for (int64_t length = covered + 1; length <= top; ++length) {
          const double price = node.price + CopyPrice(length, c);
          Node& to = nodes_[i + length];
          if (price < to.price) to = {price, static_cast<int32_t>(i), length, c.address, {}};
        }
        covered = top;
      }
    }
    EmitPath(start, i, literals);
    return start + i;
  }

  // Emits the copies on the cheapest way from node 0 (window position start) to node end.
  void EmitPath(int64_t start, int64_t end, int64_t& literals) {
    path_.clear();
    for (int64_t i = end; i > 0; i = nodes_[i].from) {
      if (nodes_[i].length > 0) path_.push_back(i);
    }
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const Node& node = nodes_[*it];
      EmitCopy(start + *it - node.length, node.length, node.address, literals);
    }
  }

  void Parse() {
    instructions_.clear();
    int64_t p = 0;
    int64_t literals = 0;  // start of the bytes not yet covered by an instruction
    while (p < windowLength_) {
      IndexWindowUpTo(p);
      // Deep in bytes that match nothing (new code, new data) the hash chains are searched at every
      // step-th position only, which keeps a large new file from costing minutes; the displacements
      // used last are still tried at every position.
      const int64_t unmatched = p - literals;
      const bool search = unmatched < kSkipAfter || (unmatched - kSkipAfter) % (1 + (unmatched >> kSkipShift)) == 0;
      FindCandidates(p, used_, search ? kFullSearch : kNoHashes, candidates_);
      int64_t longest = 0;
      bool pays = false;
      for (const Candidate& c : candidates_) {
        longest = std::max(longest, c.length);
        pays = pays || static_cast<double>(c.length) * kLiteralCost > CopyPrice(c.length, c);
      }
      const int64_t run = RunLength(p);
      if (run >= kShortestRun && run > longest) {
        if (literals < p) Emit(Kind::Add, literals, p - literals);
        Emit(Kind::Run, p, run);
        p += run;
        literals = p;
        continue;
      }
      if (!pays) {
        ++p;
        continue;
      }
      p = ParseFrom(p, literals);
    }
    if (literals < windowLength_) Emit(Kind::Add, literals, windowLength_ - literals);
  }

  // Every copy's address in the HERE mode: a copy at the displacement of the one before writes the
  // same value again, which LZMA finds, and one opcode per copy size keeps the instructions
  // regular. (The other modes write fresh addresses shorter now and then, but spread the copies
  // over nine times the opcodes; measured, that compresses worse on text and on machine code.)
  void EncodeSections(std::vector<uint8_t>& data, std::vector<uint8_t>& code, std::vector<uint8_t>& addresses) const {
    const Opcodes& op = DefaultOpcodes();
    for (const Instruction& in : instructions_) {
      switch (in.kind) {
        case Kind::Add:
          data.insert(data.end(), window_ + in.position, window_ + in.position + in.size);
          if (in.size < 256 && op.add[in.size] > 0) {
            code.push_back(static_cast<uint8_t>(op.add[in.size]));
          } else {
            code.push_back(static_cast<uint8_t>(op.add[0]));
            PutVarint(code, in.size);
          }
          break;
        case Kind::Run:
          data.push_back(window_[in.position]);
          code.push_back(static_cast<uint8_t>(op.run));
          PutVarint(code, in.size);
          break;
        case Kind::Copy:
          if (in.size < 256 && op.copy[in.size] > 0) {
            code.push_back(static_cast<uint8_t>(op.copy[in.size]));
          } else {
            code.push_back(static_cast<uint8_t>(op.copy[0]));
            PutVarint(code, in.size);
          }
          PutVarint(addresses, segmentLength_ + in.position - in.address);
          break;
      }
    }
  }

  void EncodeWindow() {
    const auto length = static_cast<uint64_t>(windowLength_);
    window_ = target_ + windowStart_;
    windowChains_.Reset(windowLength_ - kHashBytes + 1, 1);
    Parse();

    std::vector<uint8_t> data, code, addresses;
    EncodeSections(data, code, addresses);

    std::vector<uint8_t>& out = out_;
    // No window checksum: the updater checks every rebuilt file against the SHA-256 of its
    // description, and four bytes that do not compress are a tenth of a small file's delta.
    out.push_back(segmentLength_ > 0 ? kWinSource : 0);
    if (segmentLength_ > 0) {
      PutVarint(out, segmentLength_);
      PutVarint(out, segmentStart_);
    }
    // The length of the delta encoding counts everything after itself.
    const uint64_t sections = data.size() + code.size() + addresses.size();
    const uint64_t encoding = VarintLength(length) + 1 + VarintLength(data.size()) + VarintLength(code.size()) +
                              VarintLength(addresses.size()) + sections;
    PutVarint(out, encoding);
    PutVarint(out, length);
    out.push_back(0);  // no section is compressed
    PutVarint(out, data.size());
    PutVarint(out, code.size());
    PutVarint(out, addresses.size());
    out.reserve(out.size() + sections);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), addresses.begin(), addresses.end());
  }

  const uint8_t* source_;
  const uint64_t segmentStart_;
  const uint64_t segmentLength_;
  const HashChains& sourceChains_;
  const uint8_t* target_;
  const uint64_t windowStart_;
  const int64_t windowLength_;
  std::vector<uint8_t> out_;

  const uint8_t* window_ = nullptr;
  int64_t windowIndexed_ = 0;
  HashChains windowChains_;
  Displacements used_;
  std::vector<Instruction> instructions_;
  std::vector<Node> nodes_ = std::vector<Node>(static_cast<size_t>(kOptimalSpan) + 1);
  std::vector<Candidate> candidates_;
  std::vector<int64_t> path_;
};

}  // namespace

VcdiffEncoder::VcdiffEncoder(VcdiffEncoderLimits limits) : limits_(limits) {
  if (limits_.windowBytes < 1 || limits_.windowBytes > kLargestWindow) {
    throw Exception("A delta window holds 1 byte to 64 MiB, not " + std::to_string(limits_.windowBytes) + ".");
  }
  // Positions in a segment and a window are kept in 32 bits.
  if (limits_.threads < 1) throw Exception("A delta needs at least one thread.");
  if (limits_.segmentBytes < 1 || limits_.segmentBytes > (int64_t{1} << 31)) {
    throw Exception("A source segment holds 1 byte to 2 GiB, not " + std::to_string(limits_.segmentBytes) + ".");
  }
}

VcdiffEncodeStats VcdiffEncoder::Encode(const uint8_t* source, uint64_t sourceSize, const uint8_t* target,
                                        uint64_t targetSize, const Sink& sink) const {
  VcdiffEncodeStats stats;
  auto put = [&](const uint8_t* bytes, size_t length) {
    sink(bytes, length);
    stats.deltaBytes += length;
  };
  put(kHeader, sizeof kHeader);
  Segment segment;
  if (targetSize == 0) {
    // An empty target is one empty window without a source, as xdelta3 writes it: xdelta3 -d
    // refuses a delta of no windows.
    const std::vector<uint8_t> empty = WindowEncoder(source, segment, target, 0, 0).Encode();
    put(empty.data(), empty.size());
    return stats;
  }
  const auto window = static_cast<uint64_t>(limits_.windowBytes);
  const auto bound = static_cast<uint64_t>(limits_.segmentBytes);
  bool indexed = false;
  for (uint64_t start = 0; start < targetSize;) {
    // A batch: up to one window a thread, all against the same segment, written in order.
    const auto [segmentStart, segmentLength] =
        SegmentFor(start, std::min(window, targetSize - start), sourceSize, targetSize, bound);
    if (!indexed || segmentStart != segment.start || segmentLength != segment.length) {
      IndexSegment(segment, source, segmentStart, segmentLength);
      indexed = true;
    }
    std::vector<std::pair<uint64_t, uint64_t>> batch;
    while (start < targetSize && batch.size() < limits_.threads) {
      const uint64_t length = std::min(window, targetSize - start);
      if (SegmentFor(start, length, sourceSize, targetSize, bound) != std::make_pair(segmentStart, segmentLength)) break;
      batch.emplace_back(start, length);
      start += length;
    }
    std::vector<std::vector<uint8_t>> encoded(batch.size());
    std::vector<std::exception_ptr> failures(batch.size());
    auto encode = [&](size_t i) {
      try {
        encoded[i] = WindowEncoder(source, segment, target, batch[i].first, batch[i].second).Encode();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < batch.size(); ++i) helpers.emplace_back(encode, i);
    encode(0);
    for (std::thread& helper : helpers) helper.join();
    for (size_t i = 0; i < batch.size(); ++i) {
      if (failures[i]) std::rethrow_exception(failures[i]);
      put(encoded[i].data(), encoded[i].size());
    }
  }
  return stats;
}

}  // namespace twk::mkpatch
