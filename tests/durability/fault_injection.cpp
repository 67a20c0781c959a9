// The link-time stand-ins for the durability calls: each resolves the C library's own
// function with dlsym(RTLD_NEXT) and calls it, unless a test armed a fault of its kind.
#include "fault_injection.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

fault_kind armed = fault_kind::none;
std::vector<std::string>* log_lines = nullptr;

template <class F>
F next_fn(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (p == nullptr) abort();
  return reinterpret_cast<F>(p);
}

#define VORN_NEXT(name) static const auto real = next_fn<decltype(&::name)>(#name)

bool regular_fd(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string fd_name(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n < 0 ? "?" : base_name(std::string(target, (size_t)n));
}

void log_line(const std::string& line) {
  if (log_lines != nullptr) log_lines->push_back(line);
}

bool fails(fault_kind kind) {
  if (armed != kind) return false;
  errno = EIO;
  return true;
}

int sync_call(int fd, int (*real)(int)) {
  if (regular_fd(fd)) {
    log_line("sync " + fd_name(fd));
    if (fails(fault_kind::sync)) return -1;
  }
  return real(fd);
}

int rename_call(const char* from, const char* to) {
  log_line("rename " + base_name(from) + " " + base_name(to));
  return fails(fault_kind::rename) ? -1 : 0;
}

bool writing_mode(const char* mode) { return mode[0] == 'w' || mode[0] == 'a' || std::strchr(mode, '+') != nullptr; }

// Points fd at a new read-only descriptor of the file it has open.
void make_read_only(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int ro = open(link, O_RDONLY);
  if (ro < 0) return;
  dup2(ro, fd);
  VORN_NEXT(close);
  real(ro);
}

}  // namespace

void fault_arm(fault_kind kind) { armed = kind; }
void fault_disarm() { armed = fault_kind::none; }

void fault_log_start() {
  delete log_lines;
  log_lines = new std::vector<std::string>();
}

std::vector<std::string> fault_log_stop() {
  std::vector<std::string> lines;
  if (log_lines != nullptr) lines.swap(*log_lines);
  delete log_lines;
  log_lines = nullptr;
  return lines;
}

extern "C" {

int fsync(int fd) {
  VORN_NEXT(fsync);
  return sync_call(fd, real);
}

int fdatasync(int fd) {
  VORN_NEXT(fdatasync);
  return sync_call(fd, real);
}

int rename(const char* from, const char* to) {
  VORN_NEXT(rename);
  return rename_call(from, to) != 0 ? -1 : real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  VORN_NEXT(renameat);
  return rename_call(from, to) != 0 ? -1 : real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  VORN_NEXT(renameat2);
  return rename_call(from, to) != 0 ? -1 : real(from_dir, from, to_dir, to, flags);
}

ssize_t write(int fd, const void* data, size_t size) {
  VORN_NEXT(write);
  if (regular_fd(fd) && fails(fault_kind::write)) return -1;
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  VORN_NEXT(pwrite);
  if (regular_fd(fd) && fails(fault_kind::write)) return -1;
  return real(fd, data, size, offset);
}

// stdio writes through the C library's internal write, out of this file's reach: a
// stream opened for writing while a write fault is armed gets a read-only descriptor
// of the same file, so the data fails when stdio flushes it, as on a full disk.
FILE* fopen(const char* path, const char* mode) {
  VORN_NEXT(fopen);
  FILE* f = real(path, mode);
  if (f != nullptr && writing_mode(mode) && armed == fault_kind::write) make_read_only(fileno(f));
  return f;
}

FILE* fdopen(int fd, const char* mode) {
  VORN_NEXT(fdopen);
  if (writing_mode(mode) && armed == fault_kind::write && regular_fd(fd)) make_read_only(fd);
  return real(fd, mode);
}

// A close that reports an error after releasing the descriptor, as NFS reports a
// write it could not complete.
int close(int fd) {
  VORN_NEXT(close);
  const bool regular = regular_fd(fd);
  const int r = real(fd);
  if (regular && r == 0 && fails(fault_kind::close)) return -1;
  return r;
}

int fclose(FILE* f) {
  VORN_NEXT(fclose);
  const bool regular = regular_fd(fileno(f));
  const int r = real(f);
  if (regular && r == 0 && fails(fault_kind::close)) return EOF;
  return r;
}

}  // extern "C"
