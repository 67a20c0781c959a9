// Configure-time probe: prints the SIMD engines of the exponentiation that the building
// machine's CPU can run ("avx2;ifma", a CMake list), so that the tests also run the
// engines other than the fastest there.
#include <cstdio>

int main() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool ifma = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  std::printf("%s%s%s", avx2 ? "avx2" : "", avx2 && ifma ? ";" : "", ifma ? "ifma" : "");
#endif
  return 0;
}
