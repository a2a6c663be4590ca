// The body shared by the fuzz targets of the child programs' text
// extraction (mode 1) and citation replacement (mode 3): the input is the
// document, written to kJobInput; the target's job reads it and writes
// kJobText (mode 1) or kJobOutput (mode 3, taking the lines of
// kJobCitations, written once at start-up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "citation_lines.h"
#include "fuzzsupport.h"

namespace qzfuzz {

inline constexpr char kJobInput[] = "in.doc";
inline constexpr char kJobText[] = "out.txt";
inline constexpr char kJobOutput[] = "out.doc";
inline constexpr char kJobCitations[] = "cit.txt";

// A job of the child program: sets the exit status it would end with.
using ChildJob = std::function<void(uint16_t& exitStatus)>;
// Looks at the document a job wrote with status 0; aborts on a finding.
using OutputCheck = std::function<void(const Bytes& output)>;

// LLVMFuzzerInitialize of a mode 3 target: the scratch directory, then the
// citation file (CitationFileText) in it.
void EnterCitationScratchDir(int* argc, char*** argv);

// LLVMFuzzerTestOneInput of a mode 1 or mode 3 target: writes the input to
// kJobInput and runs the job as the program runs it. When the job returns
// (no Halt, no run-time error) with status 0 and there is a check, the
// check gets kJobOutput.
void RunChildJob(const uint8_t* data, size_t size, const ChildJob& job, const OutputCheck& checkOutput = nullptr);

}  // namespace qzfuzz
