// Replacing a file through a temporary file beside it: safe creation of the
// temporary file, its permissions, the sync, the rename and the directory sync.
#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string join(const std::string& dir, const char* name) {
  if (dir == ".") return name;
  std::string path = dir;
  if (path.back() != '/') path += '/';
  return path += name;
}

// Where the rename must go: through any symbolic links, so that the link stays
// a link and the temporary file lands on the target's file system.
std::string final_target(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return path;  // a dangling link is replaced like a missing file
  return resolved;
}

// Removes what a crash left under the temporary name. Directories and other
// special files are not vorn's; the exclusive create then fails on them.
void remove_stale(const std::string& temp) {
  struct stat st;
  if (lstat(temp.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    std::printf("WARNING: removing the symbolic link \"%s\", which stands where vorn writes a temporary file\n",
                temp.c_str());
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlink(temp.c_str());
}

void sync_directory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // some file systems cannot sync a directory; the rename has happened all the same
  close(fd);
}

}  // namespace

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  const size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

int replace_begin(replacement_t* r, const char* path, const char* temp_name, bool follow_links) {
  r->target = follow_links ? final_target(path) : path;
  r->temp = join(directory_of(r->target), temp_name);
  r->file = nullptr;

  struct stat target_st, temp_st;
  const bool target_exists = follow_links ? stat(r->target.c_str(), &target_st) == 0
                                          : lstat(r->target.c_str(), &target_st) == 0 && S_ISREG(target_st.st_mode);
  // A target that is itself the temporary name would be removed as stale.
  if (target_exists && lstat(r->temp.c_str(), &temp_st) == 0 && temp_st.st_dev == target_st.st_dev &&
      temp_st.st_ino == target_st.st_ino) {
    errno = EEXIST;
    return REPLACE_CREATE_FAILED;
  }

  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
    remove_stale(r->temp);
    fd = open(r->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return REPLACE_CREATE_FAILED;

  if (target_exists) {
    // The owner first: changing it clears set-id bits that the mode then restores.
    // An unprivileged writer may not give the file away; it is then the writer's.
    if ((target_st.st_uid != geteuid() || target_st.st_gid != getegid()) &&
        fchown(fd, target_st.st_uid, target_st.st_gid) != 0) {
      errno = 0;
    }
    fchmod(fd, target_st.st_mode & 07777);
  }
  r->file = fdopen(fd, "w");
  if (r->file == nullptr) {
    const int saved = errno;
    close(fd);
    unlink(r->temp.c_str());
    errno = saved;
    return REPLACE_CREATE_FAILED;
  }
  return REPLACE_OK;
}

int replace_finish(replacement_t* r, bool written) {
  if (r->file == nullptr) return REPLACE_WRITE_FAILED;
  int saved = errno;  // the cause of a write that already failed
  bool ok = written && std::fflush(r->file) == 0 && !std::ferror(r->file) && fsync(fileno(r->file)) == 0;
  if (written && !ok) saved = errno;
  if (std::fclose(r->file) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  r->file = nullptr;
  if (ok) return REPLACE_OK;
  unlink(r->temp.c_str());
  errno = saved;
  return REPLACE_WRITE_FAILED;
}

int replace_rename(replacement_t* r) {
  if (std::rename(r->temp.c_str(), r->target.c_str()) != 0) {
    const int saved = errno;
    unlink(r->temp.c_str());
    errno = saved;
    return REPLACE_RENAME_FAILED;
  }
  sync_directory(directory_of(r->target));
  return REPLACE_OK;
}

int replace_commit(replacement_t* r, bool written) {
  const int finished = replace_finish(r, written);
  return finished != REPLACE_OK ? finished : replace_rename(r);
}

void replace_abandon(replacement_t* r) {
  if (r->file != nullptr) {
    std::fclose(r->file);
    r->file = nullptr;
  }
  unlink(r->temp.c_str());
}
