// Rollback journal: a journal beside two database files, inspected, then
// applied by the recovery that an open runs, and inspected again (a journal
// that was applied or discarded is gone; one that could not be is kept).
//
// Input: parts (fuzzsupport.h) file A.DAT, file B.DAT, journal T.JNL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "fuzzsupport.h"
#include "storage/journal.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qzfuzz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = qzfuzz::SplitParts(data, size, 3);
  qzfuzz::WriteHostFile("A.DAT", parts[0]);
  qzfuzz::WriteHostFile("B.DAT", parts[1]);
  qzfuzz::WriteHostFile("T.JNL", parts[2]);
  qz::JournalJob job = qz::JournalJob::kChanges;
  const qz::JournalState before = qz::InspectJournal("T.JNL", &job);
  const qz::Recovery r = qz::RecoverJournal("T.JNL");
  const qz::JournalState after = qz::InspectJournal("T.JNL");
  if (r.error == 0 && after != qz::JournalState::kAbsent) std::abort();  // applied, yet still there
  if (before == qz::JournalState::kTornHeader && r.action != qz::RecoveryAction::kDiscarded) std::abort();
  // Renames may have left any names: the scratch directory is emptied.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(qzfuzz::ScratchDir(), ec)) {
    qzfuzz::RemoveHostFile(e.path().string());
  }
  return 0;
}
