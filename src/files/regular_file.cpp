// Opening only regular files for reading, and naming the other file types.
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

FILE* open_regular_for_reading(const char* path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) close(fd);
  return f;
}

bool skip_utf8_bom(FILE* f) {
  unsigned char head[3];
  const size_t n = std::fread(head, 1, sizeof(head), f);
  if (n == sizeof(head) && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return true;
  // A file that is not a regular one may not seek back: its bytes go back one by one.
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::clearerr(f);
    for (size_t i = n; i > 0; i--) std::ungetc(head[i - 1], f);
  }
  return false;
}

const char* file_type_name(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}
