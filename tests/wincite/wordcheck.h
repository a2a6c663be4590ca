// An independent structural check of Word for Windows 1.x/2.0 documents,
// for the tests and the fuzz targets. It is written from the file format
// alone and shares no code with the writers it checks (it uses only the
// standard library), so that a fault in their layout code cannot hide here.
//
// What a sound document satisfies (little-endian; a page is 512 bytes):
//
//   FIB      wIdent 0xA59B (1.x, FIB of 314 bytes) or 0xA5DB (2.0, 326 bytes);
//            fcMin >= the FIB size, fcMin <= fcMac <= cbMac <= file size;
//            the five text lengths (0x34..0x44) >= 0, their sum <= fcMac - fcMin;
//            every (fc, cb) table pair with cb > 0 lies inside the file and
//            after the text; the FKP page counts (1.x 0x136/0x138, 2.0
//            0x142/0x144) are at least the pages of the bin tables, and in
//            2.0 pnChpFirst/pnPapFirst (0x13E/0x140) name their first pages.
//   PLCs     of known item size (below): cb - 4 a multiple of 4 + item size,
//            CPs >= 0 and ascending (equal neighbours allowed); the closing
//            CP of a table of main-text positions <= fcMac - fcMin.
//   fields   the five field PLCs (main, header, footnote, annotation and
//            macro text, 2-byte descriptors): each entry names a character
//            of its own text, entries strictly ascending, the closing CP
//            past the last entry; in a document that is not fast-saved the
//            character at each entry is 19, 20 or 21 and equals the low 5
//            bits of the descriptor's first byte.
//   bookmarks  the first and last PLCs hold the same number of bookmarks.
//   sections   every SEPX named by a section descriptor lies in the file.
//   bin tables  at least one page; the FCs ascend from fcMin; each page
//            lies after the text and inside the file, is used once, holds
//            1 or more runs (the run table below its properties), its FCs
//            ascend from the bin table's FC for it, and its properties lie
//            between the run table and byte 511. Inside the text the pages
//            follow one another without a gap; the last closing FC (of the
//            pages the FIB counts) reaches fcMac.
//   pictures  (not fast-saved) every character 1 whose run has the special
//            flag (CHPX byte 1 bit 1) and a picture position (1.x bytes
//            8-10, 2.0 bytes 14-16) names picture data after the text and
//            inside the file.
//
// Tables whose item size the format leaves open (annotation references,
// glossary, section table, macro PLC) are checked only for lying inside the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wordcheck {

// Every broken rule found (at most 25), each with its place first, e.g.
// "CHPX page 12: FCs go backwards at run 3". Empty: the document is sound.
std::vector<std::string> CheckWordDocument(const uint8_t* data, size_t size);
std::vector<std::string> CheckWordDocument(const std::vector<uint8_t>& file);

// The findings on one line each, for test messages.
std::string Describe(const std::vector<std::string>& findings);

}  // namespace wordcheck
