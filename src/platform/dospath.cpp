/*
 * Turns a DOS path into a host path one component at a time, asking the disk at each step.
 * HostPath drops the drive, then looks up each component in the directory resolved so far, so an
 * earlier correction of case decides where the next search goes. FullHostPath puts the current
 * directory in front of a relative result. The name comparison and the wildcard match work on text
 * alone.
 */
#include "platform/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace plat {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool Exists(const std::string& p) {
  // lstat does not follow links, so a dangling symbolic link still counts as an existing name.
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The name in `dir` that equals `name` regardless of case; the first in
// byte order when several do, so the choice does not depend on the directory order.
bool FindCaseVariant(const std::string& dir, const std::string& name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    if (SameNameIgnoringCase(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  closedir(d);
  if (matches.empty()) return false;
  found = *std::min_element(matches.begin(), matches.end());
  return true;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching resumes after it: "*AB"
      // against "AAB" fails at n = 1, then restarts there and succeeds.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // DOS lets "*.*" match a name without an extension.
  if (p + 2 == pattern.size() && pattern.substr(p) == ".*") return true;
  // A closing dot also matches a name without one: "FOO." accepts "foo".
  if (p + 1 == pattern.size() && pattern[p] == '.') return true;
  return p == pattern.size();
}

std::string HostPath(std::string_view dosPath) {
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    rest.remove_prefix(2);
  }
  std::string out;
  bool absolute = !rest.empty() && IsSeparator(rest[0]);
  if (absolute) out.assign(1, '/');

  size_t i = 0;
  bool first = true;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSeparator(rest[j])) ++j;
    std::string comp(rest.substr(i, j - i));
    if (!comp.empty()) {
      // `first` keeps a relative path from gaining a leading slash and guards out.back() on an
      // empty string.
      if (!first && out.back() != '/') out += '/';
      std::string candidate = out + comp;
      if (comp != "." && comp != ".." && !Exists(candidate)) {
        std::string variant;
        if (FindCaseVariant(out, comp, variant)) comp = variant;
      }
      out += comp;
      first = false;
    }
    if (j >= rest.size()) {
      // Keep a trailing separator: "Global.Qzd\" names a directory.
      if (j > 0 && j == rest.size() && IsSeparator(rest[j - 1]) && !out.empty() && out.back() != '/') out += '/';
      break;
    }
    i = j + 1;
  }
  return out;
}

std::string FullHostPath(std::string_view dosPath) {
  std::string host = HostPath(dosPath);
  if (!host.empty() && host[0] == '/') return host;
  // With a null buffer getcwd allocates the result, hence the free; freeing null after a failure
  // is harmless.
  char* cwd = ::getcwd(nullptr, 0);
  std::string full = cwd != nullptr ? std::string(cwd) : std::string(".");
  std::free(cwd);
  if (host.empty()) return full;
  // At the root, adding another slash would give "//name".
  return full == "/" ? "/" + host : full + "/" + host;
}

}  // namespace plat
