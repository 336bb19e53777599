// Rotation channels: quaternions of the HPB keys, the camera's half turn, splitting of large turns, steps and keys
// that can't be exported.
#include "gltfanimation.h"
#include "inprocess.h"
#include "scene.h"

#include <numbers>

namespace
{

using vlm::CINTERPOLATION;
using vlm::Time;

// The constant is used as a heading in radians, so the cases below work in multiples of half and
// whole turns.
constexpr double PI = std::numbers::pi;
constexpr double H = 0.7071067811865476; // √½

using Quats = std::vector<std::vector<double>>;

// The range of the keys in these tests.
const norvax::TimeRange FIRST_SECOND{Time(0.0), Time(1.0)};

// Three curves of (H, P, B) keys at the given times.
struct RotationCurves
{
  // Key i puts angles[i].x on h, .y on p and .z on b, all at times[i] and with the one
  // interpolation given. The angles are indexed by the size of times, so both vectors must be the
  // same length. FromSeconds rounds each time; the host tests show 1/30 s becoming 33/1000.
  RotationCurves(const std::vector<double>& times, const std::vector<vlm::Vector>& angles,
                 CINTERPOLATION interpolation = CINTERPOLATION::LINEAR)
  {
    for (size_t i = 0; i < times.size(); ++i)
    {
      h.AddKey(Time::FromSeconds(times[i]), angles[i].x, interpolation);
      p.AddKey(Time::FromSeconds(times[i]), angles[i].y, interpolation);
      b.AddKey(Time::FromSeconds(times[i]), angles[i].z, interpolation);
    }
  }
  // Pointers are in H, P, B order into this object's own curves, so the list is good only while
  // this RotationCurves lives.
  norvax::CurveList List() { return {&h, &p, &b}; }
  host::HostCurve h, p, b;
};

// The count is asserted first so that the indexing below stays in range. Each keyframe must hold
// exactly four numbers, and those are compared one by one, so a quaternion and its negation count
// as different.
void ExpectQuats(const std::vector<norvax::Keyframe>& keyframes, const std::vector<double>& times, const Quats& quats,
                 const std::string& what)
{
  ASSERT_EQ(keyframes.size(), quats.size()) << what;
  for (size_t i = 0; i < quats.size(); ++i)
  {
    EXPECT_NEAR(keyframes[i].first, times[i], 1e-15) << what << " keyframe " << i;
    ASSERT_EQ(keyframes[i].second.size(), 4u) << what;
    for (size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(keyframes[i].second[c], quats[i][c], 1e-15) << what << " keyframe " << i << " component " << c;
  }
}

// Both keys hold the same angles, so there is no turn to split and exactly two keyframes come
// back. The cases show that mirroring turns over the Y component of a heading but leaves a bank
// alone, and that a camera at rest gets a half turn about Y unless it is mirrored.
TEST(AnimationRotation, KeysBecomeTheQuaternionsOfTheirAngles)
{
  const struct
  {
    const char* what;
    vlm::Vector angles;
    bool camera, flip;
    std::vector<double> quat;
  } cases[] = {
      {"heading", {PI / 2, 0, 0}, false, false, {0, H, 0, -H}},
      {"heading mirrored", {PI / 2, 0, 0}, false, true, {0, -H, 0, -H}},
      {"bank", {0, 0, PI / 2}, false, false, {0, 0, H, -H}},
      {"bank mirrored", {0, 0, PI / 2}, false, true, {0, 0, H, -H}},
      {"pitch", {0, PI / 2, 0}, false, false, {H, 0, 0, -H}},
      {"rest", {0, 0, 0}, false, false, {0, 0, 0, -1}},
      {"camera at rest", {0, 0, 0}, true, false, {0, 1, 0, -6.123233995736766e-17}},
      {"camera at rest mirrored", {0, 0, 0}, true, true, {0, 0, 0, -1}},
  };
  for (const auto& c : cases)
  {
    RotationCurves curves({0, 1}, {c.angles, c.angles});
    const host::HostObject op(c.camera ? vlm::ObjectType::Camera : vlm::ObjectType::Null);
    norvax::GLTFRotationAnimation animation;
    std::vector<norvax::Keyframe> keyframes;
    // Passing the object is what lets its type select the camera case; the other tests pass
    // nullptr.
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), &op, c.flip, true, FIRST_SECOND, keyframes).IsOk()) << c.what;
    ExpectQuats(keyframes, {0, 1}, {c.quat, c.quat}, c.what);
  }
}

