// Running a piece of a test in a forked child: for cases that change what
// the whole process may do (a file-size limit, the user it runs as), and for
// runs whose end leaves the program's layers in a state of their own.
//
// Tests run as root here and in CI, and root may write anywhere; a child
// asked to drop privileges therefore becomes the user nobody before the body
// runs (Own hands the files it works on to that user first), so that the
// write protection a case sets up is really in force. Run as another user,
// the child keeps that user, which file permissions already bind.
#pragma once

#include <functional>
#include <string>

namespace qztest {

struct ChildResult {
  int status = -1;   // what the body returned (0 to 255); 128 + n after signal n
  std::string text;  // what the body handed back
};

// Runs body(text) in a child process and waits for it.
ChildResult RunInChild(const std::function<int(std::string& text)>& body, bool dropPrivileges);

// True when RunInChild(..., true) changes the user (the tests run as root).
bool DropsPrivileges();

// Gives the file or folder, and everything below it, to the user a child
// with dropped privileges runs as (nothing when DropsPrivileges() is false).
void Own(const std::string& hostPath);

}  // namespace qztest
