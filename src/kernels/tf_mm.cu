// The factoring kernels and launchers for the double Mersenne numbers MM31 to MM127.
// Kept apart from the other families so that the kernels build in parallel.
#include "kernels/tf_define.cuh"

TF_KERNELS_MM(TF_DEFINE_KERNEL)
