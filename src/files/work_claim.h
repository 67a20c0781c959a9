// One vorn per work file: a flock held for the whole run on the work file
// itself, so that a second vorn whose WorkFile names the same file, from any
// directory and by any path, is refused at start-up. The work file is replaced
// by every rewrite; the new file is locked before it takes the name, so the
// claim never lapses. Beside the ".lck" convention (work_lock.h), which other
// programs honour for single reads and rewrites.
#pragma once

// Opens and locks the work file. 0: held. 1: an ERROR has been printed: the
// file cannot be opened (its path and the system's reason), or another process
// holds it (named by process id and working directory where the system says).
int work_claim_take(const char* work_file);

// Called with the finished temporary file that is about to replace the work
// file: locks it too. Does nothing when no claim is held.
void work_claim_adopt(const char* replacement);

// After the rename: the replacement becomes the claim (or, when the rename
// failed, is let go).
void work_claim_adopted(bool renamed);

// Whether the claim still holds the file the work file's name leads to;
// another program may have replaced it. If not, claims the new file. 0: held;
// 1: another process holds it now (an ERROR has been printed). 0 without a claim.
int work_claim_check(const char* work_file);

// Lets the claim go (the kernel does so at exit in any case).
void work_claim_release();
