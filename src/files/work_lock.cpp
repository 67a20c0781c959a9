// Taking and releasing the work file's lock file: exclusive creation, the wait
// with its growing pause, and the recognition and takeover of stale lock files.
#include "files/work_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr long kFirstPauseMs = 10;
constexpr long kLongestPauseMs = 1000;
constexpr time_t kStaleWithoutPid = 600;  // seconds

// The lock file held, for the release and for the signal handler.
char held_path[4096];
volatile sig_atomic_t held = 0;

struct lock_state_t {
  bool exists;
  bool unknown;  // the content cannot be judged: waited for like a live holder
  long pid;      // 0: the file holds no process id (or cannot be read)
  struct stat st;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

lock_state_t read_lock(const std::string& name) {
  lock_state_t s{};
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or an unreadable file is still a lock; only a vanished one is not.
    s.exists = errno != ENOENT;
    if (s.exists) lstat(name.c_str(), &s.st);
    return s;
  }
  s.exists = fstat(fd, &s.st) == 0;
  if (!s.exists || !S_ISREG(s.st.st_mode)) {
    close(fd);
    return s;
  }
  // The whole file, and one byte more to tell one that is too long.
  char text[kLockFileReadSize + 1];
  size_t size = 0;
  bool read_error = false;
  while (size < sizeof(text)) {
    const ssize_t n = read(fd, text + size, sizeof(text) - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      read_error = true;
      break;
    }
    size += (size_t)n;
  }
  close(fd);
  if (read_error) return s;  // unreadable: the ten-minute rule
  const lock_holder_t holder = parse_lock_holder(text, size);
  s.unknown = holder.kind == LOCK_HOLDER_UNKNOWN;
  if (holder.kind == LOCK_HOLDER_PID) s.pid = holder.pid;
  return s;
}

// Why the lock file is stale, or null while its holder may still be at work.
const char* stale_reason(const lock_state_t& s, char* buffer, size_t size) {
  if (s.unknown) return nullptr;
  if (s.pid > 0) {
    if (s.pid == (long)getpid()) {
      std::snprintf(buffer, size, "it names this process (%ld), which does not hold it", s.pid);
      return buffer;
    }
    if (kill((pid_t)s.pid, 0) != 0 && errno == ESRCH) {
      std::snprintf(buffer, size, "process %ld no longer runs", s.pid);
      return buffer;
    }
    return nullptr;
  }
  if (time(nullptr) - s.st.st_mtime > kStaleWithoutPid) {
    std::snprintf(buffer, size, "it holds no process id and is older than ten minutes");
    return buffer;
  }
  return nullptr;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtime == b.st_mtime && a.st_size == b.st_size;
}

void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);  // a signal cuts it short; the caller looks at the stop flag then
}

// Creates the lock file `name` holding this process's id, as one exclusive step:
// the id is written to a file of this process's own first and then linked under
// the lock's name, so that the lock file is never seen empty, not even after a
// kill at the wrong moment (an empty one would be waited for ten minutes). On a
// file system without hard links the lock file is created with O_EXCL and the id
// written after. False with errno set when the lock was not taken.
bool create_lock_file(const std::string& name) {
  char text[32];
  const int n = std::snprintf(text, sizeof(text), "%ld\n", (long)getpid());
  const std::string own = name + "." + std::to_string((long)getpid());
  unlink(own.c_str());  // left by a killed process of the same id
  int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const bool written = write(fd, text, (size_t)n) == n && fsync(fd) == 0;
    close(fd);
    // Linked or not (a full disk fails the write), the file of this process's own goes.
    const int linked = written ? link(own.c_str(), name.c_str()) : -1;
    const int saved = errno;
    unlink(own.c_str());
    errno = saved;
    if (linked == 0) return true;
    if (written && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
  } else if (errno == ENOENT) {
    return false;  // no directory
  }
  fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // An empty lock file still locks; only its holder is then unknown.
  if (write(fd, text, (size_t)n) != n) errno = 0;
  close(fd);
  return true;
}

}  // namespace

