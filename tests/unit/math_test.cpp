/*
 * Unit tests for the matrix and rotation helpers: the order in which Multiply composes, inversion
 * and its identity result for singular input, the exact identity check, conversion between
 * heading/pitch/bank angles and matrices, the glTF quaternion written for those angles, and
 * mirroring across z. Local helpers flatten a Matrix into twelve components (offset, then the x, y
 * and z axes) so that tests can compare two matrices by their largest absolute difference.
 * GLTFRotationMatrix rebuilds the rotation a glTF reader would see from a written quaternion, so
 * it can be checked against HPBToMatrix. Mirroring is checked against the sandwich S·M·S with the
 * z-mirror matrix S. The random angle test uses a fixed seed, so a failure repeats on every run.
 */
#include "utilities.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>

namespace
{

using vlm::Matrix;
using vlm::Vector;

constexpr double PI = std::numbers::pi;

// Flattens m in the fixed order offset, xAxis, yAxis, zAxis, each as x, y, z; At and MaxDifference
// rely on this same order.
std::array<double, 12> Components(const Matrix& m)
{
  return {m.offset.x, m.offset.y, m.offset.z, m.xAxis.x, m.xAxis.y, m.xAxis.z,
          m.yAxis.x,  m.yAxis.y,  m.yAxis.z,  m.zAxis.x, m.zAxis.y, m.zAxis.z};
}

// Component i of m in the order of Components.
double& At(Matrix& m, size_t i)
{
  // i / 3 picks the vector and i % 3 the coordinate, so i must lie in 0..11; for example, i = 7
  // gives yAxis.y.
  Vector* vectors[] = {&m.offset, &m.xAxis, &m.yAxis, &m.zAxis};
  Vector& v = *vectors[i / 3];
  return i % 3 == 0 ? v.x : (i % 3 == 1 ? v.y : v.z);
}

// Largest absolute difference over all twelve components; 0.0 means the two matrices agree
// component for component.
double MaxDifference(const Matrix& a, const Matrix& b)
{
  std::array<double, 12> ca = Components(a);
  std::array<double, 12> cb = Components(b);
  double result = 0.0;
  for (size_t i = 0; i < ca.size(); ++i)
    result = std::max(result, std::abs(ca[i] - cb[i]));
  return result;
}

// Arguments follow the Matrix layout: offset first, then the three axes as columns.
Matrix MakeMatrix(Vector offset, Vector x, Vector y, Vector z)
{
  return Matrix{offset, x, y, z};
}

// S·M·S: m seen in the Z-mirrored frame.
Matrix MirroredBySandwich(const Matrix& m)
{
  // S flips the sign of z and is its own inverse, so S·M·S is m expressed in the mirrored frame;
  // the rotation tests and the MirrorMatrixZ tests compare against it.
  Matrix s = MakeZMirrorMatrix();
  return Multiply(Multiply(s, m), s);
}

// The rotation of a glTF quaternion [x, y, z, w] by the glTF rule, as axes (columns).
Matrix GLTFRotationMatrix(const std::array<double, 4>& r)
{
  // Assumes a unit quaternion. The formula is quadratic in the components, so q and −q give the
  // same matrix; this is why a written identity of [0, 0, 0, −1] still reads as no rotation.
  const double x = r[0], y = r[1], z = r[2], w = r[3];
  Matrix m;
  // First column: where the rotation takes the x axis. For [0, 0, 0, ±1] this comes out as (1, 0,
  // 0).
  m.xAxis = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  m.yAxis = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  m.zAxis = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  return m;
}

std::array<double, 4> WrittenRotation(Vector hpb, bool flip)
{
  // With flip, the quaternion is that of the z-mirrored rotation, as the random angle test checks
  // against S·M·S.
  vlm::Result<Quaternion> q = HPBToQuaternion(hpb, flip);
  EXPECT_TRUE(q.IsOk());
  // Reorders the host quaternion into glTF's [x, y, z, w] array.
  return GLTFRotation(q.GetValue());
}

TEST(MathTest, MultiplyAppliesSecondMatrixFirst)
{
  // Multiply(a, b) applies b first. Mirroring first keeps the offset (1, 2, 3); moving first puts
  // the point at z = 3, and the mirror then sends it to −3.
  Matrix t = TranslationMatrix({1, 2, 3});
  Matrix s = MakeZMirrorMatrix();

  Matrix mirrorThenMove = Multiply(t, s);
  EXPECT_EQ(MaxDifference(mirrorThenMove, MakeMatrix({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1})), 0.0);
  Matrix moveThenMirror = Multiply(s, t);
  EXPECT_EQ(MaxDifference(moveThenMirror, MakeMatrix({1, 2, -3}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1})), 0.0);

