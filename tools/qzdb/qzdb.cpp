/*
 * Turns a command line into one of three jobs, make, check or repair, and the job's result into an
 * exit status. QzdbMain picks the command from the first argument; the function for it reads the
 * rest in one pass, then hands its choices to the generator, the checker or the repair. A mistake
 * in the options ends in Usage before that hand-over, so it changes no database. Results go to
 * `out` and complaints to `err`. A halt thrown by the layers below is caught in QzdbMain and
 * becomes a status.
 */
#include "qzdb.h"

#include <cerrno>
#include <cstdlib>

#include "checker.h"
#include "generator.h"
#include "repair.h"
#include "common/programinfo.h"
#include "platform/exitchain.h"

namespace qzdb {

namespace {

// kHelp states this number too ("200 without"), so the two have to change together.
constexpr size_t kDefaultLimit = 200;

const char kUsage[] =
    "usage: qzdb make DIR --refs N --seed S [--version 4] [--damage | --heavy-damage] [--force]\n"
    "       qzdb check DIR [--limit N]\n"
    "       qzdb repair [--upgrade] [--dry-run] [--json] DIR...\n"
    "       qzdb --help | --version\n";

// Follows kUsage directly in --help, which is why it opens with an empty line. It is printed
// through "%s", so the percent sign in "about 1%" needs no doubling. The result words, JSON
// members and statuses told here are produced by the repair's code, so a change there needs one
// here.
const char kHelp[] =
    "\n"
    "qzdb writes sample Quorza databases, checks databases and repairs them\n"
    "without a screen.\n"
    "\n"
    "  make DIR   writes a database of N references drawn from seed S into the\n"
    "             directory DIR (the same seed gives the same bytes); --version 4\n"
    "             writes a version-4 database, --damage leaves reference sets as\n"
    "             the faulty reconstruct did (about 1% of them), --heavy-damage\n"
    "             leaves every set of several handles out of order in under-filled\n"
    "             blocks, --force replaces a database in DIR\n"
    "  check DIR  reports every broken invariant of the database in DIR, at most\n"
    "             N of them with --limit (200 without); it opens the database\n"
    "             read-only and never writes, and reports a journal left by an\n"
    "             interrupted run (which dbrepair undoes)\n"
    "  repair DIR...\n"
    "             corrects each database directory DIR (NAME.QZ) as dbrepair\n"
    "             does, one after the other, without a screen: a journal left by\n"
    "             an interrupted run is undone first, every key's reference set\n"
    "             is sorted and its blocks refilled, with the same safe points.\n"
    "             A database marked in use is opened only when a correction cut\n"
    "             short marked it. --upgrade converts a version-4 database to\n"
    "             version 5 first (without it, it is skipped). --dry-run opens\n"
    "             read-only, changes no byte and reports what a run would\n"
    "             change. Ctrl-C, SIGTERM and SIGHUP stop at the next safe point:\n"
    "             the work done is kept (an upgrade is undone whole) and the\n"
    "             databases after it are not started. A progress bar is drawn on\n"
    "             standard error when it is a terminal; the messages go there,\n"
    "             one line \"qzdb repair DIR: text\" each. The sort's work file\n"
    "             SortWrk.$$$ goes in the current directory (in the parent of\n"
    "             DIR when DIR's full path is longer than 63 characters).\n"
    "\n"
    "For each DIR, repair writes one line on standard output:\n"
    "  qzdb repair DIR: RESULT; K keys, S sets rewritten (O out of order),\n"
    "      B blocks refilled, F blocks freed; T s\n"
    "(on one line; with --dry-run \"qzdb repair --dry-run DIR: ...\" and \"sets to\n"
    "rewrite\", \"blocks to refill\", \"blocks to free\"; \", upgraded from version 4\"\n"
    "after RESULT when it was; control characters of DIR as \\xNN). RESULT:\n"
    "  done         every key was visited (the counts may be 0)\n"
    "  stopped      stopped by a signal at a safe point; a new run finishes the job\n"
    "  damaged      damaged beyond what the correction mends (restore a backup)\n"
    "  skipped      version 4 without --upgrade, marked in use by another program,\n"
    "               or with --dry-run a journal or a version-4 database\n"
    "  failed       no room or no right to write (a full disk, a write-protected\n"
    "               file or directory, access denied, memory short): the database\n"
    "               is as at its last safe point, a new run finishes the job\n"
    "  missing      the directory holds no database (files missing)\n"
    "  not-started  the run was stopped before its turn\n"
    "The counts of a database that ended damaged or failed include the work\n"
    "after its last safe point, which was undone.\n"
    "With --json, one JSON object a line instead, members in this order:\n"
    "  {\"dir\": DIR, \"dry_run\": false, \"result\": RESULT, \"status\": 0,\n"
    "   \"upgraded\": false, \"journal\": \"none\", \"keys\": K, \"sets_rewritten\": S,\n"
    "   \"sets_out_of_order\": O, \"blocks_refilled\": B, \"blocks_freed\": F,\n"
    "   \"commits\": C, \"seconds\": T, \"messages\": [\"...\"]}\n"
    "status is the database's own (below), journal is none, undone (an\n"
    "interrupted run's last part was undone first), finished (an interrupted\n"
    "upgrade's renaming was finished) or left (--dry-run: not looked at), and\n"
    "commits counts the safe points before the last. Strings are UTF-8; a byte\n"
    "of a name that is not part of valid UTF-8 is written as \\udcXX.\n"
    "\n"
    "Exit status of make and check: 0 done or sound, 1 problems found, 2 bad\n"
    "command line or the job could not be done. Of repair: 0 every database\n"
    "done; 1 some database damaged; 2 a bad command line or a DIR that is not a\n"
    "database directory (nothing done), or a database with files missing; 3 some\n"
    "database stopped, not started, skipped or failed (a full disk or a\n"
    "write-protected database gives 3, with the cause on standard error). With\n"
    "several databases the first of 1, 2, 3 that applies. qzdb reads no\n"
    "environment variables.\n";

// Accepts s when the whole of it is a decimal number from lo to hi, both included; on refusal v
// keeps its old value. "12x" fails because end stops at the x, "abc" because end stays at the a.
// The empty string needs its own test: strtoll would give 0 with end at the terminator, which
// looks like a good 0. A leading sign is let through, so "+5" is 5.
bool ParseNumber(const std::string& s, long long lo, long long hi, long long& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a value left from earlier
  // would refuse a good number. The overflow test matters for --seed: too large a number comes
  // back as the largest long long, which its upper bound would let pass.
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || x < lo || x > hi) return false;
  v = x;
  return true;
}

int Usage(std::FILE* err, const std::string& why) {
  std::fprintf(err, "qzdb: %s\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

// Options and the directory may come in any order, and a repeated option with a number overrides
// the earlier one. MakeDatabase is reached once the whole line has been accepted.
int Make(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  MakeOptions o;
  // A flag of its own rather than a test of o.dir, so that an empty argument counts as the
  // directory given and a second one after it is refused.
  bool haveDir = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option by moving i on, so the loop's own ++i then steps past
    // the value. The reference a was bound before that and still names the option. When the option
    // is the last argument the first test fails and args is not read past its end.
    auto value = [&](long long lo, long long hi, long long& v) {
      return i + 1 < args.size() && ParseNumber(args[++i], lo, hi, v);
    };
    long long v = 0;
    if (a == "--refs") {
      if (!value(1, 1000000, v)) return Usage(err, "--refs needs a number from 1 to 1000000");
      o.refs = static_cast<int32_t>(v);
    } else if (a == "--seed") {
      if (!value(0, INT64_MAX, v)) return Usage(err, "--seed needs a non-negative number");
      o.seed = static_cast<uint64_t>(v);
    } else if (a == "--version") {
      if (!value(4, 5, v)) return Usage(err, "--version is 4 or 5");
      o.version4 = (v == 4);
    } else if (a == "--damage") {
      o.damage = true;
    } else if (a == "--heavy-damage") {
      o.heavyDamage = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (!a.empty() && a[0] == '-') {
      return Usage(err, "unknown option " + a);
    } else if (!haveDir) {
      o.dir = a;
      haveDir = true;
    } else {
      return Usage(err, "more than one directory given");
    }
  }
  if (!haveDir) return Usage(err, "no database directory given");
  MakeReport r;
  if (!MakeDatabase(o, r)) {
    std::fprintf(err, "qzdb make: %s\n", r.error.c_str());
    // A job that could not be done shares status 2 with a bad command line; 1 is kept for the
    // problems that check finds.
    return kExitUsage;
  }
  std::fprintf(out, "qzdb make %s: %d references, keys 1:%d 2:%d 3:%d 4:%d 6:%d; largest set %d, %d sets of several blocks%s\n",
               o.dir.c_str(), r.refs, r.keyCount[1], r.keyCount[2], r.keyCount[3], r.keyCount[4], r.keyCount[6],
               r.largestSet, r.multiBlockSets, o.version4 ? " (version 4)" : "");
  for (const InjectedDamage& d : r.damage) {
    std::fprintf(out, "  damage: tree %d key record %u: %s\n", d.tree, d.record.Number(), DamageName(d.kind));
  }
  if (o.heavyDamage) {
    std::fprintf(out, "  damage: %d sets out of order in under-filled blocks\n", r.heavilyDamagedSets);
  }
  return kExitOk;
}

int Check(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string dir;
  size_t limit = kDefaultLimit;
  for (size_t i = 1; i < args.size(); ++i) {
    long long v = 0;
    if (args[i] == "--limit") {
      if (i + 1 >= args.size() || !ParseNumber(args[++i], 0, 1000000000, v)) {
        return Usage(err, "--limit needs a number");
      }
      limit = static_cast<size_t>(v);
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return Usage(err, "more than one directory given");
    }
  }
  if (dir.empty()) return Usage(err, "no database directory given");
  CheckReport r = CheckDatabase(dir);
  size_t shown = 0;
  for (const Finding& f : r.findings) {
    if (shown++ >= limit) break;
    std::fprintf(out, "%s: %s\n", CategoryName(f.category), f.text.c_str());
  }
  if (r.total > shown) std::fprintf(out, "... %zu more not shown\n", r.total - std::min(shown, r.total));
  std::fprintf(out, "%s\n", r.Summary().c_str());
  // The status is asked of the report, not of the lines printed, so --limit has no bearing on it.
  return r.Sound() ? kExitOk : kExitProblems;
}

// No option here takes a value, so each argument is judged alone. Directories are kept in the
// order given, repeats included.
int Repair(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  RepairOptions o;
  bool optionsEnd = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The first "--" ends the options; what follows is a directory even with a leading dash, so
    // `repair -- --json` corrects a directory named --json. A second "--" is a directory too.
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a == "--upgrade") {
      o.upgrade = true;
    } else if (!optionsEnd && a == "--dry-run") {
      o.dryRun = true;
    } else if (!optionsEnd && a == "--json") {
      o.json = true;
    } else if (!optionsEnd && !a.empty() && a[0] == '-') {
      return Usage(err, "unknown option " + a);
    } else {
      o.dirs.push_back(a);
    }
  }
  if (o.dirs.empty()) return Usage(err, "no database directory given");
  return RepairDatabases(o, out, err);
}

}  // namespace

// args starts with the command, without the program's name, so a main() passes its arguments from
// argv[1] on.
int QzdbMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return Usage(err, "no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fprintf(out, "%s%s", kUsage, kHelp);
    return kExitOk;
  }
  // Tested on the first argument alone; a --version further on belongs to make.
  if (args[0] == "--version") {
    qz::PrintVersion("qzdb", out);
    return kExitOk;
  }
  // The layers below end a program by throwing ProgramHalt. Caught here, it becomes a status and a
  // caller in the same process goes on running; the halt's own code appears in the message and is
  // not returned.
  try {
    if (args[0] == "make") return Make(args, out, err);
    if (args[0] == "check") return Check(args, out, err);
    if (args[0] == "repair") return Repair(args, out, err);
  } catch (const plat::ProgramHalt& h) {
    std::fprintf(err, "qzdb: stopped by the storage layer (code %d)\n", h.code());
    return kExitUsage;
  }
  return Usage(err, "unknown command " + args[0]);
}

}  // namespace qzdb
