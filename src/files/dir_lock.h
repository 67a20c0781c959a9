// One vorn per directory: an advisory flock on "vorn.lock" in the working
// directory, held for the whole run and released by the kernel however the
// process ends. The file holds the holder's process id for the message of a
// second vorn started in the same directory.
#pragma once

// The name of the lock file, in the working directory.
inline constexpr const char* kDirLockName = "vorn.lock";

// 0: the lock is held. 1: another vorn holds it, or it cannot be taken; an
// ERROR naming the directory (and the other process) has been printed.
int dir_lock_take();

// Gives the lock up (the kernel does so at exit in any case).
void dir_lock_release();
