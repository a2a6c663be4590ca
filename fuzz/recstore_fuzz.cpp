// Record store: a map file and a block file, opened, walked by the integrity
// check, every handle read, then a few adds, replaces and deletes chosen by
// the input, and the check again before the close.
//
// Input: parts (fuzzsupport.h) map file, block file, operations. Each
// operation is 4 bytes: kind (mod 4: read, add, replace, delete), handle
// number (16-bit), size byte (record length = size * 131 mod 32767 + 1).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "storage/recstore.h"
#include "storage/recstore_check.h"

namespace {

constexpr char kMapName[] = "store.map";
constexpr char kBlockName[] = "store.blk";
constexpr size_t kMaxOps = 24;
constexpr size_t kOpBytes = 4;
constexpr uint32_t kMaxReads = 256;
constexpr size_t kCheckLimit = 50;
constexpr size_t kShortRoom = 300;  // less than a long record, more than a packed one

size_t RecordLength(uint8_t b) { return (size_t{b} * 131) % qz::kRsMaxRecord + 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = qzfuzz::SplitParts(data, size, 3);
  qzfuzz::WriteHostFile(kMapName, parts[0]);
  qzfuzz::WriteHostFile(kBlockName, parts[1]);
  const qzfuzz::Bytes& ops = parts[2];

  static const std::vector<uint8_t> payload(qz::kRsMaxRecord, 0x5A);
  qzfuzz::RunAsProgram([&] {
    qz::RecStore rs;
    if (qz::RS_Open(rs, kMapName, kBlockName) != qz::kRsOk) return;
    (void)qz::RS_Check(rs, kCheckLimit);
    std::vector<uint8_t> rec;
    // Every record read in place, copied, and read into room of the
    // caller's own (a short room keeps the start): all agree.
    std::vector<uint8_t> room;
    std::vector<uint8_t> viewed;
    std::vector<uint8_t> into(qz::kRsMaxRecord);
    for (uint32_t n = 1; n < rs.mapCount && n <= kMaxReads; ++n) {
      const qz::RecHandle h = qz::RecHandle::FromNumber(n);
      const uint8_t* bytes = nullptr;
      size_t length = 0;
      const uint16_t rc = qz::RS_ReadView(rs, h, room, bytes, length);
      viewed.assign(bytes, bytes + length);
      if (qz::RS_Read(rs, h, rec) != rc || (rc == qz::kRsOk && rec != viewed)) __builtin_trap();
      const size_t capacity = n % 2 == 0 ? into.size() : kShortRoom;
      size_t got = 0;
      if (qz::RS_ReadInto(rs, h, into.data(), capacity, got) != rc || got != length ||
          !std::equal(into.begin(), into.begin() + static_cast<long>(std::min(got, capacity)), viewed.begin())) {
        __builtin_trap();
      }
    }
    for (size_t i = 0; i + kOpBytes <= ops.size() && i / kOpBytes < kMaxOps; i += kOpBytes) {
      const uint32_t number = uint32_t{ops[i + 1]} | uint32_t{ops[i + 2]} << 8;
      const qz::RecHandle h = qz::RecHandle::FromNumber(number);
      const size_t len = RecordLength(ops[i + 3]);
      switch (ops[i] % 4) {
        case 0: (void)qz::RS_Read(rs, h, rec); break;
        case 1: {
          qz::RecHandle added;
          (void)qz::RS_Add(rs, added, len, payload.data());
          break;
        }
        case 2: (void)qz::RS_Replace(rs, h, len, payload.data()); break;
        default: (void)qz::RS_Delete(rs, h); break;
      }
    }
    (void)qz::RS_Check(rs, kCheckLimit);
    (void)qz::RS_Close(rs);
  });
  return 0;
}
