// Shared set-up of the database-layer tests: a fresh database directory in a
// scratch folder, the scripted console, and capture of the layer's messages
// and fatal errors.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/handle.h"
#include "database/setblock.h"
#include "platform/console.h"
#include "support/tempdir.h"

namespace qztest {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes an empty database of either file set in the database directory.
  void CreateFiles(bool version4 = false);
  // Creates a version-5 database and opens it; fails the test otherwise.
  void CreateAndOpen();
  std::string Dir() const;  // the database directory, with its separator

  // Runs f; returns the message of the fatal error it raised, or "".
  std::string Fatal(const std::function<void()>& f);

  // Feeds a space for each wait-for-space message the next call will show.
  void ExpectMessages(int n);

  // The header record of the database files as stored (store opened and
  // closed again around the read).
  std::vector<uint8_t> StoredHeader(bool version4 = false);
  void StoreHeader(const std::vector<uint8_t>& bytes, bool version4 = false);

  TempDir tmp_;
  plat::ScriptedConsole* con_ = nullptr;
  std::vector<std::string> messages_;  // row 24 when a key was read there
};

// Writes a chain with the given block fills holding the handles in order;
// returns the head.
qz::RecHandle WriteChain(const std::vector<qz::RecHandle>& handles, const std::vector<int>& fills);
// Reads a chain: the handles in chain order and each block's Count.
void ReadChain(qz::RecHandle head, std::vector<qz::RecHandle>& handles, std::vector<int>& fills);
// Handle whose set order is its value.
inline qz::RecHandle H(uint32_t v) { return qz::RecHandle::FromLong(v); }

}  // namespace qztest
