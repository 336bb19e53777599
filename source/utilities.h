// Helpers shared by the exporter's components.
#pragma once

#include "vlm/result.h"
#include "vlm/types.h"

#include <array>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------------------------------------------
// Transform and rotation maths
//
// Matrices use the host's layout (an offset and three axes, see vlm::Matrix). Euler angles are the host's rotation
// order "HPB": x = H about Y, y = P about X, z = B about Z, in radians; a positive angle turns against the right-hand
// rule.
// ---------------------------------------------------------------------------------------------------------------

// The host's rotation order "HPB", the only order the exporter reads and writes.
constexpr int32_t ROTATIONORDER_HPB = 6;

// A rotation quaternion, scalar part first.
struct Quaternion
{
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

// A·B: B applied first.
vlm::Matrix Multiply(const vlm::Matrix& a, const vlm::Matrix& b);
// The inverse of m, or the identity when m is singular.
vlm::Matrix Inverse(const vlm::Matrix& m);
vlm::Matrix TranslationMatrix(const vlm::Vector& t);
// True only when every component equals the identity's exactly.
bool IsIdentityMatrix(const vlm::Matrix& m);
// S, the mirror that negates z.
vlm::Matrix MakeZMirrorMatrix();
// m with its offset multiplied by factor.
vlm::Matrix ScaleMatrixOffset(const vlm::Matrix& m, double factor);
// m converted into the Z-mirrored frame: S·m·S.
vlm::Matrix MirrorMatrixZ(const vlm::Matrix& m);
vlm::Matrix RotationAboutY(double angle);
// The rotation matrix of the angles hpb; only the order ROTATIONORDER_HPB exists.
vlm::Matrix HPBToMatrix(const vlm::Vector& hpb, int32_t order);
// Angles with H in [0, 2π), P in [−π/2, π/2], B in [0, 2π] whose matrix is m's rotation with normalised axes.
vlm::Vector MatrixToHPB(const vlm::Matrix& m, int32_t order);
Quaternion QuaternionFromAxisAngle(const vlm::Vector& axis, double angle);
Quaternion QuaternionFromHPB(const vlm::Vector& hpb);
// The quaternion whose glTF rotation turns as HPBToMatrix(hpb) does, or as S·HPBToMatrix(hpb)·S with flip set.
vlm::Result<Quaternion> HPBToQuaternion(vlm::Vector hpb, bool flip);
// The four numbers of a glTF "rotation": x, y, z, w.
std::array<double, 4> GLTFRotation(const Quaternion& q);

// ---------------------------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------------------------

// The shortest text that reads back as value, for messages.
std::string NumberText(double value);
