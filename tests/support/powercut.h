// Crash tests: a run whose power is cut at a chosen disk change (see
// platform/rawfile.h), after which the test goes on as the next process.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace qztest {

// Runs the body with the power cut at the n-th disk change (torn: that write
// half done). True when the cut came: the body was stopped there, `forget`
// dropped the dead process's state, and the exit procedures were emptied
// with the power still off. The power is on again afterwards.
bool RunWithPowerCut(uint64_t n, bool torn, const std::function<void()>& body,
                     const std::function<void()>& forget);

// Disk changes the body makes (counted with the power on).
uint64_t DiskChangesOf(const std::function<void()>& body);

// `count` cut points spread evenly over 1 .. total, both ends included.
std::vector<uint64_t> SpreadCuts(uint64_t total, int count);

}  // namespace qztest
