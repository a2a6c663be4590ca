// Shared between the prompt and the conversion of this unit (not for other
// layers): the explanation box geometry and the clean-up the error screen
// runs before it ends the program.
#pragma once

#include "upgrade/upgrade.h"

namespace qz {

// The explanation box and its text.
inline constexpr int kInfoLeft = 2;
inline constexpr int kInfoTop = 2;
inline constexpr int kInfoRight = 79;
inline constexpr int kInfoBottom = 16;
inline constexpr int kInfoTextLeft = 7;
inline constexpr int kInfoTextRight = 74;
inline constexpr int kInfoTextTop = 3;

// The prompt's box, kept while the conversion draws into it.
UpgradeStatus& CurrentUpgradeStatus();

// Frees the conversion's work lists and erases their swap files (nothing
// when none is open).
void DisposeUpgradeLists();

}  // namespace qz
