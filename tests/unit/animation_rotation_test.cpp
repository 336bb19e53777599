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

constexpr double PI = std::numbers::pi;
constexpr double H = 0.7071067811865476; // √½

using Quats = std::vector<std::vector<double>>;

// Three curves of (H, P, B) keys at the given times.
struct RotationCurves
{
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
  norvax::CurveList List() { return {&h, &p, &b}; }
  host::HostCurve h, p, b;
};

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
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), &op, c.flip, true, keyframes).IsOk()) << c.what;
    ExpectQuats(keyframes, {0, 1}, {c.quat, c.quat}, c.what);
  }
}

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
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), nullptr, false, true, keyframes).IsOk()) << c.what;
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
  ASSERT_TRUE(animation.CollectKeyframes(turns.List(), nullptr, false, true, keyframes).IsOk());
  EXPECT_EQ(keyframes.size(), 257u);
}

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
    animation._doc = &doc;
    return animation.Extract(data, &op, false, GLTFOptions{}, {Time(0.0), Time(1.0)});
  }

  host::HostDocument doc;
  GLTFBuffer data;
};

TEST_F(AnimationRotationExtract, StepsHoldTheirAngleWithoutKeysInBetween)
{
  norvax::GLTFRotationAnimation animation;
  ASSERT_TRUE(Extract(animation, Object({0, 1}, {0, 2 * PI}, CINTERPOLATION::STEP)).IsOk());
  EXPECT_EQ(animation._interpolation, "STEP");
  EXPECT_EQ(animation._input._count, 2);
  EXPECT_EQ(animation._output._count, 2);
}

TEST_F(AnimationRotationExtract, SplinesAreWrittenLinearWithTheirSplitKeys)
{
  norvax::GLTFRotationAnimation animation;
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
    vlm::Result<void> result = Extract(animation, Object({0, 1}, {0, c.heading}, CINTERPOLATION::LINEAR));
    ASSERT_FALSE(result.IsOk()) << c.what;
    EXPECT_NE(result.GetError().GetMessage().find("\"Spinner\""), std::string::npos)
        << c.what << ": " << result.GetError().GetMessage();
    EXPECT_FALSE(animation.IsInUse()) << c.what;
  }
}

TEST(AnimationRotation, SplittingStopsAtItsLimit)
{
  norvax::GLTFRotationAnimation animation;
  norvax::GLTFRotationAnimation::SplitList list;
  const norvax::Keyframe from{0.0, {0, 0, 0}}, to{1.0, {std::numeric_limits<double>::infinity(), 0, 0}};
  EXPECT_FALSE(animation.SplitKeyPair(from, to, list).IsOk());
  norvax::GLTFRotationAnimation::SplitList bad{{0.0, {0, 0}}, {1.0, {0, 0, 0}}};
  int64_t budget = 10;
  EXPECT_EQ(animation.SplitInterval(bad.begin(), std::prev(bad.end()), bad, budget).GetError().GetMessage(),
            "Illegal argument: Condition i0->second.GetCount() == 3 not fulfilled. ");
}

} // namespace

TEST(AnimationRotation, ACamerasChildTurnsBackWithoutTheFlip)
{
  host::HostObject camera(vlm::ObjectType::Camera);
  host::HostObject* child = camera.InsertChild(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
  RotationCurves curves({0, 1}, {{0, 0, 0}, {0, 0, 0}});
  norvax::GLTFRotationAnimation animation;
  for (const bool flip : {false, true})
  {
    std::vector<norvax::Keyframe> keyframes;
    ASSERT_TRUE(animation.CollectKeyframes(curves.List(), child, flip, true, keyframes).IsOk());
    // The inverse of the camera's half turn about Y, or nothing with the flip.
    const std::vector<double> expected = flip ? std::vector<double>{0, 0, 0, -1} : std::vector<double>{0, -1, 0, 0};
    ASSERT_EQ(keyframes.size(), 2u);
    for (size_t c = 0; c < 4; ++c)
      EXPECT_NEAR(std::abs(keyframes[0].second[c]), std::abs(expected[c]), 1e-12) << "flip " << flip << " " << c;
  }
}