// The cases fit halving each turn until every piece is less than π: 3.0 stays whole, π splits once
// at 0.5, and 2π splits into quarters. An empty quats list means only the times are checked.
TEST(AnimationRotation, TurnsOfHalfATurnOrMoreAreSplitAtTheirMiddle)
{
  const struct
  {
    const char* what;
    double heading;
    std::vector<double> times;
    Quats quats;
  } cases[] = {
      {"3.0", 3.0, {0, 1}, {}},
      {"pi", PI, {0, 0.5, 1}, {}},
      {"2 pi",
       2 * PI,
       {0, 0.25, 0.5, 0.75, 1},
       {{0, 0, 0, -1},
        {0, H, 0, -H},
        {0, 1, 0, -6.123233995736766e-17},
        {0, H, 0, H},
        {0, 1.2246467991473532e-16, 0, 1}}},
  };
  for (const auto& c : cases)
  {
    RotationCurves curves({0, 1}, {{0, 0, 0}, {c.heading, 0, 0}});
    norvax::GLTFRotationAnimation animation;
    std::vector<norvax::Keyframe> keyframes;
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), nullptr, false, true, FIRST_SECOND, keyframes).IsOk())
        << c.what;
    ASSERT_EQ(keyframes.size(), c.times.size()) << c.what;
    for (size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(keyframes[i].first, c.times[i]) << c.what;
    if (!c.quats.empty())
      ExpectQuats(keyframes, c.times, c.quats, c.what);
  }
  // A hundred turns: 255 keyframes in between.
  RotationCurves turns({0, 1}, {{0, 0, 0}, {200 * PI, 0, 0}});
  norvax::GLTFRotationAnimation animation;
  std::vector<norvax::Keyframe> keyframes;
  ASSERT_TRUE(animation.CollectKeyframes(turns.List(), nullptr, false, true, FIRST_SECOND, keyframes).IsOk());
  // Under the same halving, 200π needs 256 pieces, each 0.78π, since 128 pieces would each be
  // 1.56π. The 256 pieces give 255 inner keyframes plus the two keys.
  EXPECT_EQ(keyframes.size(), 257u);
}

// Keyframes outside the range are not written, so the turns between them are not split: a huge turn before the range
// costs nothing, a full turn within it gets its three keyframes.
TEST(AnimationRotation, OnlyTurnsWithinTheRangeAreSplit)
{
  // All four keys come back, including the two before the range. Only the 2π turn from 0 to 1 adds
  // its three splits; the 1e5 turns on either side of −1 add none.
  RotationCurves curves({-2, -1, 0, 1}, {{0, 0, 0}, {1e5, 0, 0}, {0, 0, 0}, {2 * PI, 0, 0}});
  norvax::GLTFRotationAnimation animation;
  std::vector<norvax::Keyframe> keyframes;
  ASSERT_TRUE(animation.CollectKeyframes(curves.List(), nullptr, false, true, FIRST_SECOND, keyframes).IsOk());
  EXPECT_EQ(keyframes.size(), 4u + 3u);
}

// Each call to Object inserts a new Null named Spinner into doc, so one test builds several
// objects. Only the Rotation X track is keyed, and that is the track Extract reads as heading.
// Extract always uses [0, 1], no flip and default options.
class AnimationRotationExtract : public vlmtest::InProcessHost
{
protected:
  host::HostObject& Object(std::vector<double> times, std::vector<double> headings, CINTERPOLATION interpolation)
  {
    host::HostObject* op = doc.InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
    op->SetName("Spinner");
    host::HostCurve& h =
        op->AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::X))->EditCurve();
    for (size_t i = 0; i < times.size(); ++i)
      h.AddKey(Time::FromSeconds(times[i]), headings[i], interpolation);
    return *op;
  }

  vlm::Result<void> Extract(norvax::GLTFRotationAnimation& animation, host::HostObject& op)
  {
    // Points the animation at this fixture's document before every extraction.
    animation._doc = &doc;
    return animation.Extract(data, &op, false, GLTFOptions{}, {Time(0.0), Time(1.0)});
  }

  host::HostDocument doc;
  GLTFBuffer data;
};

