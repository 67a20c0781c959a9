// Whole files for the campaign commands: read at once, and written so that
// they have reached the disk before the caller goes on.
#pragma once

#include <string>

// false when the file cannot be opened or read.
bool read_whole_file(const std::string& path, std::string* text);

// false on any error; the file may then be incomplete.
bool write_synced_file(const std::string& path, const std::string& content);
