// Taking the directory's lock with flock and naming the process that holds it.
#include "files/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "files/scan_int.h"

namespace {

int lock_fd = -1;

void working_directory(char* text, size_t size) {
  if (getcwd(text, size) == nullptr) std::snprintf(text, size, ".");
}

// The holder writes its id right after taking the lock; a second vorn that
// looks in between reads an empty file, so it looks again for a moment.
long holder_pid(int fd) {
  for (int attempt = 0; attempt < 20; attempt++) {
    char text[32];
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    text[n > 0 ? n : 0] = '\0';
    int pid;
    if (scan_int(text, &pid, int_overflow::refuse, int_rest::ignore) && pid > 0) return pid;
    struct timespec t = {0, 10000000L};
    nanosleep(&t, nullptr);
  }
  return 0;
}

}  // namespace

int dir_lock_take() {
  char dir[PATH_MAX];
  working_directory(dir, sizeof(dir));
  // O_NONBLOCK: a FIFO planted at the name must not hold the open.
  const int fd = open(kDirLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::printf("ERROR: can't open the lock file \"%s\" in \"%s\": %s\n", kDirLockName, dir, std::strerror(errno));
    return 1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      const long pid = holder_pid(fd);
      if (pid > 0) {
        std::printf(
            "ERROR: another vorn (process %ld) is already running in \"%s\"; only one vorn may work in a "
            "directory\n",
            pid, dir);
      } else {
        std::printf("ERROR: another vorn is already running in \"%s\"; only one vorn may work in a directory\n", dir);
      }
    } else {
      std::printf("ERROR: can't lock \"%s\" in \"%s\": %s\n", kDirLockName, dir, std::strerror(errno));
    }
    close(fd);
    return 1;
  }
  // Only the message of a second vorn needs the id; the lock holds without it.
  // A file with other names (a hard link planted at this name) or of another
  // type is locked but never written, so that no other file is overwritten.
  struct stat st {};
  const bool own_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (own_file) {
    char text[32];
    const int n = std::snprintf(text, sizeof(text), "%ld\n", (long)getpid());
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, (size_t)n, 0) != n) errno = 0;
  } else {
    std::printf("WARNING: \"%s\" in \"%s\" is %s; vorn locks it without writing its process id into it\n", kDirLockName,
                dir, S_ISREG(st.st_mode) ? "a file with other names (hard links)" : "not a regular file");
  }
  lock_fd = fd;
  return 0;
}

void dir_lock_release() {
  if (lock_fd < 0) return;
  close(lock_fd);
  lock_fd = -1;
}
