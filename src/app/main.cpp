// vorn: trial factoring of double Mersenne and Fermat numbers on the GPU.
#include "app/entry.h"

int main(int argc, char** argv) { return vorn_main(argc, argv); }
