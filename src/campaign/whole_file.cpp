// Reading and writing the part directories' files and the split record.
#include "campaign/whole_file.h"

#include <unistd.h>

#include <cstdio>

bool read_whole_file(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t n;
  text->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  // fread gives 0 both at the end and on an error; ferror tells them apart.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_synced_file(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // fflush comes first because fsync reaches only data that has left the stdio buffer.
  ok = std::fflush(f) == 0 && ok && fsync(fileno(f)) == 0;
  // fclose stands before ok so that the file is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}
