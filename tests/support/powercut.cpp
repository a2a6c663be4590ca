/*
 * Counts the disk changes of a run, picks points among them, and runs a body with the power cut at
 * one such point.
 */
#include "support/powercut.h"

#include "platform/exitchain.h"
#include "platform/rawfile.h"

namespace qztest {

bool RunWithPowerCut(uint64_t n, bool torn, const std::function<void()>& body,
                     const std::function<void()>& forget) {
  plat::CutPowerAt(n, torn);
  bool cut = false;
  try {
    body();
  } catch (const plat::PowerCut&) {
    cut = true;
  }
  if (cut) {
    forget();
    plat::RunExitChain();
  }
  plat::RestorePower();
  return cut;
}

uint64_t DiskChangesOf(const std::function<void()>& body) {
  plat::ResetDiskChanges();
  body();
  return plat::DiskChanges();
}

std::vector<uint64_t> SpreadCuts(uint64_t total, int count) {
  std::vector<uint64_t> cuts;
  if (total == 0 || count <= 0) return cuts;
  for (int i = 0; i < count; ++i) {
    // Total 10 and count 4 give 1, 4, 7 and 10. A single cut falls on the last change.
    const uint64_t n = count == 1 ? total : 1 + (total - 1) * static_cast<uint64_t>(i) / static_cast<uint64_t>(count - 1);
    // With more cuts than changes neighbours coincide: total 3 and count 5 give 1, 1, 2, 2, 3,
    // kept as 1, 2, 3.
    if (cuts.empty() || cuts.back() != n) cuts.push_back(n);
  }
  return cuts;
}

}  // namespace qztest
