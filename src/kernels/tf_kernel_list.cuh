// The factoring kernels, one row each: the single source of their names,
// families, exponent ranges, bit limits (the largest bit_max_stage they serve),
// bit numbers, widths and resident-block counts. Within a family the rows are in
// the order of the kernel choice (first match wins).
//
// X(name, family, n_min, n_max, limit, bits, W, blocks)
//   family MM (n_min = n_max = p) or F.
#pragma once

#define TF_KERNELS_MM(X)                                    \
  X(tolvar_barrett89_M31gs, MM, 31, 31, 89, 89, 3, 3)       \
  X(tolvar_barrett96_M31gs, MM, 31, 31, 96, 96, 3, 3)       \
  X(tolvar_barrett108_M61gs, MM, 61, 61, 108, 108, 4, 3)    \
  X(tolvar_barrett120_M61gs, MM, 61, 61, 120, 120, 4, 3)    \
  X(tolvar_barrett128_M61gs, MM, 61, 61, 125, 128, 4, 4)    \
  X(tolvar_barrett128_M89gs, MM, 89, 89, 128, 128, 4, 4)    \
  X(tolvar_barrett140_M89gs, MM, 89, 89, 140, 140, 5, 3)    \
  X(tolvar_barrett152_M89gs, MM, 89, 89, 152, 152, 5, 3)    \
  X(tolvar_barrett160_M89gs, MM, 89, 89, 153, 160, 5, 4)    \
  X(tolvar_barrett152_M107gs, MM, 107, 107, 152, 152, 5, 4) \
  X(tolvar_barrett160_M107gs, MM, 107, 107, 160, 160, 5, 3) \
  X(tolvar_barrett172_M107gs, MM, 107, 107, 172, 172, 6, 3) \
  X(tolvar_barrett183_M127gs, MM, 127, 127, 183, 183, 6, 3) \
  X(tolvar_barrett185_M127gs, MM, 127, 127, 185, 185, 6, 4) \
  X(tolvar_barrett188_M127gs, MM, 127, 127, 188, 188, 6, 3)

#define TF_KERNELS_F_LOW(X)                                \
  X(tolvar_barrett89_F0_31gs, F, 0, 31, 89, 89, 3, 3)      \
  X(tolvar_barrett96_F0_31gs, F, 0, 31, 96, 96, 3, 3)      \
  X(tolvar_barrett89_F32_63gs, F, 32, 63, 89, 89, 3, 3)    \
  X(tolvar_barrett96_F32_63gs, F, 32, 63, 96, 96, 3, 3)    \
  X(tolvar_barrett108_F32_63gs, F, 32, 63, 108, 108, 4, 3) \
  X(tolvar_barrett120_F32_63gs, F, 32, 63, 120, 120, 4, 3) \
  X(tolvar_barrett128_F32_63gs, F, 32, 63, 128, 128, 4, 3) \
  X(tolvar_barrett108_F64_95gs, F, 64, 95, 108, 108, 4, 3) \
  X(tolvar_barrett120_F64_95gs, F, 64, 95, 120, 120, 4, 3) \
  X(tolvar_barrett128_F64_95gs, F, 64, 95, 128, 128, 4, 3) \
  X(tolvar_barrett140_F64_95gs, F, 64, 95, 140, 140, 5, 4) \
  X(tolvar_barrett152_F64_95gs, F, 64, 95, 152, 152, 5, 4) \
  X(tolvar_barrett160_F64_95gs, F, 64, 95, 160, 160, 5, 4)

#define TF_KERNELS_F_MID(X)                                    \
  X(tolvar_barrett140_F96_127gs, F, 96, 127, 140, 140, 5, 3)   \
  X(tolvar_barrett152_F96_127gs, F, 96, 127, 152, 152, 5, 3)   \
  X(tolvar_barrett160_F96_127gs, F, 96, 127, 160, 160, 5, 4)   \
  X(tolvar_barrett172_F96_127gs, F, 96, 127, 172, 172, 6, 4)   \
  X(tolvar_barrett183_F96_127gs, F, 96, 127, 183, 183, 6, 4)   \
  X(tolvar_barrett172_F128_159gs, F, 128, 159, 172, 172, 6, 4) \
  X(tolvar_barrett183_F128_159gs, F, 128, 159, 183, 183, 6, 4) \
  X(tolvar_barrett185_F128_159gs, F, 128, 159, 185, 185, 6, 4) \
  X(tolvar_barrett188_F128_159gs, F, 128, 159, 188, 188, 6, 4) \
  X(tolvar_barrett192_F128_159gs, F, 128, 159, 192, 192, 6, 4) \
  X(tolvar_barrett204_F128_159gs, F, 128, 159, 204, 204, 7, 4) \
  X(tolvar_barrett215_F128_159gs, F, 128, 159, 215, 215, 7, 4)

#define TF_KERNELS_F_HIGH(X)                                   \
  X(tolvar_barrett204_F160_191gs, F, 160, 191, 204, 204, 7, 4) \
  X(tolvar_barrett215_F160_191gs, F, 160, 191, 215, 215, 7, 4) \
  X(tolvar_barrett217_F160_191gs, F, 160, 191, 217, 217, 7, 4) \
  X(tolvar_barrett220_F160_191gs, F, 160, 191, 220, 220, 7, 4) \
  X(tolvar_barrett224_F160_191gs, F, 160, 191, 224, 224, 7, 4) \
  X(tolvar_barrett236_F160_191gs, F, 160, 191, 236, 236, 8, 4) \
  X(tolvar_barrett247_F160_191gs, F, 160, 191, 247, 247, 8, 4) \
  X(tolvar_barrett236_F192_223gs, F, 192, 223, 236, 236, 8, 4) \
  X(tolvar_barrett247_F192_223gs, F, 192, 223, 247, 247, 8, 4) \
  X(tolvar_barrett249_F192_223gs, F, 192, 223, 249, 249, 8, 4) \
  X(tolvar_barrett252_F192_223gs, F, 192, 223, 252, 252, 8, 4)

#define TF_KERNELS_ALL(X) TF_KERNELS_MM(X) TF_KERNELS_F_LOW(X) TF_KERNELS_F_MID(X) TF_KERNELS_F_HIGH(X)
