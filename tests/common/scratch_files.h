// Scratch directories and whole-file reads and writes for the tests that run the
// program's file handling, in process or in a child.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// A fresh directory under /tmp; removed by remove_tree. Aborts when none can be
// made: no test can go on without it.
inline std::string make_scratch_dir() {
  char pattern[] = "/tmp/vorn-test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

inline void remove_tree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

inline void write_file(const std::string& name, const std::string& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a program's output or a file's text has the part anywhere in it.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline bool file_exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}
