// Replacing a file in one step: the new content goes to a temporary file that
// is created beside the file it replaces (after following symbolic links),
// synced to the disk and renamed over it; the directory is synced too. A crash
// at any moment leaves either the old or the new content, and a link stays a link.
#pragma once

#include <cstdio>
#include <string>

struct replacement_t {
  std::string target;    // the file replaced: the path given, or the file its symbolic links lead to
  std::string temp;      // the temporary file, in the target's directory
  FILE* file = nullptr;  // the temporary file, open for writing until finished
};

// Results of the steps below; errno then tells why.
enum { REPLACE_OK = 0, REPLACE_CREATE_FAILED = 1, REPLACE_WRITE_FAILED = 2, REPLACE_RENAME_FAILED = 3 };

// Creates the temporary file `temp_name` (a bare name) in the directory of the
// final target of `path`, with O_CREAT|O_EXCL|O_NOFOLLOW, so that a link planted
// under that name is never followed. A stale file or link of that name is
// removed first (the name, never what a link points to); anything else there,
// or the target itself under that name, makes the step fail. The temporary
// file takes the target's permissions, and its owner where that is allowed.
// With `follow_links` false, `path` itself is the target, never resolved: a
// link there is replaced by the rename, and what it points to is not touched.
int replace_begin(replacement_t* r, const char* path, const char* temp_name, bool follow_links = true);

// Flushes, syncs and closes the temporary file. `written` false reports a
// write that already failed. On failure the temporary file is removed.
int replace_finish(replacement_t* r, bool written);

// Renames the finished temporary file over the target and syncs the directory.
// On failure the temporary file is removed and the target is unchanged.
int replace_rename(replacement_t* r);

// replace_finish, then replace_rename.
int replace_commit(replacement_t* r, bool written);

// Closes (if still open) and removes the temporary file.
void replace_abandon(replacement_t* r);

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directory_of(const std::string& path);
