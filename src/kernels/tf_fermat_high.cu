// The factoring kernels and launchers for the Fermat search, n from 160 to 223.
// Kept apart from the other families so that the kernels build in parallel.
#include "kernels/tf_define.cuh"

TF_KERNELS_F_HIGH(TF_DEFINE_KERNEL)
