// The lock convention for a work file shared with other programs (assignment
// managers, editors): whoever reads or rewrites the work file first creates
// "<work file>.lck" with O_CREAT|O_EXCL, writes its process id into it, and
// removes it as soon as it is done. vorn honours it and waits for it.
#pragma once

#include <csignal>
#include <string>

// Results of work_lock_take.
enum { WORK_LOCK_TAKEN = 0, WORK_LOCK_STOPPED = 1, WORK_LOCK_FAILED = 2 };

// What a stop request does to the wait: end it, or (when a finished stage is
// waiting to be recorded) let it go on with a word on what a second signal costs.
enum work_lock_stop_t { STOP_ENDS_WAIT, STOP_WAITS_ON };

// What a lock file's content says of its holder: exactly one process id
// (blanks around it, then a line end, nothing else); no process id at all (no
// digit in it, as in an empty file, which may still be being filled in); or
// anything else, such as a number cut off or two numbers, which vorn cannot
// judge and waits for as it does for a live holder.
enum lock_holder_kind_t { LOCK_HOLDER_NONE, LOCK_HOLDER_PID, LOCK_HOLDER_UNKNOWN };
struct lock_holder_t {
  lock_holder_kind_t kind;
  long pid;  // LOCK_HOLDER_PID: 1 ... INT_MAX
};
lock_holder_t parse_lock_holder(const char* text, size_t size);

// The most of a lock file that is read; a longer one cannot be judged.
inline constexpr size_t kLockFileReadSize = 4096;

// The name of the lock file of `work_file`.
std::string work_lock_name(const char* work_file);

// Creates the lock file of `work_file`. While another program holds it, says
// once that vorn waits and retries with a pause that grows to a second. A lock
// file that names a process that no longer runs (or this process), or that
// holds no process id (or cannot be read) and is older than ten minutes, is stale: it is taken over
// with a WARNING. A nonzero *stop (the stop-signal count) acts as `on_stop`
// says; an ended wait gives WORK_LOCK_STOPPED. WORK_LOCK_FAILED: the lock
// file cannot be created; an ERROR has been printed. When the work file's
// directory does not exist there is nothing to protect: WORK_LOCK_TAKEN, with
// no lock file.
int work_lock_take(const char* work_file, const volatile sig_atomic_t* stop, work_lock_stop_t on_stop);

// Removes the lock file taken last, if any.
void work_lock_release();

// The same for a signal handler that ends the process: async-signal-safe.
void work_lock_release_from_signal();
