/*
 * Runs a test body in a forked process; its text comes back through a pipe and its result as the
 * exit status. Own and the child both take their user from Nobody, so files handed over beforehand
 * belong to the user the child becomes.
 */
#include "support/child.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace qztest {

namespace {

constexpr uid_t kNobodyFallback = 65534;

void Nobody(uid_t& uid, gid_t& gid) {
  const passwd* pw = getpwnam("nobody");
  uid = pw != nullptr ? pw->pw_uid : kNobodyFallback;
  gid = pw != nullptr ? pw->pw_gid : kNobodyFallback;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what was accepted.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool DropsPrivileges() { return geteuid() == 0; }

void Own(const std::string& hostPath) {
  if (!DropsPrivileges()) return;
  uid_t uid;
  gid_t gid;
  Nobody(uid, gid);
  // lchown changes a symbolic link itself, not the file it points to.
  if (lchown(hostPath.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + hostPath);
  if (!std::filesystem::is_directory(hostPath)) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(hostPath)) {
    if (lchown(e.path().c_str(), uid, gid) != 0) throw std::runtime_error("chown " + e.path().string());
  }
}

ChildResult RunInChild(const std::function<int(std::string& text)>& body, bool dropPrivileges) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    if (dropPrivileges && DropsPrivileges()) {
      uid_t uid;
      gid_t gid;
      Nobody(uid, gid);
      // The user goes last: after setuid the process no longer has the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    }
    std::string text;
    int status = 126;
    try {
      status = body(text);
    } catch (...) {
      text += "\nthe child's body threw";
    }
    WriteAll(fds[1], text);
    close(fds[1]);
    // _exit skips the exit handlers and the stdio buffers the child inherited, which belong to the
    // parent.
    _exit(status & 0xFF);
  }
  // While the parent held this end open, its read below would never see the end of the pipe.
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  // The pipe is emptied before waitpid, as a child with more text than the pipe holds would block
  // in write and never exit.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.status = 128 + WTERMSIG(raw);
  return r;
}

}  // namespace qztest
