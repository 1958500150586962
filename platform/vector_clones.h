// PLATFORM_VECTOR_CLONES: a function built once for each x86-64 vector
// extension worth having (AVX-512, AVX2) and once for the baseline, the build
// chosen at load by the processor (GCC's function multiversioning, ELF only;
// elsewhere the one baseline build).
//
// Only for loops whose result cannot depend on the build: integer arithmetic,
// or floating point in which every lane computes its own value in the same
// order and no product is fused into a sum (compile such code with
// -ffp-contract=off, as the codec is).
#pragma once

#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__)
#define PLATFORM_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PLATFORM_VECTOR_CLONES
#endif
