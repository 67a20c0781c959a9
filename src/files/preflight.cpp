// Start-up checks of the files and directories vorn writes: a probe file goes
// through the same create, write, sync and rename steps as every checkpoint
// and work-file rewrite, in each directory once.
#include "files/preflight.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/regular_file.h"

namespace {

struct place_t {
  std::string dir;
  std::string roles;  // what vorn writes there, for the message
  dev_t dev;
  ino_t ino;
};

// Adds a directory for `role`; a directory reached twice is checked once.
void add_place(std::vector<place_t>* places, const std::string& dir, const std::string& role) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    for (place_t& p : *places) {
      if (p.dev == st.st_dev && p.ino == st.st_ino) {
        if (p.roles.find(role) == std::string::npos) p.roles += ", " + role;
        return;
      }
    }
  } else {
    st.st_dev = 0;
    st.st_ino = 0;
  }
  places->push_back({dir, role, st.st_dev, st.st_ino});
}

// Probe files that a vorn killed during its start-up checks left behind: their
// names carry the process id, so those of processes gone are removed.
void remove_stale_probes(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    long pid = 0;
    int end = 0;
    if (std::sscanf(e->d_name, "__vorn_check_%ld__%n", &pid, &end) != 1 || end == 0) continue;
    if (std::strcmp(e->d_name + end, "") != 0 && std::strcmp(e->d_name + end, ".tmp") != 0) continue;
    // This process's own names are left to the probe, which replaces them.
    if (pid <= 0 || pid == (long)getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
    unlink((dir + "/" + e->d_name).c_str());
  }
  closedir(d);
}

bool probe_directory(const place_t& place) {
  remove_stale_probes(place.dir);
  char resolved[PATH_MAX];
  const char* shown = realpath(place.dir.c_str(), resolved) != nullptr ? resolved : place.dir.c_str();
  char name[64];
  std::snprintf(name, sizeof(name), "__vorn_check_%ld__", (long)getpid());
  const std::string target = place.dir == "." ? name : place.dir + "/" + name;
  const std::string temp = std::string(name) + ".tmp";

  const char* step = "create";
  replacement_t r;
  // The probe's own names are never resolved: a link planted at either is
  // replaced or removed, never followed to what it points to.
  int result = replace_begin(&r, target.c_str(), temp.c_str(), false);
  if (result == REPLACE_OK) {
    // A few blocks, so that a full disk shows itself here.
    static const char block[4096] = {};
    bool written = true;
    for (int i = 0; i < 4 && written; i++) written = std::fwrite(block, 1, sizeof(block), r.file) == sizeof(block);
    step = "write and sync";
    result = replace_finish(&r, written);
  }
  if (result == REPLACE_OK) {
    step = "rename";
    result = replace_rename(&r);
  }
  if (result != REPLACE_OK) {
    std::printf("ERROR: can't %s a file in \"%s\" (the directory of %s): %s\n", step, shown, place.roles.c_str(),
                std::strerror(errno));
    return false;
  }
  unlink(target.c_str());
  return true;
}

// An existing file that vorn appends to; a missing one is created by the first append.
bool probe_append(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT) return true;
  } else if (!S_ISREG(st.st_mode)) {
    std::printf("ERROR: \"%s\" is %s, not a regular file\n", path, file_type_name(st.st_mode));
    return false;
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    std::printf("ERROR: can't append to \"%s\": %s\n", path, std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

int preflight_check(const settings_t& settings) {
  std::vector<place_t> places;
  struct stat st;
  const char* work_file = settings.work_file;
  // A missing work file is reported when the first assignment is looked for.
  if (stat(work_file, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      std::printf("ERROR: the work file \"%s\" is %s, not a regular file\n", work_file, file_type_name(st.st_mode));
      return 1;
    }
    // The lock file goes beside the name, the rewrite beside the file a link leads to.
    add_place(&places, directory_of(work_file), "the work file");
    char target[PATH_MAX];
    if (realpath(work_file, target) != nullptr) add_place(&places, directory_of(target), "the work file");
  }
  add_place(&places, ".", "the checkpoints");
  std::vector<const char*> appended = {settings.results_file};
  if (settings.results_json) appended.push_back(settings.results_json_file);
  for (const char* file : appended) add_place(&places, directory_of(file), std::string("\"") + file + "\"");

  for (const place_t& place : places) {
    if (!probe_directory(place)) return 1;
  }
  for (const char* file : appended) {
    if (!probe_append(file)) return 1;
  }
  return 0;
}
