/*
 * Holds one process-wide budget that MaxAvail reports; negative settings are stored as zero.
 */
#include "platform/heap.h"

namespace plat {

namespace {
int64_t gBudget = kDefaultHeapBudget;
}

int64_t MaxAvail() { return gBudget; }
void SetHeapBudget(int64_t bytes) { gBudget = bytes < 0 ? 0 : bytes; }
void ResetHeapBudget() { gBudget = kDefaultHeapBudget; }

}  // namespace plat