lock_holder_t parse_lock_holder(const char* text, size_t size) {
  if (size > kLockFileReadSize) return {LOCK_HOLDER_UNKNOWN, 0};
  bool digit = false;
  for (size_t i = 0; i < size && !digit; i++) digit = text[i] >= '0' && text[i] <= '9';
  if (!digit) return {LOCK_HOLDER_NONE, 0};
  size_t i = 0;
  while (i < size && blank(text[i])) i++;
  long pid = 0;
  const size_t first = i;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; i++) {
    pid = pid * 10 + (text[i] - '0');
    if (pid > INT_MAX) return {LOCK_HOLDER_UNKNOWN, 0};
  }
  if (i == first || pid == 0) return {LOCK_HOLDER_UNKNOWN, 0};
  while (i < size && blank(text[i])) i++;
  if (i < size && text[i] == '\r') i++;
  if (i + 1 != size || text[i] != '\n') return {LOCK_HOLDER_UNKNOWN, 0};
  return {LOCK_HOLDER_PID, pid};
}

std::string work_lock_name(const char* work_file) { return std::string(work_file) + ".lck"; }

int work_lock_take(const char* work_file, const volatile sig_atomic_t* stop, work_lock_stop_t on_stop) {
  const std::string name = work_lock_name(work_file);
  bool told = false;
  bool told_stop = false;
  long pause = kFirstPauseMs;
  for (;;) {
    if (create_lock_file(name)) {
      if (name.size() < sizeof(held_path)) {
        std::memcpy(held_path, name.c_str(), name.size() + 1);
        held = 1;
      }
      return WORK_LOCK_TAKEN;
    }
    if (errno == ENOENT) return WORK_LOCK_TAKEN;  // no directory, so no work file to protect
    if (errno != EEXIST) {
      std::printf("ERROR: can't create the lock file \"%s\": %s\n", name.c_str(), std::strerror(errno));
      return WORK_LOCK_FAILED;
    }

    const lock_state_t s = read_lock(name);
    if (!s.exists) continue;  // released in the meantime
    char reason[96];
    if (stale_reason(s, reason, sizeof(reason)) != nullptr) {
      // Removed only if it is still the file just judged, not a new lock of its holder.
      struct stat now;
      if (lstat(name.c_str(), &now) != 0 || !same_file(now, s.st)) continue;
      if (unlink(name.c_str()) == 0) {
        std::printf("WARNING: took over the stale lock file \"%s\": %s\n", name.c_str(), reason);
        continue;
      }
      // A stale lock that cannot be removed is waited for like a live one.
    }
    if (!told) {
      if (s.pid > 0) {
        std::printf("the work file \"%s\" is in use by process %ld; waiting until it removes \"%s\"\n", work_file,
                    s.pid, name.c_str());
      } else {
        std::printf("the work file \"%s\" is in use by another program; waiting until \"%s\" is removed\n", work_file,
                    name.c_str());
      }
      std::fflush(stdout);
      told = true;
    }
    if (*stop != 0 && on_stop == STOP_ENDS_WAIT) return WORK_LOCK_STOPPED;
    pause_ms(pause);
    if (*stop != 0 && on_stop == STOP_ENDS_WAIT) return WORK_LOCK_STOPPED;
    if (*stop != 0 && !told_stop) {
      std::printf(
          "vorn records the finished stage in \"%s\" once \"%s\" is removed, then exits; after a second "
          "signal it exits at once and the stage is run again next time\n",
          work_file, name.c_str());
      std::fflush(stdout);
      told_stop = true;
    }
    pause = pause * 2 > kLongestPauseMs ? kLongestPauseMs : pause * 2;
  }
}

void work_lock_release() {
  if (!held) return;
  held = 0;  // first, so that the signal handler never removes a lock taken by someone else since
  unlink(held_path);
}

void work_lock_release_from_signal() {
  if (!held) return;
  held = 0;
  unlink(held_path);
}
