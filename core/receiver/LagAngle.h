// The phase angle of a lag product: the angle std::atan2(im, re) gives, within
// kLagAngleBound, at a fraction of its cost and without branches, so that many products'
// angles are taken side by side in vector registers.
#pragma once

#include <cstdint>

namespace corvilux {

// The angle's furthest from the true one (radians), for any finite im and re; at lag 1 a
// picture level is 1.8 mrad. Equal magnitudes, the axes and zeros of either sign give
// exactly what std::atan2 gives; the angle is never NaN or infinite for finite input.
inline constexpr double kLagAngleBound = 1e-11;

double lagAngle(double im, double re);

// angles[k] = lagAngle(im[k], re[k]) for k < n, bit for bit: the same operations in the
// same order in every lane. wideVectors: four lanes where the processor has AVX2 (else two).
void lagAngles(const double* im, const double* re, int32_t n, double* angles, bool wideVectors = true);

} // namespace corvilux