TEST_F(AnimationRotationExtract, StepsHoldTheirAngleWithoutKeysInBetween)
{
  norvax::GLTFRotationAnimation animation;
  // A 2π turn made of steps is not split: the angle is held, so only the two keys are written.
  ASSERT_TRUE(Extract(animation, Object({0, 1}, {0, 2 * PI}, CINTERPOLATION::STEP)).IsOk());
  EXPECT_EQ(animation._interpolation, "STEP");
  EXPECT_EQ(animation._input._count, 2);
  EXPECT_EQ(animation._output._count, 2);
}

TEST_F(AnimationRotationExtract, SplinesAreWrittenLinearWithTheirSplitKeys)
{
  norvax::GLTFRotationAnimation animation;
  // π is split once, and the spline is written as LINEAR: 3 times of 4 bytes plus 3 quaternions of
  // 16 bytes, 60 bytes in all.
  ASSERT_TRUE(Extract(animation, Object({0, 1}, {0, PI}, CINTERPOLATION::SPLINE)).IsOk());
  EXPECT_EQ(animation._interpolation, "LINEAR");
  EXPECT_EQ(animation._input._count, 3);
  EXPECT_EQ(animation._output._count, 3);
  EXPECT_EQ(data._byteLength, 3 * 4 + 3 * 16);
}

TEST_F(AnimationRotationExtract, KeysThatCanNotBeExportedNameTheObject)
{
  const struct
  {
    const char* what;
    double heading;
  } cases[] = {
      {"infinite", std::numeric_limits<double>::infinity()},
      {"not a number", std::nan("")},
      {"a billion radians", 1e9},
  };
  for (const auto& c : cases)
  {
    norvax::GLTFRotationAnimation animation;
    // Infinity, NaN and a billion radians must all fail. The error quotes the object's name, and
    // the animation is left unused.
    vlm::Result<void> result = Extract(animation, Object({0, 1}, {0, c.heading}, CINTERPOLATION::LINEAR));
    ASSERT_FALSE(result.IsOk()) << c.what;
    EXPECT_NE(result.GetError().GetMessage().find("\"Spinner\""), std::string::npos)
        << c.what << ": " << result.GetError().GetMessage();
    EXPECT_FALSE(animation.IsInUse()) << c.what;
  }
}

// Splitting inserts keyframes only between keys within the range, and at most 2^20 in one export, all counted before
// any is inserted: a rotation whose turns would pass what the export has left fails naming its object and writes
// nothing.
TEST_F(AnimationRotationExtract, InsertedKeyframesAreCountedOverTheExportWithinTheRange)
{
  // 2^20 is 1,048,576 keyframes for a whole export.
  constexpr int64_t CAP = int64_t{1} << 20;
  const struct
  {
    const char* what;
    std::vector<double> times, headings;
    int64_t before;
    bool ok;
    int64_t after;
    int64_t written;
  } cases[] = {
      {"a full turn inserts three", {0, 1}, {0, 2 * PI}, 0, true, 3, 5},
      {"three left for three", {0, 1}, {0, 2 * PI}, CAP - 3, true, CAP, 5},
      {"two left for three", {0, 1}, {0, 2 * PI}, CAP - 2, false, CAP - 2, 0},
      {"turns before the range are not split", {-2, -1, 0, 1}, {0, 1e5, 0, 0.5}, CAP, true, CAP, 2},
  };
  for (const auto& c : cases)
  {
    norvax::GLTFRotationAnimation animation;
    // The counter is shared through a pointer and starts at what earlier channels used. It rises
    // only on success: a full turn adds 3, so at CAP − 2 the export fails, leaves the count as it
    // was and writes 0. At CAP, turns before the range still pass because they need no splits.
    int64_t inserted = c.before;
    animation._insertedKeyframes = &inserted;
    const vlm::Result<void> result = Extract(animation, Object(c.times, c.headings, CINTERPOLATION::LINEAR));
    ASSERT_EQ(result.IsOk(), c.ok) << c.what;
    if (!c.ok)
    {
      EXPECT_NE(result.GetError().GetMessage().find("\"Spinner\""), std::string::npos)
          << result.GetError().GetMessage();
    }
    EXPECT_EQ(inserted, c.after) << c.what;
    EXPECT_EQ(animation._output._count, c.written) << c.what;
  }
}

