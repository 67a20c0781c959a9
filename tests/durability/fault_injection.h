// Failure injection for the calls that make files durable. The test program defines
// fsync, rename, write and close (and their stdio and *at relatives) itself; they forward
// to the C library until a test arms a fault, and can log which file each call touched.
#pragma once

#include <string>
#include <vector>

enum class fault_kind { none, sync, rename, write, close };

// Every call of that kind on a regular file fails (EIO) until the next arm or disarm;
// a write fault also hands the streams that fopen opens for writing a read-only
// descriptor, so that their buffered data fails where stdio writes it.
void fault_arm(fault_kind kind);
void fault_disarm();

// While logging, each sync and rename is recorded as "sync <file>" or
// "rename <from> <to>" (base names).
void fault_log_start();
std::vector<std::string> fault_log_stop();
