// The factoring kernels and launchers for the Fermat search, n from 96 to 159.
// Kept apart from the other families so that the kernels build in parallel.
#include "kernels/tf_define.cuh"

TF_KERNELS_F_MID(TF_DEFINE_KERNEL)