  // Only the offset is scaled (×100 gives 100, 200, −300); the axes stay unit length.
  Matrix scaled = ScaleMatrixOffset(moveThenMirror, 100.0);
  EXPECT_EQ(MaxDifference(scaled, MakeMatrix({100, 200, -300}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1})), 0.0);
}

TEST(MathTest, InverseUndoesTheMatrix)
{
  // An arbitrary non-orthogonal matrix with an offset, so the translation part of the inverse is
  // exercised too.
  Matrix m = MakeMatrix({4, -5, 6}, {2, 0.5, 0}, {-1, 3, 0.25}, {0.5, 0, 1.5});
  Matrix inverse = Inverse(m);
  // A default Matrix is the identity, so the product on either side must come back to it within
  // rounding.
  EXPECT_LT(MaxDifference(Multiply(m, inverse), Matrix{}), 1e-14);
  EXPECT_LT(MaxDifference(Multiply(inverse, m), Matrix{}), 1e-14);
}

TEST(MathTest, InverseOfSingularMatrixIsIdentity)
{
  // The y axis is twice the x axis, so the determinant is zero. In that case Inverse gives the
  // identity and drops the offset as well.
  Matrix parallel = MakeMatrix({7, 8, 9}, {1, 2, 3}, {2, 4, 6}, {0, 0, 1});
  EXPECT_TRUE(IsIdentityMatrix(Inverse(parallel)));
  Matrix zero = MakeMatrix({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  EXPECT_TRUE(IsIdentityMatrix(Inverse(zero)));
}

TEST(MathTest, IsIdentityMatrixComparesEveryComponentExactly)
{
  EXPECT_TRUE(IsIdentityMatrix(Matrix{}));
  // Signed zeros compare equal to 0.0, so −0.0 entries still count as identity.
  EXPECT_TRUE(IsIdentityMatrix(MakeMatrix({-0.0, 0, -0.0}, {1, -0.0, 0}, {0, 1, 0}, {-0.0, 0, 1})));
  // Perturbs each of the twelve components on its own, so that a check skipping any one of them
  // would fail.
  for (size_t component = 0; component < 12; ++component)
  {
    Matrix nearby;
    double& value = At(nearby, component);
    // The nearest differing value: 1e-300 next to 0, one step next to 1.
    value = value == 0.0 ? 1e-300 : std::nextafter(value, 2.0);
    EXPECT_FALSE(IsIdentityMatrix(nearby)) << "component " << component;

    Matrix notANumber;
    // NaN compares unequal to everything, so any NaN component must make the check fail.
    At(notANumber, component) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(IsIdentityMatrix(notANumber)) << "component " << component;
  }
}

TEST(MathTest, HPBToMatrixOfZeroAnglesIsExactIdentity)
{
  // Covers the sign combinations of zero angles, since sin(−0.0) is −0.0.
  for (Vector hpb : {Vector{0, 0, 0}, Vector{-0.0, 0, 0}, Vector{-0.0, -0.0, -0.0}})
  {
    Matrix m = HPBToMatrix(hpb, ROTATIONORDER_HPB);
    EXPECT_TRUE(IsIdentityMatrix(m));
    // Sine and cosine of a zero angle would leave -0.0 entries; the identity has none.
    for (double value : Components(m))
      EXPECT_FALSE(std::signbit(value));
  }
}

// Each column shows the turn's direction. With heading π/2 the x axis goes to (0, 0, 1), where a
// right-handed turn about y would give (0, 0, −1). Pitch takes y to (0, 0, −1), and bank takes x
// to (0, −1, 0).
TEST(MathTest, PositiveAnglesTurnAgainstTheRightHandRule)
{
  struct Case
  {
    Vector hpb;
    Matrix expected;
  };
  const Case cases[] = {
      {{PI / 2, 0, 0}, MakeMatrix({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0})},
      {{0, PI / 2, 0}, MakeMatrix({0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0})},
      {{0, 0, PI / 2}, MakeMatrix({0, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1})},
  };
  for (const Case& c : cases)
    EXPECT_LT(MaxDifference(HPBToMatrix(c.hpb, ROTATIONORDER_HPB), c.expected), 1e-15);

  for (double angle : {0.3, -2.0, PI})
    EXPECT_EQ(MaxDifference(RotationAboutY(angle), HPBToMatrix({angle, 0, 0}, ROTATIONORDER_HPB)), 0.0);
  // The half turn keeps the computed sine of π.
  EXPECT_EQ(RotationAboutY(PI).xAxis.z, std::sin(PI));
  // No snapping to zero happens: the tiny nonzero sine survives into the matrix.
  EXPECT_NE(RotationAboutY(PI).xAxis.z, 0.0);
}

TEST(MathTest, MatrixToHPBOfSpecialMatrices)
{
  // The identity must give exactly zero angles, not values near 2π or signed zeros that differ.
  Vector identity = MatrixToHPB(Matrix{}, ROTATIONORDER_HPB);
  EXPECT_EQ(identity.x, 0.0);
  EXPECT_EQ(identity.y, 0.0);
  EXPECT_EQ(identity.z, 0.0);

  Matrix zero = MakeMatrix({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
  // A zero matrix has no rotation, yet the result is a fixed triple: heading 0, pitch −π/2 and
  // bank π/2.
  Vector fromZero = MatrixToHPB(zero, ROTATIONORDER_HPB);
  EXPECT_EQ(fromZero.x, 0.0);
  EXPECT_DOUBLE_EQ(fromZero.y, -PI / 2);
  EXPECT_DOUBLE_EQ(fromZero.z, PI / 2);
}

// At pitch ±π/2, heading and bank turn about the same axis, so only their combination can be
// recovered. MatrixToHPB reports heading 0 and moves the turn into bank. At +π/2 the bank is 0.3 +
// 0.4 = 0.7. At −π/2 it is 0.3 − 0.4 = −0.1, wrapped to 2π − 0.1.
TEST(MathTest, MatrixToHPBFoldsHeadingIntoBankOnVerticalAxis)
{
  struct Case
  {
    Vector hpb;
    Vector expected;
  };
  const Case cases[] = {
      {{0.4, PI / 2, 0.3}, {0, PI / 2, 0.7}},
      {{0.4, -PI / 2, 0.3}, {0, -PI / 2, 2 * PI - 0.1}},
  };
  for (const Case& c : cases)
  {
    Vector result = MatrixToHPB(HPBToMatrix(c.hpb, ROTATIONORDER_HPB), ROTATIONORDER_HPB);
    EXPECT_EQ(result.x, 0.0);
    EXPECT_DOUBLE_EQ(result.y, c.expected.y);
    EXPECT_NEAR(result.z, c.expected.z, 1e-12);
  }
}

TEST(MathTest, HPBToQuaternionGivesTheWrittenRotation)
{
  for (bool flip : {false, true})
  {
    std::array<double, 4> identity = WrittenRotation({0, 0, 0}, flip);
    // Both flip settings write the identity with w = −1; the sign convention makes w the negated
    // cosine of half the angle.
    EXPECT_EQ(identity, (std::array<double, 4>{0, 0, 0, -1})) << "flip " << flip;
  }
  std::array<double, 4> halfTurn = WrittenRotation({PI, 0, 0}, false);
  EXPECT_EQ(halfTurn[0], 0.0);
  EXPECT_DOUBLE_EQ(halfTurn[1], 1.0);
  EXPECT_EQ(halfTurn[2], 0.0);
  // A heading of π gives y = 1 and w = −cos(π/2) as computed in double, a tiny negative rather
  // than 0.
  EXPECT_DOUBLE_EQ(halfTurn[3], -6.123233995736766e-17);
}

// Over many angles: the written glTF rotation turns as the host matrix does (or as its mirror image with flip), and
// MatrixToHPB gives angles in range that rebuild the matrix.
TEST(MathTest, RotationsAgreeForRandomAngles)
{
  // Fixed seed, so any failing angle repeats. Angles in [−2π, 2π) go beyond the output ranges,
  // which exercises the wrapping.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> angle(-2 * PI, 2 * PI);
  std::uniform_real_distribution<double> scale(0.1, 10.0);
  for (int i = 0; i < 2000; ++i)
  {
    const Vector hpb{angle(random), angle(random), angle(random)};
    const Matrix rotation = HPBToMatrix(hpb, ROTATIONORDER_HPB);
    SCOPED_TRACE(::testing::Message() << "hpb " << hpb.x << ", " << hpb.y << ", " << hpb.z);

    EXPECT_LT(MaxDifference(GLTFRotationMatrix(WrittenRotation(hpb, false)), rotation), 1e-14);
    EXPECT_LT(MaxDifference(GLTFRotationMatrix(WrittenRotation(hpb, true)), MirroredBySandwich(rotation)), 1e-14);

    // Adds an offset and stretches the x and z axes (x by 2.5, z by a random factor). MatrixToHPB
    // must read the rotation alone, ignoring axis lengths and translation.
    Matrix scaled = rotation;
    scaled.offset = {1, -2, 3};
    scaled.xAxis = {rotation.xAxis.x * 2.5, rotation.xAxis.y * 2.5, rotation.xAxis.z * 2.5};
    const double s = scale(random);
    scaled.zAxis = {rotation.zAxis.x * s, rotation.zAxis.y * s, rotation.zAxis.z * s};
    const Vector back = MatrixToHPB(scaled, ROTATIONORDER_HPB);
    // Heading and bank come back in [0, 2π] and pitch in [−π/2, π/2], whatever the input angles
    // were.
    EXPECT_GE(back.x, 0.0);
    EXPECT_LE(back.x, 2 * PI);
    EXPECT_LE(std::abs(back.y), PI / 2);
    EXPECT_GE(back.z, 0.0);
    EXPECT_LE(back.z, 2 * PI);
    // acos and asin lose digits near B = 0 or π, near H = ±π/2 and as P nears ±π/2, where the vertical-axis
    // branch takes over (tested on its own).
    const double conditioning =
        std::min({std::abs(std::sin(hpb.z)), std::abs(std::cos(hpb.x)), std::abs(std::cos(hpb.y))});
    // Near-vertical pitches, with |cos P| ≤ 1e-4, are skipped. Elsewhere the tolerance grows as
    // conditioning shrinks, with a floor of 1e-12: conditioning 1e-4 allows 1e-11.
    if (std::abs(std::cos(hpb.y)) > 1e-4)
    {
      EXPECT_LT(MaxDifference(HPBToMatrix(back, ROTATIONORDER_HPB), rotation), std::max(1e-12, 1e-15 / conditioning));
    }
  }
}

TEST(MathTest, MirrorMatrixZOfTranslationMirrorsTheOffset)
{
  // For a pure translation, only the offset's z changes sign.
  Matrix mirrored = MirrorMatrixZ(TranslationMatrix({1, 2, 3}));
  EXPECT_EQ(MaxDifference(mirrored, TranslationMatrix({1, 2, -3})), 0.0);
}

TEST(MathTest, MirrorMatrixZIsTheSandwichAlsoForShearedAxes)
{
  // A rotation with a scale per axis, and a shear (a rotated joint under a non-uniform scale): both mirror to S·M·S.
  Matrix m = HPBToMatrix({0.7, -0.4, 2.1}, ROTATIONORDER_HPB);
  m.offset = {3, -1, 5};
  m.xAxis = {m.xAxis.x * 2, m.xAxis.y * 2, m.xAxis.z * 2};
  m.yAxis = {m.yAxis.x * 0.5, m.yAxis.y * 0.5, m.yAxis.z * 0.5};
  // Its z axis leans into y, so the axes are not perpendicular, unlike a pure rotation with scale.
  const Matrix sheared = MakeMatrix({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0.5, 1});
  // The mirrored matrix takes the mirror image of a point to the mirror image of where the matrix takes the point.
  const auto apply = [](const Matrix& a, const Vector& p)
  {
    // Maps point p by the matrix: offset plus the axes (columns) weighted by p's coordinates.
    return Vector{a.offset.x + a.xAxis.x * p.x + a.yAxis.x * p.y + a.zAxis.x * p.z,
                  a.offset.y + a.xAxis.y * p.x + a.yAxis.y * p.y + a.zAxis.y * p.z,
                  a.offset.z + a.xAxis.z * p.x + a.yAxis.z * p.y + a.zAxis.z * p.z};
  };
  for (const Matrix& matrix : {m, sheared})
    for (const Vector& p : {Vector{0, 0, 0}, Vector{1, -2, 3}, Vector{-0.5, 4, -7}})
    {
      // Feeding the mirrored point to the mirrored matrix must give the original image with z
      // negated.
      const Vector image = apply(MirrorMatrixZ(matrix), {p.x, p.y, -p.z});
      const Vector expected = apply(matrix, p);
      EXPECT_NEAR(image.x, expected.x, 1e-12);
      EXPECT_NEAR(image.y, expected.y, 1e-12);
      EXPECT_NEAR(image.z, -expected.z, 1e-12);
    }
}

} // namespace
