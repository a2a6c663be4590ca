// DOS-style names on a Linux file system.
//
// `\` and `/` both separate components. A leading drive ("C:") is dropped:
// the drive's root is the host's root. Each component that does not exist as
// spelled is matched regardless of letter case against the directory that
// holds it (a DOS disk copied to Linux has upper-case names); a component
// that matches nothing is kept as spelled, so creating a file reuses an
// existing case variant and otherwise makes the name as written.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Host path for a DOS path. Never shortens or drops characters of a component.
std::string HostPath(std::string_view dosPath);
// The host path made absolute (from the current directory), for messages
// that name a file.
std::string FullHostPath(std::string_view dosPath);

// True for '\' and '/'.
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ASCII case-insensitive equality, as DOS compares names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// DOS wildcard match ("*.QZ", "FILE?.DAT"), case-insensitive. '*' matches any
// run of characters, '?' any one character.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace plat
