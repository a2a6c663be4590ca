// SHA-256 of a byte string, as lower-case hex (the form sha256sum prints):
// the tests' fingerprint of files whose every byte must stay as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qztest {

std::string Sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace qztest
