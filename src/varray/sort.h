// Sorting a sequence of 32-bit signed values that the sorter never holds:
// every value is read and written through the caller's routines, so the
// sequence can live in a virtual array larger than memory.
//
// Quicksort with a random pivot; ranges of 21 values or fewer go to an
// insertion sort. Positions are 32-bit, so a sequence may hold more than
// 65 536 values.
#pragma once

#include <cstdint>

namespace qz {

struct VArray;

// Reads / writes the value at a position; context is the caller's own.
using SortGetProc = void (*)(void* context, uint32_t position, int32_t& value);
using SortPutProc = void (*)(void* context, uint32_t position, int32_t value);
// True when the sort is to stop early. May be null (never stops).
using SortAbortProc = bool (*)();

// Sorts positions 0 to n (n + 1 values) into ascending signed order.
// The caller passes n = count - 1 and does not call it for an empty sequence.
// After an abort the sequence is partly sorted: no value is lost or
// duplicated, ranges already in the insertion sort are finished up to the
// point where the abort was seen, later ranges are left as they are.
void VirtualSort(void* context, SortGetProc get, SortPutProc put, SortAbortProc abort,
                 uint32_t n);

// Seeds the pivot generator from the time of day (done at start-up; the
// generator seeds itself so on first use otherwise).
void SortInit();
// Seeds the pivot generator with a fixed value (tests, benchmarks).
void SortSeed(uint32_t seed);

// Get and put for a virtual array of 4-byte elements (context: the VArray*),
// which holds the sequence column after column: position p is row
// p mod VA_Rows, column p div VA_Rows. A one-column array is addressed at
// row = position, column 0.
void VA_SortGet(void* context, uint32_t position, int32_t& value);
void VA_SortPut(void* context, uint32_t position, int32_t value);

}  // namespace qz
