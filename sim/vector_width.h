#pragma once
// What vector registers the processor running us has, asked once. The step
// and the collision pass pick their lanes from this.

#if defined(__GNUC__) && defined(__x86_64__)
#define KV_AVX512 __attribute__((target("avx512f,avx512dq")))

namespace sim {

inline bool haveAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

inline bool haveAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
}

}  // namespace sim
#endif
