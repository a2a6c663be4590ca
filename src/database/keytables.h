// Simple-key and journal tables: the key trees of the key index, their key
// records (layouts in database/setblock.h) and the per-tree counters.
//
//   tree 1, 2  simple keys of components 1 and 2 of a reference  (SimpKeyRec)
//   tree 3     journals; each non-empty name form is a key        (JournKeyRec)
//   tree 4     editors                                            (SimpKeyRec)
//   tree 5     not read here
//   tree 6     publication years                                  (SimpKeyRec)
//
// A tree key is the record's text upper-cased (a..z only), at most 255
// bytes; the entry's reference is the key record's handle. Every failure
// goes to the fatal-error procedure with the messages quoted in the code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/handle.h"

namespace qz {

// The key form of a text.
std::string KeyForm(std::string_view text);

void GetSimpKeyRec(RecHandle handle, std::string& text, RecHandle& setHead);
void GetJournKeyRec(RecHandle handle, std::array<std::string, 4>& names, RecHandle& setHead);
// The set head alone, with the same checks and messages as the two above.
void GetSimpKeySetHead(RecHandle handle, RecHandle& setHead);
void GetJournKeySetHead(RecHandle handle, RecHandle& setHead);

void FindSimpKey(int16_t tree, std::string_view text, RecHandle& handle, bool& found);
// Adds ref to the set of the key, creating the key when the tree lacks it.
void AddSimpKey(int16_t tree, std::string_view text, RecHandle ref, RecHandle& key);
// Takes ref out of the key's set; the key itself goes when ref was its only
// reference. When ref is not in the set nothing changes.
void DeleteSimpKey(int16_t tree, RecHandle key, RecHandle ref);

// A text of exactly 100 characters also finds nothing but a key equal to it;
// the search passes the keys that begin with it.
void FindJournal(int16_t tree, std::string_view text, RecHandle& handle, bool& found);
void DefineJournal(std::string_view name1, std::string_view name2, std::string_view name3,
                   std::string_view name4);
void ChangeJournal(RecHandle journal, std::string_view name1, std::string_view name2,
                   std::string_view name3, std::string_view name4);
// Removes a journal that no reference uses; one with references stays.
void RemoveJournal(RecHandle journal);
void MoveRefToJournal(std::string_view name, RecHandle ref, RecHandle& journal);
void UnlinkRefFromJournal(RecHandle journal, RecHandle ref);

inline constexpr size_t kJournalSearchLength = 100;

}  // namespace qz
