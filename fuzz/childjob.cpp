/*
 * Runs one job on an input file written afresh and passes the output to the optional check only
 * after success.
 */
#include "childjob.h"

namespace qzfuzz {

void EnterCitationScratchDir(int* argc, char*** argv) {
  EnterScratchDir(argc, argv);
  WriteHostFile(kJobCitations, CitationFileText());
}

void RunChildJob(const uint8_t* data, size_t size, const ChildJob& job, const OutputCheck& checkOutput) {
  WriteHostFile(kJobInput, data, size);
  // Stays false if the job is left early, when status may still be 0.
  bool finished = false;
  uint16_t status = 0;
  RunAsProgram([&] {
    job(status);
    finished = true;
  });
  if (checkOutput && finished && status == 0) checkOutput(ReadHostFile(kJobOutput));
}

}  // namespace qzfuzz
