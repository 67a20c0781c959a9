// Configure-time probe: exits 0 when the building machine's CPU has AVX-512 IFMA, so that
// the tests also run the exponentiation's other engines there.
int main() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") ? 0 : 1;
#else
  return 1;
#endif
}
