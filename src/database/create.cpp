/*
 * Builds an empty database in stages. It creates the four files, adds the header as a record, then
 * enters that record's handle under the head key in the identifier index. The order matters,
 * because the handle is known only once RS_Add has set it.
 */
#include "database/create.h"

#include <array>
#include <vector>

#include "database/database.h"
#include "storage/btree.h"
#include "storage/recstore.h"

namespace qz {

DatabaseFileNames FileNamesOf(std::string_view dir, bool version4) {
  std::string d(dir);
  if (version4) {
    return {d + kV4StoreMapName, d + kV4StoreBlockName, d + kV4KeyIndexName, d + kV4IdIndexName};
  }
  return {d + kStoreMapName, d + kStoreBlockName, d + kKeyIndexName, d + kIdIndexName};
}

uint16_t CreateDatabase(std::string_view dir, bool version4) {
  DatabaseFileNames n = FileNamesOf(dir, version4);
  uint16_t err = RS_Create(n.map, n.blocks);
  if (err != 0) return err;
  static constexpr std::array<int16_t, kKeyTrees> kKeyRoots{1, 2, 3, 4, 5, 6};
  static constexpr std::array<int16_t, 1> kIdRoots{kIdTree};
  LP_CreateFile(n.keys, kKeyRoots);
  LP_CreateFile(n.ids, kIdRoots);

  HeaderRecord h;
  h.headKey = HeadKeyText();
  std::vector<uint8_t> img;
  if (version4) {
    // Starts from zeros, so a byte the conversion does not set is stored as 0.
    OldHeader old{};
    HeaderToOldHeader(h, old);
    img.assign(old.begin(), old.end());
  } else {
    h.version = kVersionCurrent;
    img = EncodeHeader(h);
  }

  RecStore rs;
  err = RS_Open(rs, n.map, n.blocks);
  if (err != 0) return err;
  RecHandle handle;
  err = RS_Add(rs, handle, img);
  // The store is closed even when the add failed, and the add's error takes precedence over the
  // close's.
  uint16_t closeErr = RS_Close(rs);
  if (err == 0) err = closeErr;
  if (err != 0) return err;

  KeyIndex ids;
  LP_Open(ids, n.ids, kIdIndexKeyLength, 0);
  LP_SelectTree(ids, kIdTree);
  LP_Insert(ids, handle, HeadKeyText());
  LP_Close(ids);
  return 0;
}

}  // namespace qz
