/*
 * Turns a failed open or close of the database into a sentence for the user and a process status.
 * The texts are built from the directory, the error code or the last recorded file failure. No
 * state is kept here: that failure belongs to the platform layer, so a later one recorded there
 * would change the answer.
 */
#include "database/openfailure.h"

#include "database/database.h"
#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/exitstatus.h"

namespace qz {

namespace {

// dir and name are joined without a separator, so dir must be empty or already end in one.
std::string FullName(std::string_view dir, const char* name) {
  return plat::FullHostPath(std::string(dir) + name);
}

// Trailing slashes are dropped, but a lone root slash stays because the loop stops at one
// character.
std::string FullDir(std::string_view dir) {
  std::string d = plat::FullHostPath(dir);
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

}  // namespace

std::string MissingFilesCause(std::string_view dir) {
  std::string missing;
  for (const char* name : {kStoreBlockName, kStoreMapName, kKeyIndexName, kIdIndexName}) {
    if (plat::FileExists(std::string(dir) + name)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  return "Missing from " + FullDir(dir) + ": " + missing;
}

std::string OpenErrorCause(std::string_view dir, uint16_t err) {
  const plat::FileFailure& f = plat::LastFileFailure();
  // The recorded failure counts only when its code matches err; one left by another operation
  // could name the wrong file.
  if (!f.host.empty() && f.code == err) return plat::DescribeFileFailure(f);
  switch (err) {
    case kRsBad:
      return "The header record cannot be read from " + std::string(kStoreBlockName) + " and " +
             kStoreMapName + " in " + FullDir(dir) + ": the record store is damaged";
    case kDbErrFailed:
      return "The head key of the header record is missing from " + FullName(dir, kIdIndexName);
    default:
      return "";
  }
}

std::string InUseCause(std::string_view dir) {
  return "The database in " + FullDir(dir) +
         " is open in another program (dbrepair or qzdb repair); try again when it has ended";
}

std::string BadHeadKeyCause(std::string_view dir) {
  return "The header record in " + FullName(dir, kStoreBlockName) +
         " does not begin with the head key";
}

std::string VersionCause(std::string_view version) {
  return "The header gives version \"" + std::string(version) + "\"; this program opens \"" +
         kVersionCurrent + "\" and \"" + kVersionOld + "\" databases";
}

std::string CloseErrorCause() {
  const plat::FileFailure& f = plat::LastFileFailure();
  return f.host.empty() ? "" : plat::DescribeFileFailure(f);
}

int CloseErrorStatus() {
  const plat::FileFailure& f = plat::LastFileFailure();
  // Unlike an open, no code is compared: whichever failure is recorded decides the status.
  return f.host.empty() ? plat::kStatusDamaged : plat::StatusForError(f.code);
}

int OpenErrorStatus(uint16_t err) {
  if (err == kRsBad || err == kDbErrFailed) return plat::kStatusDamaged;
  if (err == kDbErrInUse) return plat::kStatusUsage;
  return plat::StatusForError(err);
}

}  // namespace qz
