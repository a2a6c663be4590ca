// Record store placement: a plain in-memory model of where the store puts
// each record (slot blocks, packed blocks with holes, free-space lists,
// chain blocks, the free block chain and the free map chain), run beside
// the store over random adds and deletes. After every step the store's
// header image, map entries and the meaningful bytes of every data block
// must equal the model's: legacy files and ours must agree block by block.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recstore_testutil.h"
#include "storage/recstore.h"
#include "support/tempdir.h"

namespace qz {
namespace {

using Blk = std::array<uint8_t, 256>;
// Ends each list and chain; in storage it is three FF bytes.
constexpr uint32_t kNil = 0xFFFFFF;

// The bytes are stored middle, high, low: 0x012345 is kept as 23 01 45. SetU24 writes the same
// order.
uint32_t U24(const uint8_t* p) { return (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | p[2]; }
void SetU24(uint8_t* p, uint32_t n) {
  if (n == kNil) {
    p[0] = p[1] = p[2] = 0xFF;
    return;
  }
  p[0] = static_cast<uint8_t>(n >> 8);
  p[1] = static_cast<uint8_t>(n >> 16);
  p[2] = static_cast<uint8_t>(n);
}
// Address of a stored piece. The slot counts from 1 in slot and packed blocks, is 255 for the
// first block of a chain, and is 0 in links between chain blocks and in the empty entry.
struct Ent {
  uint32_t block = kNil;
  uint8_t slot = 0;
};
Ent GetEnt(const uint8_t* p) { return {U24(p), p[3]}; }
void SetEnt(uint8_t* p, Ent e) {
  SetU24(p, e.block);
  p[3] = e.slot;
}

// The store as the layout rules describe it, kept in memory.
struct Model {
  // Six placeholders make the index equal the block number, so the first block Obtain appends is
  // number 6.
  std::vector<Blk> blocks = std::vector<Blk>(6);
  std::array<uint8_t, 1497> hdr{};
  // Entry 0 is a placeholder too; the first handle given out is 1.
  std::vector<std::array<uint8_t, 4>> map = std::vector<std::array<uint8_t, 4>>(1);
  uint32_t freeMap = kNil;

  // Fifteen four-byte slot heads fill bytes 0 to 59, and the packed lists follow at 12 + 3 * j, so
  // list 16 starts at byte 60. The head of the free block chain is at 1488. All of them start out
  // empty.
  Model() {
    for (size_t k = 1; k <= 15; ++k) SetEnt(&hdr[(k - 1) * 4], Ent{});
    for (size_t j = 16; j <= 253; ++j) SetU24(&hdr[12 + 3 * j], kNil);
    SetU24(&hdr[1488], kNil);
  }
  uint32_t List(size_t j) const { return U24(&hdr[12 + 3 * j]); }
  void SetList(size_t j, uint32_t n) { SetU24(&hdr[12 + 3 * j], n); }

  // Takes the most recently released block, or appends one if the chain is empty. Appending can
  // move the vector's storage, so callers keep block numbers across this call, not references.
  uint32_t Obtain() {
    uint32_t head = U24(&hdr[1488]);
    if (head == kNil) {
      Blk b{};
      SetU24(&b[1], kNil);
      blocks.push_back(b);
      return static_cast<uint32_t>(blocks.size() - 1);
    }
    SetU24(&hdr[1488], U24(&blocks[head][1]));
    return head;
  }
  // Clears the whole block, which makes its type 0, and links it in as the new head, so it is the
  // next one Obtain returns.
  void Release(uint32_t n) {
    Blk b{};
    SetU24(&b[1], U24(&hdr[1488]));
    blocks[n] = b;
    SetU24(&hdr[1488], n);
  }
  // Finds the list from the free count in byte 1, so it must run before that count changes. Push
  // is the reverse: the new count must already be in place.
  void Unlink(uint32_t n) {
    Blk& b = blocks[n];
    uint32_t prev = U24(&b[250]), next = U24(&b[253]);
    if (prev == kNil) SetList(b[1] - 1, next);
    else SetU24(&blocks[prev][253], next);
    if (next != kNil) SetU24(&blocks[next][250], prev);
  }
  void Push(uint32_t n) {
    Blk& b = blocks[n];
    size_t j = b[1] - 1;
    uint32_t old = List(j);
    SetU24(&b[250], kNil);
    SetU24(&b[253], old);
    if (old != kNil) SetU24(&blocks[old][250], n);
    SetList(j, n);
  }

  Ent StoreSlot(const uint8_t* d, size_t k) {
    // A free slot holds a four-byte link, so sizes 1 to 3 also take four bytes. That gives 63
    // slots for size 1 and 17 for size 15.
    size_t s = std::max<size_t>(k, 4), count = 255 / s;
    Ent head = GetEnt(&hdr[(k - 1) * 4]);
    if (head.block == kNil) {
      uint32_t n = Obtain();
      Blk b{};
      b[0] = static_cast<uint8_t>(k);
      // Chains the new slots in ascending order, each pointing to the next, with an empty entry in
      // the last.
      for (size_t i = 1; i < count; ++i) SetEnt(&b[(i - 1) * s + 1], Ent{n, static_cast<uint8_t>(i + 1)});
      SetEnt(&b[(count - 1) * s + 1], Ent{});
      blocks[n] = b;
      head = {n, 1};
    }
    uint8_t* at = &blocks[head.block][(head.slot - 1) * s + 1];
    // The link has to be read before the copy below overwrites it. For sizes under 4 the rest of
    // the old link stays in the slot, and Meaningful compares those bytes as well.
    SetEnt(&hdr[(k - 1) * 4], GetEnt(at));
    std::copy(d, d + k, at);
    return head;
  }
  Ent StorePacked(const uint8_t* d, size_t len) {
    uint32_t n = kNil;
    // List j holds blocks with j + 1 bytes free. Near fits come first, then the roomiest lists
    // downwards. For 100 bytes that is lists 100 to 104, then 253 down to 117. Lists 105 to 116
    // are passed over: a new entry there would leave 5 to 16 bytes, too few for any list.
    for (size_t j = len; j <= std::min<size_t>(len + 4, 253) && n == kNil; ++j) n = List(j);
    for (size_t j = 253; j >= len + 17 && n == kNil; --j) n = List(j);
    if (n != kNil) {
      // The head of its list: the list takes the next block.
      uint32_t next = U24(&blocks[n][253]);
      SetList(blocks[n][1] - 1, next);
      if (next != kNil) SetU24(&blocks[next][250], kNil);
    } else {
      n = Obtain();
      Blk b{};
      b[0] = 254;
      b[1] = 254;
      blocks[n] = b;
    }
    Blk& b = blocks[n];
    // Walks the length bytes to the first hole or the end of the used part, counting entries,
    // because the count becomes the slot number.
    size_t f = b[1], end = 256 - f, pos = 2, entry = 1;
    while (pos < end && b[pos] != 0) {
      pos += b[pos] + 1u;
      ++entry;
    }
    // A hole already has its length byte, so only len is taken from the free count. Later entries
    // move up to make room, copied backward because the ranges overlap; their ordinals stay the
    // same.
    if (pos < end) {
      std::copy_backward(b.begin() + static_cast<long>(pos + 1), b.begin() + static_cast<long>(end),
                         b.begin() + static_cast<long>(end + len));
      f -= len;
    } else {
      f -= len + 1;
    }
    b[pos] = static_cast<uint8_t>(len);
    std::copy(d, d + len, b.begin() + static_cast<long>(pos + 1));
    b[1] = static_cast<uint8_t>(f);
    // With 17 or more bytes free the block goes on list f - 1, and its links at 250 to 255 lie
    // inside the free tail.
    if (f >= 17) Push(n);
    return {n, static_cast<uint8_t>(entry)};
  }
  Ent StoreShort(const uint8_t* d, size_t len) { return len <= 15 ? StoreSlot(d, len) : StorePacked(d, len); }
  Ent Store(const uint8_t* d, size_t len) {
    if (len <= 253) return StoreShort(d, len);
    Ent first{};
    uint32_t prev = kNil;
    size_t off = 0;
    // Each chain block carries 249 data bytes from byte 7. A length of 500 takes two of them and a
    // 2-byte tail in a slot; 498 takes two and no tail.
    while (len - off >= 249) {
      uint32_t n = Obtain();
      Blk b{};
      b[0] = 255;
      if (prev == kNil) {
        b[1] = static_cast<uint8_t>(len);
        b[2] = static_cast<uint8_t>(len >> 8);
        first = {n, 255};
      } else {
        SetEnt(&blocks[prev][3], Ent{n, 0});
      }
      std::copy(d + off, d + off + 249, b.begin() + 7);
      blocks[n] = b;
      off += 249;
      prev = n;
    }
    Ent tail{};
    if (off < len) tail = StoreShort(d + off, len - off);
    // Written even without a tail, because the empty entry is FF FF FF 00 while the zeros in a new
    // block would read as block 0.
    SetEnt(&blocks[prev][3], tail);
    return first;
  }

  void FreeShort(Ent e) {
    Blk& b = blocks[e.block];
    if (b[0] != 254) {
      size_t k = b[0], s = std::max<size_t>(k, 4);
      // The freed slot becomes the head for its size, so it is the next one reused. A slot block
      // stays with its size even when all its slots are free.
      SetEnt(&b[(e.slot - 1) * s + 1], GetEnt(&hdr[(k - 1) * 4]));
      SetEnt(&hdr[(k - 1) * 4], e);
      return;
    }
    size_t f = b[1], end = 256 - f, pos = 2;
    // A hole has length 0 and advances by one byte, so it still counts as an entry and the slot
    // numbers held elsewhere remain valid.
    for (size_t i = 1; i < e.slot; ++i) pos += b[pos] + 1u;
    size_t len = b[pos];
    if (f >= 17) Unlink(e.block);
    // True when nothing but this entry's length byte would remain. A lone 100-byte entry leaves
    // 153 free, and 153 + 100 is 253.
    if (f + len >= 253) {
      Release(e.block);
      return;
    }
    if (pos + 1 + len < end) {
      // An entry with others behind it shrinks to a zero length byte to keep their ordinals. The
      // last entry goes completely, length byte included.
      std::copy(b.begin() + static_cast<long>(pos + 1 + len), b.begin() + static_cast<long>(end),
                b.begin() + static_cast<long>(pos + 1));
      b[pos] = 0;
      f += len;
    } else {
      f += len + 1;
    }
    b[1] = static_cast<uint8_t>(f);
    if (f >= 17) Push(e.block);
  }
  void Free(Ent e) {
    if (blocks[e.block][0] != 255) {
      FreeShort(e);
      return;
    }
    size_t remaining = blocks[e.block][1] | (blocks[e.block][2] << 8);
    uint32_t n = e.block;
    Ent next{};
    while (remaining >= 249) {
      // The link must be read before Release clears the block. After the loop, next is the address
      // of the tail if any bytes remain.
      next = GetEnt(&blocks[n][3]);
      Release(n);
      remaining -= 249;
      n = next.block;
    }
    if (remaining > 0) FreeShort(next);
  }

  uint32_t Add(const std::vector<uint8_t>& d) {
    Ent e = Store(d.data(), d.size());
    // A new map entry starts with an empty link, so taking it off the chain below leaves freeMap
    // at kNil again.
    if (freeMap == kNil) {
      map.push_back({});
      SetEnt(map.back().data(), Ent{});
      freeMap = static_cast<uint32_t>(map.size() - 1);
    }
    uint32_t h = freeMap;
    freeMap = U24(map[h].data());
    SetEnt(map[h].data(), e);
    return h;
  }
  void Delete(uint32_t h) {
    // Must come first, since the free map link overwrites the address in the same bytes.
    Free(GetEnt(map[h].data()));
    SetU24(map[h].data(), freeMap);
    map[h][3] = 0;
    freeMap = h;
  }
};

// The bytes of a data block that carry meaning.
std::vector<std::string> Meaningful(const uint8_t* b) {
  auto hex = [](const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", p[i]);
      s += buf;
    }
    return s;
  };
  switch (b[0]) {
    case 0:
      return {"free", hex(b + 1, 3)};
    case 254: {
      // Only the used part is compared, plus the links if the block is on a list. Whatever old
      // data lies in the free tail is ignored.
      std::vector<std::string> v{"packed", hex(b + 1, 1), hex(b + 2, 254u - b[1])};
      if (b[1] >= 17) v.push_back(hex(b + 250, 6));
      return v;
    }
    case 255:
      // Starts at the link and leaves out bytes 1 and 2, which hold a length only in a record's
      // first block.
      return {"chain", hex(b + 3, 253)};
    default:
      return {"slot", hex(b, 256)};
  }
}

TEST(RecStorePlacement, AddsAndDeletesLandWhereTheLayoutRulesPutThem) {
  qztest::TempDir dir;
  const std::string mapName = dir / "QORFIL2.DAT", blockName = dir / "QORFIL1.DAT";
  RecStore rs;
  ASSERT_EQ(qztest::CreateAndOpenStore(rs, mapName, blockName), 0);
  Model model;
  std::mt19937 rng(77);
  std::map<uint32_t, RecHandle> live;
  const size_t kSizes[] = {1, 3, 4, 5, 15, 16, 17, 30, 60, 120, 236, 237, 252, 253, 254, 300, 497, 498, 500, 747, 1000};
  std::uniform_int_distribution<size_t> pickSize(0, std::size(kSizes) - 1), anyLen(1, 700);
  std::uniform_int_distribution<int> op(0, 9);
  for (int step = 0; step < 6000; ++step) {
    if (live.empty() || op(rng) < 6) {
      size_t len = op(rng) < 5 ? kSizes[pickSize(rng)] : anyLen(rng);
      std::vector<uint8_t> data(len);
      for (auto& c : data) c = static_cast<uint8_t>(rng());
      RecHandle h;
      ASSERT_EQ(RS_Add(rs, h, data), 0);
      uint32_t mh = model.Add(data);
      ASSERT_EQ(h.Number(), mh) << "step " << step;
      live[mh] = h;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(RS_Delete(rs, it->second), 0);
      model.Delete(it->first);
      live.erase(it);
    }
    // Handles are compared on each add, the stored bytes on every 50th step. The last step, 5999,
    // is one of those.
    if (step % 50 != 49) continue;
    // The map and blocks are read back from the files below, so pending changes must be written
    // first.
    ASSERT_EQ(RS_Flush(rs), 0);
    ASSERT_TRUE(std::equal(rs.header.begin(), rs.header.end(), model.hdr.begin())) << "step " << step;
    const auto mapBytes = qztest::ReadFileBytes(mapName);
    const auto blockBytes = qztest::ReadFileBytes(blockName);
    ASSERT_EQ(mapBytes.size(), model.map.size() * 4) << "step " << step;
    for (size_t r = 1; r < model.map.size(); ++r) {
      ASSERT_TRUE(std::equal(model.map[r].begin(), model.map[r].end(), mapBytes.begin() + static_cast<long>(r * 4)))
          << "map record " << r << " step " << step;
    }
    ASSERT_EQ(blockBytes.size(), model.blocks.size() * 256) << "step " << step;
    for (size_t n = 6; n < model.blocks.size(); ++n) {
      ASSERT_EQ(Meaningful(blockBytes.data() + n * 256), Meaningful(model.blocks[n].data()))
          << "block " << n << " step " << step;
    }
  }
  EXPECT_EQ(RS_Close(rs), 0);
}

}  // namespace
}  // namespace qz
