#include "utilities.h"

#include <charconv>
#include <cmath>
#include <numbers>

// ---------------------------------------------------------------------------------------------------------------
// Transform and rotation maths
// ---------------------------------------------------------------------------------------------------------------

namespace
{

using vlm::Matrix;
using vlm::Vector;

constexpr double PI = std::numbers::pi;

Vector Add(const Vector& a, const Vector& b)
{
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vector Scale(const Vector& v, double s)
{
  return {v.x * s, v.y * s, v.z * s};
}

Vector Cross(const Vector& a, const Vector& b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Length(const Vector& v)
{
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// v divided by its length; the zero vector when the length is zero.
Vector Normalized(const Vector& v)
{
  double length = Length(v);
  if (length == 0.0)
    return {0.0, 0.0, 0.0};
  return {v.x / length, v.y / length, v.z / length};
}

bool Equal(const Vector& a, const Vector& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The 3×3 part of m applied to v.
Vector Transform(const Matrix& m, const Vector& v)
{
  return Add(Add(Scale(m.xAxis, v.x), Scale(m.yAxis, v.y)), Scale(m.zAxis, v.z));
}

// acos with its argument clamped to [−1, 1], exact at the ends.
double ClampedAcos(double c)
{
  if (c >= 1.0)
    return 0.0;
  if (c <= -1.0)
    return PI;
  return std::acos(c);
}

// Hamilton product a·b.
Quaternion Product(const Quaternion& a, const Quaternion& b)
{
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// With the third axis vertical only H + B (or H − B) is defined: H is set to 0 and the whole turn goes to B.
Vector VerticalAxisHPB(const Vector& nX, const Vector& nZ)
{
  double b = ClampedAcos(nX.x);
  if (nZ.y > 0.0)
    return {0.0, PI / 2.0, nX.z < 0.0 ? 2.0 * PI - b : b};
  return {0.0, -PI / 2.0, nX.z > 0.0 ? 2.0 * PI - b : b};
}

double HeadingFromZAxis(const Vector& nZ, double a)
{
  double t = nZ.x / a;
  double h = 0.0;
  if (nZ.z > 0.0)
    h = t >= 1.0 ? -PI / 2.0 : (t <= -1.0 ? PI / 2.0 : -std::asin(t));
  else
    h = (t >= 1.0 ? PI / 2.0 : (t <= -1.0 ? -PI / 2.0 : std::asin(t))) + PI;
  return h < 0.0 ? h + 2.0 * PI : h;
}

} // namespace

Matrix Multiply(const Matrix& a, const Matrix& b)
{
  Matrix result;
  result.offset = Add(a.offset, Transform(a, b.offset));
  result.xAxis = Transform(a, b.xAxis);
  result.yAxis = Transform(a, b.yAxis);
  result.zAxis = Transform(a, b.zAxis);
  return result;
}

Matrix Inverse(const Matrix& m)
{
  const Vector& x = m.xAxis;
  const Vector& y = m.yAxis;
  const Vector& z = m.zAxis;
  double det = x.x * (y.y * z.z - y.z * z.y) + y.x * (x.z * z.y - x.y * z.z) + z.x * (x.y * y.z - x.z * y.y);
  if (det == 0.0)
    return Matrix{};
  double r = 1.0 / det;
  // The rows of the inverse are the cross products of the columns, divided by the determinant.
  Vector row0 = Scale(Cross(y, z), r);
  Vector row1 = Scale(Cross(z, x), r);
  Vector row2 = Scale(Cross(x, y), r);
  Matrix result;
  result.xAxis = {row0.x, row1.x, row2.x};
  result.yAxis = {row0.y, row1.y, row2.y};
  result.zAxis = {row0.z, row1.z, row2.z};
  result.offset = Scale(Transform(result, m.offset), -1.0);
  return result;
}

Matrix TranslationMatrix(const Vector& t)
{
  Matrix result;
  result.offset = t;
  return result;
}

bool IsIdentityMatrix(const Matrix& m)
{
  const Matrix identity;
  return Equal(m.xAxis, identity.xAxis) && Equal(m.yAxis, identity.yAxis) && Equal(m.zAxis, identity.zAxis) &&
         Equal(m.offset, identity.offset);
}

Matrix MakeZMirrorMatrix()
{
  Matrix result;
  result.zAxis = {0.0, 0.0, -1.0};
  return result;
}

Matrix ScaleMatrixOffset(const Matrix& m, double factor)
{
  Matrix result = m;
  result.offset = Scale(m.offset, factor);
  return result;
}

// S·m·S maps mirrored points the way m maps the originals, whatever m's axes are. Mirroring only the offset and the
// rotation read from m would leave a shear (a joint under a non-uniform scale) unmirrored and move skinned points.
Matrix MirrorMatrixZ(const Matrix& m)
{
  const Matrix mirror = MakeZMirrorMatrix();
  return Multiply(mirror, Multiply(m, mirror));
}

Matrix RotationAboutY(double angle)
{
  double c = std::cos(angle);
  double s = std::sin(angle);
  Matrix result;
  result.xAxis = {c, 0.0, s};
  result.zAxis = {-s, 0.0, c};
  return result;
}

Matrix HPBToMatrix(const Vector& hpb, int32_t /*order: always HPB*/)
{
  if (hpb.x == 0.0 && hpb.y == 0.0 && hpb.z == 0.0)
    return Matrix{};
  double cH = std::cos(hpb.x), sH = std::sin(hpb.x);
  double cP = std::cos(hpb.y), sP = std::sin(hpb.y);
  double cB = std::cos(hpb.z), sB = std::sin(hpb.z);
  Matrix result;
  result.xAxis = {cB * cH - sB * sP * sH, -sB * cP, cB * sH + sB * sP * cH};
  result.yAxis = {cB * sP * sH + sB * cH, cB * cP, sB * sH - cB * sP * cH};
  result.zAxis = {-cP * sH, sP, cP * cH};
  return result;
}

Vector MatrixToHPB(const Matrix& m, int32_t /*order: always HPB*/)
{
  Vector nX = Normalized(m.xAxis);
  Vector nZ = Normalized(m.zAxis);
  double a = std::sqrt(nZ.x * nZ.x + nZ.z * nZ.z);
  if (a < 1e-5)
    return VerticalAxisHPB(nX, nZ);
  double h = HeadingFromZAxis(nZ, a);
  double p = std::atan(nZ.y / a);
  double b = ClampedAcos(std::cos(h) * nX.x + std::sin(h) * nX.z);
  if (nX.y > 0.0)
    b = 2.0 * PI - b;
  return {h, p, b};
}

Quaternion QuaternionFromAxisAngle(const Vector& axis, double angle)
{
  Vector u = Normalized(axis);
  double half = angle * 0.5;
  double s = std::sin(half);
  return {std::cos(half), u.x * s, u.y * s, u.z * s};
}

Quaternion QuaternionFromHPB(const Vector& hpb)
{
  Quaternion qH = QuaternionFromAxisAngle({0.0, 1.0, 0.0}, hpb.x);
  Quaternion qP = QuaternionFromAxisAngle({1.0, 0.0, 0.0}, hpb.y);
  Quaternion qB = QuaternionFromAxisAngle({0.0, 0.0, 1.0}, hpb.z);
  return Product(qB, Product(qP, qH));
}

vlm::Result<Quaternion> HPBToQuaternion(Vector hpb, bool flip)
{
  if (flip)
  {
    hpb.x = -hpb.x;
    hpb.y = -hpb.y;
  }
  Quaternion q = QuaternionFromHPB(hpb);
  double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // The negated scalar part makes this the inverse turn of q, which is the turn of HPBToMatrix's axes.
  return Quaternion{-q.w / n, q.x / n, q.y / n, q.z / n};
}

std::array<double, 4> GLTFRotation(const Quaternion& q)
{
  return {q.x, q.y, q.z, q.w};
}

std::string NumberText(double value)
{
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}
