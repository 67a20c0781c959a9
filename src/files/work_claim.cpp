// The run's flock on its work file, and naming the process that holds one.
#include "files/work_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int claim_fd = -1;
int pending_fd = -1;

// The process that holds a flock on the file (dev, ino), from /proc/locks;
// 0 when the system does not say.
long lock_holder(dev_t dev, ino_t ino) {
  FILE* f = std::fopen("/proc/locks", "r");
  if (f == nullptr) return 0;
  char line[256];
  long holder = 0;
  while (holder == 0 && std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strstr(line, "->") != nullptr) continue;  // a waiter, not a holder
    char type[16], mode[16], access[16];
    long pid;
    unsigned major_id, minor_id;
    unsigned long inode;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access, &pid, &major_id, &minor_id,
                    &inode) != 7)
      continue;
    if (major_id == major(dev) && minor_id == minor(dev) && inode == (unsigned long)ino && pid > 0) holder = pid;
  }
  std::fclose(f);
  return holder;
}

void report_holder(const char* work_file, int fd) {
  struct stat st;
  const long pid = fstat(fd, &st) == 0 ? lock_holder(st.st_dev, st.st_ino) : 0;
  if (pid <= 0) {
    std::printf("ERROR: another vorn is working on the work file \"%s\"; only one vorn may work on a work file\n",
                work_file);
    return;
  }
  char link[64], dir[PATH_MAX];
  std::snprintf(link, sizeof(link), "/proc/%ld/cwd", pid);
  const ssize_t n = readlink(link, dir, sizeof(dir) - 1);
  if (n > 0) {
    dir[n] = '\0';
    std::printf(
        "ERROR: another vorn (process %ld, in \"%s\") is working on the work file \"%s\"; only one vorn may work "
        "on a work file\n",
        pid, dir, work_file);
  } else {
    std::printf(
        "ERROR: another vorn (process %ld) is working on the work file \"%s\"; only one vorn may work on a work "
        "file\n",
        pid, work_file);
  }
}

// Opens `path` and locks it without waiting. The fd, or -1 with errno
// (EWOULDBLOCK: another process holds it; the fd then in *held for the message).
// Where the file system has no flock (*unlockable), the fd comes back unlocked.
int open_locked(const char* path, int* held, bool* unlockable) {
  *held = -1;
  *unlockable = false;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      *held = fd;
      errno = error;
      return -1;
    }
    *unlockable = true;
    errno = error;
  }
  return fd;
}

bool same_file(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the file the name leads to now: a rewrite may replace the file between
// the open and the lock, so the name is looked at again after the lock.
int claim(const char* work_file, bool at_start) {
  for (int attempt = 0; attempt < 100; attempt++) {
    int held;
    bool unlockable;
    const int fd = open_locked(work_file, &held, &unlockable);
    if (unlockable) {
      // Better to run unguarded than not at all; the .lck convention still holds.
      if (at_start)
        std::printf("WARNING: can't lock the work file \"%s\" (%s); a second vorn on it would not be noticed\n",
                    work_file, std::strerror(errno));
      close(fd);
      return 0;
    }
    if (fd < 0) {
      if (held >= 0) {
        const bool current = same_file(held, work_file);
        if (current) report_holder(work_file, held);
        close(held);
        if (current) return 1;
        continue;  // the locked file has just been replaced
      }
      if (at_start) std::printf("ERROR: can't open the work file \"%s\": %s\n", work_file, std::strerror(errno));
      return at_start ? 1 : 0;  // a name gone later is the selection's to report
    }
    if (same_file(fd, work_file)) {
      if (claim_fd >= 0) close(claim_fd);
      claim_fd = fd;
      return 0;
    }
    close(fd);
  }
  return 0;  // replaced all the time: the next check claims it
}

}  // namespace

int work_claim_take(const char* work_file) { return claim(work_file, true); }

void work_claim_adopt(const char* replacement) {
  if (claim_fd < 0) return;
  int held;
  bool unlockable;
  pending_fd = open_locked(replacement, &held, &unlockable);
  if (held >= 0) close(held);
  if (unlockable) {
    close(pending_fd);
    pending_fd = -1;
  }
}

void work_claim_adopted(bool renamed) {
  if (pending_fd < 0) return;
  if (renamed) {
    close(claim_fd);
    claim_fd = pending_fd;
  } else {
    close(pending_fd);
  }
  pending_fd = -1;
}

int work_claim_check(const char* work_file) {
  if (claim_fd < 0 || same_file(claim_fd, work_file)) return 0;
  struct stat st;
  if (stat(work_file, &st) != 0) return 0;  // gone: the selection says so
  return claim(work_file, false);
}

void work_claim_release() {
  if (claim_fd >= 0) close(claim_fd);
  claim_fd = -1;
}
