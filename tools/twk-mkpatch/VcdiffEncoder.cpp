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
#include "patch/vcdiff/Adler32.h"
#include "patch/vcdiff/CodeTable.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kLargestWindow = int64_t{64} << 20;  // what the updater's decoder accepts
constexpr uint8_t kHeader[5] = {0xD6, 0xC3, 0xC4, 0x00, 0x00};  // magic, version 0, no header options
constexpr uint8_t kWinSource = 0x01;
constexpr uint8_t kWinChecksum = 0x04;

// RFC 3284 section 5.3: SELF, HERE, four NEAR slots and three SAME blocks of 256.
constexpr int kModeSelf = 0;
constexpr int kModeHere = 1;
constexpr int kNearSlots = 4;
constexpr int kFirstSameMode = 2 + kNearSlots;
constexpr int kSameSlots = 3 * 256;
constexpr int kModes = kFirstSameMode + 3;

// Matches are found through hashes of their first kHashBytes bytes; a copy shorter than that
// comes only from a repeated displacement, which is tried byte by byte.
constexpr int64_t kHashBytes = 8;
// The smallest copy a single default-table opcode carries.
constexpr int64_t kShortestCopy = 4;
// The source is indexed at every kSourceStep-th position: a fresh copy from the source pays for
// its address only when it is longer than kHashBytes + kSourceStep - 1 bytes anyway, and every such
// match holds an indexed position (the bytes before it are found by extending it backwards). It
// keeps the index at one byte per source byte and its chains short.
constexpr uint32_t kSourceStep = 4;
// Candidates looked at per position: more finds slightly longer matches in repetitive text for
// much more time.
constexpr int kSourceCandidates = 48;
constexpr int kWindowCandidates = 16;
// A match this long is taken at once, without more candidates or a look one position further.
constexpr int64_t kGoodMatch = 256;
// A copy at a displacement used last this long is taken without looking for fresh ones: they would
// have to be much longer to pay for their address.
constexpr int64_t kGoodRepeatedMatch = 32;
// A run of one byte at least this long is a RUN, unless a copy covers more.
constexpr int64_t kShortestRun = 16;
// After this many bytes without a copy, positions are searched less and less often: every
// (1 + bytes without a copy / 2^kSkipShift)-th.
constexpr int64_t kSkipAfter = 64;
constexpr int kSkipShift = 7;
// The displacements of the last source copies, tried before the hash chains at every position.
constexpr size_t kRepeatedDisplacements = 4;
// How far past the start of a fresh copy a copy at a displacement used before is looked for.
constexpr int64_t kRepeatLookahead = 16;

// Costs in bytes as they come out of LZMA, which is what the player downloads (tried on script
// trees and native binaries). A literal byte of code or text compresses to well under half; a
// copy's opcode and a fresh address barely compress; an address at a displacement used just
// before repeats earlier bytes of the addresses section and costs little, one used a few copies
// before a little more.
constexpr double kLiteralCost = 0.4;
constexpr double kOpcodeCost = 1.0;
constexpr double kRepeatedAddressCost = 0.3;
constexpr double kEarlierAddressCost = 0.8;
// A copy one position further is waited for when it gains this share of a literal more than the
// copy here (the byte left behind costs a literal).
constexpr double kLazyMargin = 0.5;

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

// The opcodes of the default code table, looked up by what they do; -1 where none does it.
struct Opcodes {
  std::array<int, 256> add{};                    // ADD of size (0: the size follows)
  int run = -1;                                  // RUN, the size follows
  std::array<std::array<int, 256>, kModes> copy{};  // COPY of size in mode (0: the size follows)
  int addCopy[5][7][kModes];                     // ADD 1-4 then COPY 4-6 in mode
  int copyAdd[kModes];                           // COPY 4 in mode then ADD 1