// 1,300 keys alternating 0 and 100,000 radians would insert 32,767 keyframes between each two: the export fails at
// once instead of writing gigabytes.
TEST_F(AnimationRotationExtract, ASpinOfManyHugeTurnsFailsAtOnce)
{
  std::vector<double> times, headings;
  for (int32_t i = 0; i < 1300; ++i)
  {
    // With 1 ms steps the last key is at 1.299 s, inside the range of [0, 1.3] given below.
    times.push_back(i * 0.001);
    headings.push_back(i % 2 == 0 ? 0.0 : 100000.0);
  }
  norvax::GLTFRotationAnimation animation;
  animation._doc = &doc;
  // Extract is called directly because this range differs from the fixture's [0, 1].
  const vlm::Result<void> result = animation.Extract(data, &Object(times, headings, CINTERPOLATION::LINEAR), false,
                                                     GLTFOptions{}, {Time(0.0), Time(1.3)});
  ASSERT_FALSE(result.IsOk());
  EXPECT_NE(result.GetError().GetMessage().find("\"Spinner\""), std::string::npos) << result.GetError().GetMessage();
  EXPECT_FALSE(animation.IsInUse());
  // A byte length of zero shows the failure came before anything was written to the buffer.
  EXPECT_EQ(data._byteLength, 0);
}

TEST(AnimationRotation, SplittingStopsAtItsLimit)
{
  norvax::GLTFRotationAnimation animation;
  norvax::GLTFRotationAnimation::SplitList list;
  const norvax::Keyframe from{0.0, {0, 0, 0}}, to{1.0, {std::numeric_limits<double>::infinity(), 0, 0}};
  // An infinite heading has no finite split, so the pair is refused.
  EXPECT_FALSE(animation.SplitKeyPair(from, to, list).IsOk());
  // The first keyframe has two numbers, so SplitInterval's check that it has three fails with the
  // exact message below. The budget is only passed in.
  norvax::GLTFRotationAnimation::SplitList bad{{0.0, {0, 0}}, {1.0, {0, 0, 0}}};
  int64_t budget = 10;
  EXPECT_EQ(animation.SplitInterval(bad.begin(), std::prev(bad.end()), bad, budget).GetError().GetMessage(),
            "Illegal argument: Condition i0->second.GetCount() == 3 not fulfilled. ");
}

} // namespace

// This test lies outside the anonymous namespace but in the same translation unit, so it can still
// use RotationCurves and FIRST_SECOND.
TEST(AnimationRotation, ACamerasChildTurnsBackWithoutTheFlip)
{
  host::HostObject camera(vlm::ObjectType::Camera);
  host::HostObject* child = camera.InsertChild(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
  RotationCurves curves({0, 1}, {{0, 0, 0}, {0, 0, 0}});
  norvax::GLTFRotationAnimation animation;
  for (const bool flip : {false, true})
  {
    std::vector<norvax::Keyframe> keyframes;
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), child, flip, true, FIRST_SECOND, keyframes).IsOk());
    // The inverse of the camera's half turn about Y, or nothing with the flip.
    const std::vector<double> expected = flip ? std::vector<double>{0, 0, 0, -1} : std::vector<double>{0, -1, 0, 0};
    ASSERT_EQ(keyframes.size(), 2u);
    for (size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(std::abs(keyframes[0].second[c]), std::abs(expected[c]), 1e-12) << "flip " << flip << " " << c;
  }
}
