#pragma once
// Four float lanes for the packed time step: SSE where there is SSE, plain
// arrays otherwise. Every operation is the IEEE operation of each lane, so a
// lane gives exactly the bits of the same scalar expression.

#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sim {

#ifdef __SSE2__

struct F4 {
  __m128 v;
};
inline F4 load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void store4(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
// Two floats into lanes 0 and 1, zeros above.
// Through memcpy: the pair need not be 8-byte aligned (one movsd all the same).
inline F4 load2(const float* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return {_mm_castpd_ps(_mm_set_sd(d))};
}
inline void store2(float* p, F4 a) {
  const double d = _mm_cvtsd_f64(_mm_castps_pd(a.v));
  std::memcpy(p, &d, sizeof d);
}
inline F4 set4(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline F4 splat(float a) { return {_mm_set1_ps(a)}; }
inline F4 zero4() { return {_mm_setzero_ps()}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 operator-(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 sqrt4(F4 a) { return {_mm_sqrt_ps(a.v)}; }
// a > b ? a : b and a < b ? a : b per lane, the SSE max and min exactly.
inline F4 max4(F4 a, F4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline F4 min4(F4 a, F4 b) { return {_mm_min_ps(a.v, b.v)}; }
// b where a == c per lane, else a.
inline F4 replaceEqual(F4 a, F4 c, F4 b) {
  __m128 m = _mm_cmpeq_ps(a.v, c.v);
  return {_mm_or_ps(_mm_and_ps(m, b.v), _mm_andnot_ps(m, a.v))};
}
// Lanes 0, 1 of a then lanes 2, 3 of b.
inline F4 lowHigh(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 2, 1, 0))}; }
// Lanes 2, 3 of a then lanes 0, 1 of b.
inline F4 highLow(F4 a, F4 b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 0, 3, 2))}; }
// (a0, b0, a1, b1) and (a2, b2, a3, b3).
inline F4 interleaveLow(F4 a, F4 b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
inline void transpose4(F4& a, F4& b, F4& c, F4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
inline bool allFinite(F4 a) {
  // A lane is finite when its exponent bits are not all ones.
  __m128i e = _mm_and_si128(_mm_castps_si128(a.v), _mm_set1_epi32(0x7f800000));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(e, _mm_set1_epi32(0x7f800000))) == 0;
}
inline F4 bitXor(F4 a, F4 b) { return {_mm_xor_ps(a.v, b.v)}; }
inline float lane(F4 a, int i) {
  float f[4];
  _mm_storeu_ps(f, a.v);
  return f[i];
}

#else

struct F4 {
  float v[4];
};
inline F4 load4(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store4(float* p, F4 a) { std::memcpy(p, a.v, sizeof a.v); }
inline F4 load2(const float* p) { return {{p[0], p[1], 0, 0}}; }
inline void store2(float* p, F4 a) { std::memcpy(p, a.v, 2 * sizeof(float)); }
inline F4 set4(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F4 splat(float a) { return {{a, a, a, a}}; }
inline F4 zero4() { return {{0, 0, 0, 0}}; }
#define KV_F4_LANES(expr)                      \
  F4 r;                                        \
  for (int i = 0; i < 4; ++i) r.v[i] = (expr); \
  return r
inline F4 operator+(F4 a, F4 b) { KV_F4_LANES(a.v[i] + b.v[i]); }
inline F4 operator-(F4 a, F4 b) { KV_F4_LANES(a.v[i] - b.v[i]); }
inline F4 operator*(F4 a, F4 b) { KV_F4_LANES(a.v[i] * b.v[i]); }
inline F4 operator/(F4 a, F4 b) { KV_F4_LANES(a.v[i] / b.v[i]); }
inline F4 operator-(F4 a) { KV_F4_LANES(-a.v[i]); }
inline F4 sqrt4(F4 a) { KV_F4_LANES(std::sqrt(a.v[i])); }
inline F4 max4(F4 a, F4 b) { KV_F4_LANES(a.v[i] > b.v[i] ? a.v[i] : b.v[i]); }
inline F4 min4(F4 a, F4 b) { KV_F4_LANES(a.v[i] < b.v[i] ? a.v[i] : b.v[i]); }
inline F4 replaceEqual(F4 a, F4 c, F4 b) { KV_F4_LANES(a.v[i] == c.v[i] ? b.v[i] : a.v[i]); }
#undef KV_F4_LANES
inline F4 lowHigh(F4 a, F4 b) { return {{a.v[0], a.v[1], b.v[2], b.v[3]}}; }
inline F4 highLow(F4 a, F4 b) { return {{a.v[2], a.v[3], b.v[0], b.v[1]}}; }
inline F4 interleaveLow(F4 a, F4 b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline F4 interleaveHigh(F4 a, F4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
  F4 r[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) {
    a.v[i] = r[i].v[0];
    b.v[i] = r[i].v[1];
    c.v[i] = r[i].v[2];
    d.v[i] = r[i].v[3];
  }
}
inline bool allFinite(F4 a) {
  for (float f : a.v)
    if (!std::isfinite(f)) return false;
  return true;
}
inline F4 bitXor(F4 a, F4 b) {
  F4 r;
  for (int i = 0; i < 4; ++i) {
    uint32_t x, y;
    std::memcpy(&x, &a.v[i], 4);
    std::memcpy(&y, &b.v[i], 4);
    x ^= y;
    std::memcpy(&r.v[i], &x, 4);
  }
  return r;
}
inline float lane(F4 a, int i) { return a.v[i]; }

#endif

}  // namespace sim
