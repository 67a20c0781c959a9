/*
 * Prints a fixed notice and returns 1, whatever the arguments are.
 */
#include "entry.h"

#include <cstdio>

int vorn_main(int, char**) {
  std::printf("vorn: not built yet\n");
  return 1;
}
