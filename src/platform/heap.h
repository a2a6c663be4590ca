// The "largest free heap block" that the programs consult before they choose
// between an in-memory and an on-disk form of a work array.
//
// There is no DOS heap here: the answer is a budget, generous by default and
// settable so that tests can force the disk forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr int64_t kDefaultHeapBudget = int64_t{64} << 20;

int64_t MaxAvail();
void SetHeapBudget(int64_t bytes);
void ResetHeapBudget();

}  // namespace plat