  Opcodes() {
    add.fill(-1);
    for (auto& sizes : copy) sizes.fill(-1);
    std::fill(&addCopy[0][0][0], &addCopy[0][0][0] + 5 * 7 * kModes, -1);
    std::fill(copyAdd, copyAdd + kModes, -1);
    const CodeTable& t = DefaultCodeTable();
    for (int op = 0; op < 256; ++op) {
      const int size1 = t.size1[op], size2 = t.size2[op], mode1 = t.mode1[op], mode2 = t.mode2[op];
      if (t.type2[op] == kVcdNoop) {
        if (t.type1[op] == kVcdAdd) add[size1] = op;
        if (t.type1[op] == kVcdRun && size1 == 0) run = op;
        if (t.type1[op] == kVcdCopy && mode1 < kModes) copy[mode1][size1] = op;
      } else if (t.type1[op] == kVcdAdd && t.type2[op] == kVcdCopy && size1 >= 1 && size1 <= 4 && size2 >= 4 &&
                 size2 <= 6 && mode2 < kModes) {
        addCopy[size1][size2][mode2] = op;
      } else if (t.type1[op] == kVcdCopy && t.type2[op] == kVcdAdd && size1 == 4 && size2 == 1 && mode1 < kModes) {
        copyAdd[mode1] = op;
      }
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
  bool repeated = false;  // a source copy at one of the displacements used last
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

struct Match {
  int64_t length = 0;
  uint64_t address = 0;  // in the superstring of segment and window
  bool repeated = false;
  double gain = 0;  // bytes saved against carrying the match's bytes literally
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
  // repeat: the copy's displacement is that many copies back among the displacements used last
  // (0: the last one), or -1 for a fresh one.
  double CopyCost(int64_t length, uint64_t address, uint64_t here, int repeat) const {
    double cost = kOpcodeCost + (length > 18 ? VarintLength(static_cast<uint64_t>(length)) : 0);
    if (repeat == 0) return cost + kRepeatedAddressCost;
    if (repeat > 0) return cost + kEarlierAddressCost;
    return cost + std::min(VarintLength(address), VarintLength(here - address));
  }

  void Consider(Match& best, int64_t length, uint64_t address, uint64_t here, int repeat) const {
    if (length < kShortestCopy) return;
    const double gain = static_cast<double>(length) * kLiteralCost - CopyCost(length, address, here, repeat);
    if (gain > best.gain) best = {length, address, repeat >= 0, gain};
  }

  // The best copy at window position p at one of the displacements used last.
  Match FindRepeatedMatch(int64_t p) const {
    Match best;
    const uint8_t* at = window_ + p;
    const int64_t left = windowLength_ - p;
    const uint64_t here = segmentLength_ + static_cast<uint64_t>(p);
    const uint64_t absolute = windowStart_ + static_cast<uint64_t>(p);
    for (size_t r = 0; r < repeats_.size(); ++r) {
      const int64_t s = static_cast<int64_t>(absolute - segmentStart_) - repeats_[r];
      if (s < 0 || s >= static_cast<int64_t>(segmentLength_)) continue;
      const int64_t limit = std::min(left, static_cast<int64_t>(segmentLength_) - s);
      Consider(best, CommonLength(source_ + segmentStart_ + s, at, limit), static_cast<uint64_t>(s), here,
               static_cast<int>(r));
    }
    return best;
  }

  // The best copy that starts at window position p, or a gain of 0 when carrying the bytes wins.
  Match FindMatch(int64_t p) const {
    Match best = FindRepeatedMatch(p);
    const uint8_t* at = window_ + p;
    const int64_t left = windowLength_ - p;
    const uint64_t here = segmentLength_ + static_cast<uint64_t>(p);
    if (best.length >= kGoodRepeatedMatch || left < kHashBytes) return best;
    int candidates = kWindowCandidates;
    for (uint32_t q = windowChains_.First(at); q != kNone && candidates-- > 0; q = windowChains_.Next(q)) {
      if (best.length > 0 && (best.length >= left || window_[q + best.length] != at[best.length])) continue;
      Consider(best, CommonLength(window_ + q, at, left), segmentLength_ + q, here, -1);
      if (best.length >= kGoodMatch) return best;
    }
    const uint8_t* segment = source_ + segmentStart_;
    candidates = kSourceCandidates;
    for (uint32_t s = sourceChains_.First(at); s != kNone && candidates-- > 0; s = sourceChains_.Next(s)) {
      const int64_t limit = std::min(left, static_cast<int64_t>(segmentLength_) - s);
      if (best.length > 0 && (best.length >= limit || segment[s + best.length] != at[best.length])) continue;
      Consider(best, CommonLength(segment + s, at, limit), s, here, -1);
      if (best.length >= kGoodMatch) break;
    }
    return best;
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

  void Emit(Kind kind, int64_t position, int64_t size, uint64_t address = 0, bool repeated = false) {
    instructions_.push_back({kind, repeated, static_cast<uint64_t>(size), static_cast<uint64_t>(position), address});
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
      Match match = search ? FindMatch(p) : FindRepeatedMatch(p);
      const int64_t run = RunLength(p);
      if (run >= kShortestRun && run > match.length) {
        if (literals < p) Emit(Kind::Add, literals, p - literals);
        Emit(Kind::Run, p, run);
        p += run;
        literals = p;
        continue;
      }
      if (match.gain <= 0) {
        ++p;
        continue;
      }
      // Lazy evaluation: a better copy one byte on is worth the literal it leaves behind.
      while (!match.repeated && match.length < kGoodMatch && p + 1 < windowLength_) {
        IndexWindowUpTo(p + 1);
        const Match next = FindMatch(p + 1);
        if (next.gain <= match.gain + kLiteralCost * kLazyMargin) break;
        match = next;
        ++p;
      }
      // A fresh copy that would end just where a copy at a displacement used before resumes costs
      // an address that a few literals spare.
      if (!match.repeated) {
        for (int64_t ahead = 1; ahead < std::min<int64_t>(match.length, kRepeatLookahead); ++ahead) {
          const Match resumed = FindRepeatedMatch(p + ahead);
          if (resumed.gain - static_cast<double>(ahead) * kLiteralCost > match.gain) {
            IndexWindowUpTo(p + ahead);
            match = resumed;
            p += ahead;
            break;
          }
        }
      }
      // The bytes before a copy found through a hash may belong to it as well.
      while (p > literals && match.address > 0) {
        const bool fromSource = match.address < segmentLength_;
        if (!fromSource && match.address <= segmentLength_) break;
        const uint8_t before = fromSource ? source_[segmentStart_ + match.address - 1]
                                          : window_[match.address - segmentLength_ - 1];
        if (before != window_[p - 1]) break;
        --p;
        --match.address;
        ++match.length;
      }
      if (literals < p) Emit(Kind::Add, literals, p - literals);
      const bool fromSource = match.address < segmentLength_;
      if (fromSource) {
        const int64_t displacement = static_cast<int64_t>(windowStart_ + static_cast<uint64_t>(p) - segmentStart_ -
                                                          match.address);
        auto found = std::find(repeats_.begin(), repeats_.end(), displacement);
        const bool repeated = found != repeats_.end();
        if (repeated) repeats_.erase(found);
        repeats_.insert(repeats_.begin(), displacement);
        if (repeats_.size() > kRepeatedDisplacements) repeats_.pop_back();
        Emit(Kind::Copy, p, match.length, match.address, repeated);
      } else {
        Emit(Kind::Copy, p, match.length, match.address);
      }
      p += match.length;
      literals = p;
    }
    if (literals < windowLength_) Emit(Kind::Add, literals, windowLength_ - literals);
  }

  // Chooses each copy's address mode and writes its address, keeping the caches as the decoder
  // will (RFC 3284 section 5.3); returns the mode of each instruction (0 for others).
  std::vector<int> EncodeAddresses(std::vector<uint8_t>& addresses) const {
    std::vector<int> modes(instructions_.size(), 0);
    std::array<uint64_t, kNearSlots> near{};
    int nextNear = 0;
    std::vector<uint64_t> same(kSameSlots, 0);
    for (size_t i = 0; i < instructions_.size(); ++i) {
      const Instruction& in = instructions_[i];
      if (in.kind != Kind::Copy) continue;
      const uint64_t address = in.address;
      const uint64_t here = segmentLength_ + in.position;
      int mode = kModeHere;
      uint64_t value = here - address;
      int length = VarintLength(value);
      // A displacement used before keeps HERE: the same value again and again is what LZMA finds.
      if (!in.repeated) {
        if (VarintLength(address) < length) {
          mode = kModeSelf;
          value = address;
          length = VarintLength(value);
        }
        for (int slot = 0; slot < kNearSlots; ++slot) {
          if (address >= near[slot] && VarintLength(address - near[slot]) < length) {
            mode = 2 + slot;
            value = address - near[slot];
            length = VarintLength(value);
          }
        }
        if (same[address % kSameSlots] == address && length > 1) {
          mode = kFirstSameMode + static_cast<int>(address % kSameSlots / 256);
          value = address % 256;
          length = 1;
        }
      }
      if (mode >= kFirstSameMode) {
        addresses.push_back(static_cast<uint8_t>(value));
      } else {
        PutVarint(addresses, value);
      }
      modes[i] = mode;
      near[nextNear] = address;
      nextNear = (nextNear + 1) % kNearSlots;
      same[address % kSameSlots] = address;
    }
    return modes;
  }

  void EncodeInstructions(const std::vector<int>& modes, std::vector<uint8_t>& code, std::vector<uint8_t>& data) {
    const Opcodes& op = DefaultOpcodes();
    for (size_t i = 0; i < instructions_.size(); ++i) {
      const Instruction& in = instructions_[i];
      const Instruction* next = i + 1 < instructions_.size() ? &instructions_[i + 1] : nullptr;
      switch (in.kind) {
        case Kind::Add: {
          data.insert(data.end(), window_ + in.position, window_ + in.position + in.size);
          if (next != nullptr && next->kind == Kind::Copy && in.size <= 4 && next->size >= 4 && next->size <= 6 &&
              op.addCopy[in.size][next->size][modes[i + 1]] >= 0) {
            code.push_back(static_cast<uint8_t>(op.addCopy[in.size][next->size][modes[i + 1]]));
            ++i;
            break;
          }
          if (in.size < 256 && op.add[in.size] > 0) {
            code.push_back(static_cast<uint8_t>(op.add[in.size]));
          } else {
            code.push_back(static_cast<uint8_t>(op.add[0]));
            PutVarint(code, in.size);
          }
          break;
        }
        case Kind::Run:
          data.push_back(window_[in.position]);
          code.push_back(static_cast<uint8_t>(op.run));
          PutVarint(code, in.size);
          break;
        case Kind::Copy: {
          const int mode = modes[i];
          if (in.size == 4 && next != nullptr && next->kind == Kind::Add && next->size == 1 && op.copyAdd[mode] >= 0) {
            code.push_back(static_cast<uint8_t>(op.copyAdd[mode]));
            data.push_back(window_[next->position]);
            ++i;
            break;
          }
          if (in.size < 256 && op.copy[mode][in.size] > 0) {
            code.push_back(static_cast<uint8_t>(op.copy[mode][in.size]));
          } else {
            code.push_back(static_cast<uint8_t>(op.copy[mode][0]));
            PutVarint(code, in.size);
          }
          break;
        }
      }
    }
  }

  void EncodeWindow() {
    const auto length = static_cast<uint64_t>(windowLength_);
    window_ = target_ + windowStart_;
    windowChains_.Reset(windowLength_ - kHashBytes + 1, 1);
    Parse();

    std::vector<uint8_t> data, code, addresses;
    const std::vector<int> modes = EncodeAddresses(addresses);
    EncodeInstructions(modes, code, data);

    std::vector<uint8_t>& out = out_;
    out.push_back(static_cast<uint8_t>((segmentLength_ > 0 ? kWinSource : 0) | kWinChecksum));
    if (segmentLength_ > 0) {
      PutVarint(out, segmentLength_);
      PutVarint(out, segmentStart_);
    }
    // The length of the delta encoding counts everything after itself, the checksum included.
    const uint64_t sections = data.size() + code.size() + addresses.size();
    const uint64_t encoding = VarintLength(length) + 1 + VarintLength(data.size()) + VarintLength(code.size()) +
                              VarintLength(addresses.size()) + 4 + sections;
    PutVarint(out, encoding);
    PutVarint(out, length);
    out.push_back(0);  // no section is compressed
    PutVarint(out, data.size());
    PutVarint(out, code.size());
    PutVarint(out, addresses.size());
    const uint32_t adler = UpdateAdler32(1, window_, windowLength_);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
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
  // Most recent first; each is the target's absolute position minus the source's.
  std::vector<int64_t> repeats_;
  std::vector<Instruction> instructions_;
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
