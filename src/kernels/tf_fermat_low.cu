// The factoring kernels and launchers for the Fermat search, n up to 95.
// Kept apart from the other families so that the kernels build in parallel.
#include "kernels/tf_define.cuh"

TF_KERNELS_F_LOW(TF_DEFINE_KERNEL)
