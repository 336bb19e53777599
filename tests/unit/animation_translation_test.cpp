// Translation and scale channels: keyframes, tangents as the host evaluates them, the choice of interpolation, the
// range selection, the unit scale and the Z mirror.
#include "animation_keys.h"
#include "gltfanimation.h"
#include "inprocess.h"
#include "scene.h"

#include <cstring>

namespace
{

using vlm::CINTERPOLATION;
using vlm::Time;
using vlmtest::Floats;
using vlmtest::KeySpec;
using vlmtest::Written;

// Object inserts a fresh Null named Mover into doc on each call. Keys adds one component's track
// and fills it through vlmtest::AddKeys. Extract passes the fixture's current flip and options, so
// a test that changes them before calling Extract changes the export.
class AnimationTranslationTest : public vlmtest::InProcessHost
{
protected:
  host::HostObject& Object()
  {
    host::HostObject* op = doc.InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
    op->SetName("Mover");
    return *op;
  }

  static void Keys(host::HostObject& op, int32_t parameter, int32_t component, const std::vector<KeySpec>& keys)
  {
    vlmtest::AddKeys(op.AddTrack(host::ComponentId(parameter, component))->EditCurve(), keys);
  }

  Written Extract(norvax::GLTFAnimation& animation, host::HostObject& op, double start = 0.0, double end = 1.0)
  {
    return vlmtest::ExtractWritten(animation, doc, op, flip, options, start, end);
  }

  host::HostDocument doc;
  GLTFOptions options;
  bool flip = false;
};

TEST_F(AnimationTranslationTest, LinearKeysGiveLinearAndUnkeyedComponentsStayPut)
{
  host::HostObject& op = Object();
  // Y is not keyed, so its 5 comes from the object's position and is written in every keyframe,
  // with Z held at 0.
  op.SetRelPos({0, 5, 0});
  Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 0}, {1, 10}});
  norvax::GLTFTranslationAnimation animation;
  const Written w = Extract(animation, op);
  ASSERT_TRUE(w.inUse);
  EXPECT_EQ(w.interpolation, "LINEAR");
  EXPECT_EQ(w.input, (std::vector<float>{0, 1}));
  EXPECT_EQ(w.output, (std::vector<float>{0, 5, 0, 10, 5, 0}));
}

TEST_F(AnimationTranslationTest, InterpolationFollowsTheSegments)
{
  const struct
  {
    const char* what;
    std::vector<KeySpec> keys;
    const char* interpolation;
    // Per keyframe: in-tangent X, value X, out-tangent X (cubic), or the value X alone.
    std::vector<float> x;
  } cases[] = {
      {"all linear", {{0, 0}, {0.5, 2}, {1, 0}}, "LINEAR", {0, 2, 0}},
      {"all steps", {{0, 1, CINTERPOLATION::STEP}, {1, 3, CINTERPOLATION::STEP}}, "STEP", {1, 3}},
      // Two spline keys with flat ends ease in and out: cubic, not linear.
      {"flat splines",
       {{0, 0, CINTERPOLATION::SPLINE}, {1, 4, CINTERPOLATION::SPLINE}},
       "CUBICSPLINE",
       {0, 0, 0, 0, 4, 0}},
      // A linear segment beside a spline one carries its own slope, not zero.
      {"linear among splines",
       {{0, 0, CINTERPOLATION::SPLINE, 0, 0.5}, {0.5, 1, CINTERPOLATION::LINEAR, 2, 7}, {1, 3}},
       "CUBICSPLINE",
       {0, 0, 0.5f, 2, 1, 4, 4, 3, 0}},
      {"given tangents",
       {{0, 1, CINTERPOLATION::SPLINE, 9, -2}, {1, 0, CINTERPOLATION::SPLINE, 3, 8}},
       "CUBICSPLINE",
       {0, 1, -2, 3, 0, 0}},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Object();
    Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, c.keys);
    norvax::GLTFTranslationAnimation animation;
    const Written w = Extract(animation, op);
    ASSERT_TRUE(w.inUse) << c.what;
    EXPECT_EQ(w.interpolation, c.interpolation) << c.what;
    std::vector<float> x;
    // Output is x, y, z per vector. Taking every third float gives value X for linear or step, and
    // in-tangent X, value X, out-tangent X for cubic, where each keyframe spans nine floats.
    for (size_t i = 0; i < w.output.size(); i += 3)
      x.push_back(w.output[i]);
    // In "linear among splines" the 4s are the linear segment's slope, (3 − 1) / 0.5; it replaces
    // the given 7 as key 1's out-tangent and is also key 2's in-tangent. In "given tangents" the
    // first in-tangent (9) and the last out-tangent (8) lie outside the keys and come out as 0.
    EXPECT_EQ(x, c.x) << c.what;
  }
}

TEST_F(AnimationTranslationTest, UnitScaleAndMirrorApplyToValuesAndTangents)
{
  for (const bool mirrored : {false, true})
  {
    flip = mirrored;
    // The unit scale of 2 doubles the X values 1 and 2, and the X out-tangent 3 becomes 6. Z
    // values and tangents are multiplied by z, which is −2 when mirrored.
    options._scale = 2.0;
    host::HostObject& op = Object();
    Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 1, CINTERPOLATION::SPLINE, 0, 3}, {1, 2}});
    Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::Z,
         {{0, 0, CINTERPOLATION::SPLINE, 0, 5}, {1, 4, CINTERPOLATION::SPLINE, -1, 0}});
    norvax::GLTFTranslationAnimation animation;
    const Written w = Extract(animation, op);
    ASSERT_TRUE(w.inUse);
    EXPECT_EQ(w.interpolation, "CUBICSPLINE");
    const float z = mirrored ? -2.0f : 2.0f;
    // in-tangent, value, out-tangent per keyframe, each (x, y, z).
    EXPECT_EQ(w.output, (std::vector<float>{0, 0, 0, 2, 0, 0, 6, 0, 5 * z, //
                                            0, 0, -1 * z, 4, 0, 4 * z, 0, 0, 0}))
        << "flip " << mirrored;
  }
}

TEST_F(AnimationTranslationTest, ScaleIsNeverMultipliedNorMirrored)
{
  options._scale = 2.0;
  flip = true;
  host::HostObject& op = Object();
  // Only Z is keyed, from 1 to 2; X and Y hold 1. Neither the unit scale of 2 nor the flip touches
  // them.
  Keys(op, vlm::ObjectParameter::Scale, vlm::VectorComponent::Z, {{0, 1}, {1, 2}});
  norvax::GLTFScaleAnimation animation;
  const Written w = Extract(animation, op);
  ASSERT_TRUE(w.inUse);
  EXPECT_EQ(w.output, (std::vector<float>{1, 1, 1, 1, 1, 2}));
}

// Input times are counted from the range's start, so keys at 1 and 2 in [1, 2] are written at 0
// and 1.
TEST_F(AnimationTranslationTest, OnlyKeyframesInsideTheRangeAreWrittenFromItsStart)
{
  const struct
  {
    double start, end;
    std::vector<KeySpec> keys;
    std::vector<float> input, x;
  } cases[] = {
      {1, 2, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {0, 1}, {1, 2}},
      {2, 4, {{2, 5}, {3, 6}, {4, 7}}, {0, 1, 2}, {5, 6, 7}},
      // Keys only outside the range: the range ends hold the curve's values there.
      {1, 2, {{-1, 3}, {4, 8}}, {0, 1}, {5, 6}},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Object();
    Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, c.keys);
    norvax::GLTFTranslationAnimation animation;
    const Written w = Extract(animation, op, c.start, c.end);
    ASSERT_TRUE(w.inUse);
    EXPECT_EQ(w.input, c.input);
    std::vector<float> x;
    for (size_t i = 0; i < w.output.size(); i += 3)
      x.push_back(w.output[i]);
    EXPECT_EQ(x, c.x);
  }
}

// A number beyond Float32 fails before anything is written, naming the object, the channel and the key rather than a
// place in the file: a key's value, its tangent, or a value that the unit scale takes past the range.
TEST_F(AnimationTranslationTest, NumbersBeyondFloat32FailNamingTheObjectAndTheChannel)
{
  // Float32's largest finite value is about 3.4e38. So 1e39 is too large, and 1e37 becomes 1e39 at
  // a unit scale of 100. The message gives the key's time in seconds.
  const CINTERPOLATION SPLINE = CINTERPOLATION::SPLINE;
  const struct
  {
    const char* what;
    bool scale;
    std::vector<KeySpec> keys;
    double unitScale;
    const char* key;
  } cases[] = {
      {"a position", false, {{0, 0}, {1, 1e39}}, 1, "\"translation\" key at 1 s"},
      {"a position at the unit scale", false, {{0, 0}, {1, 1e37}}, 100, "\"translation\" key at 1 s"},
      {"an out-tangent", false, {{0, 0, SPLINE, 0, 1e39}, {1, 1, SPLINE, 0, 0}}, 1, "\"translation\" key at 0 s"},
      {"an in-tangent", false, {{0, 0, SPLINE, 0, 0}, {1, 1, SPLINE, -1e39, 0}}, 1, "\"translation\" key at 1 s"},
      {"a scale", true, {{0, 1}, {0.5, -1e39}, {1, 1}}, 1, "\"scale\" key at 0.5 s"},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Object();
    Keys(op, c.scale ? vlm::ObjectParameter::Scale : vlm::ObjectParameter::Position, vlm::VectorComponent::X, c.keys);
    options._scale = c.unitScale;
    std::unique_ptr<norvax::GLTFAnimation> animation;
    if (c.scale)
      animation = std::make_unique<norvax::GLTFScaleAnimation>();
    else
      animation = std::make_unique<norvax::GLTFTranslationAnimation>();
    // This builds the extraction by hand, rather than through the fixture's Extract, so that the
    // Result and the buffer can both be checked.
    animation->_doc = &doc;
    GLTFBuffer data;
    const vlm::Result<void> result = animation->Extract(data, &op, flip, options, {Time(0.0), Time(1.0)});
    ASSERT_FALSE(result.IsOk()) << c.what;
    const std::string message = result.GetError().GetMessage();
    EXPECT_NE(message.find("\"Mover\""), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.key), std::string::npos) << c.what << ": " << message;
    EXPECT_FALSE(animation->IsInUse()) << c.what;
    EXPECT_EQ(data._byteLength, 0) << c.what;
  }
}

TEST_F(AnimationTranslationTest, NoKeyedComponentWritesNothing)
{
  host::HostObject& op = Object();
  // A position set without any track is not an animation: neither channel is used.
  op.SetRelPos({1, 2, 3});
  norvax::GLTFTranslationAnimation translation;
  norvax::GLTFScaleAnimation scale;
  EXPECT_FALSE(Extract(translation, op).inUse);
  EXPECT_FALSE(Extract(scale, op).inUse);
}

TEST_F(AnimationTranslationTest, ARangeOfOneInstantWritesNothing)
{
  host::HostObject& op = Object();
  Keys(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 0}, {1, 1}});
  norvax::GLTFTranslationAnimation animation;
  // A range whose start equals its end has no length, so nothing is written even though keys
  // exist.
  EXPECT_FALSE(Extract(animation, op, 0.5, 0.5).inUse);
}

// Numbers held in place and those moved to the heap past four read back alike, also from copies.
TEST(AnimationKeyframes, ComponentsKeepEveryNumberAcrossTheMoveToTheHeap)
{
  // The counts 0 to 7 cross four, the point past which the numbers move to the heap. Push_back,
  // copy, range and fill construction are each checked at every count.
  for (size_t count = 0; count <= 7; ++count)
  {
    std::vector<double> expected;
    norvax::Components pushed;
    for (size_t i = 0; i < count; ++i)
    {
      expected.push_back(0.5 + static_cast<double>(i));
      pushed.push_back(expected.back());
    }
    const norvax::Components& pushedView = pushed;
    const norvax::Components copy = pushed;
    const norvax::Components ranged(expected.begin(), expected.end());
    for (const norvax::Components* components : {&pushedView, &copy, &ranged})
      EXPECT_EQ(std::vector<double>(components->begin(), components->end()), expected) << count;
    const norvax::Components filled(count, 2.0);
    EXPECT_EQ(std::vector<double>(filled.begin(), filled.end()), std::vector<double>(count, 2.0)) << count;
  }
}

TEST(AnimationKeyframes, InterpolationRule)
{
  const struct
  {
    bool cubic, allStep, bake;
    const char* expected;
  } cases[] = {
      {false, false, false, "LINEAR"}, {true, false, false, "CUBICSPLINE"}, {false, true, false, "STEP"},
      {false, true, true, "LINEAR"},   {true, false, true, "LINEAR"},
  };
  for (const auto& c : cases)
  {
    norvax::GLTFTranslationAnimation animation;
    // Baking forces LINEAR over both cubic and step. STEP needs every segment to be a step and no
    // baking.
    animation.SetInterpolation(c.cubic, c.allStep, c.bake);
    EXPECT_EQ(animation._interpolation, c.expected) << c.cubic << c.allStep << c.bake;
  }
}

TEST(AnimationKeyframes, PathsNameTheirParameterAndTheirPartOfAMatrix)
{
  // Because the axes lie along X, Y and Z, the scale expected is 2, 3, 0.5 and the translation is
  // the offset.
  vlm::Matrix m;
  m.offset = {4, 5, 6};
  m.xAxis = {2, 0, 0};
  m.yAxis = {0, 3, 0};
  m.zAxis = {0, 0, 0.5};
  norvax::GLTFTranslationAnimation translation;
  norvax::GLTFScaleAnimation scale;
  norvax::GLTFRotationAnimation rotation;
  EXPECT_EQ(translation.GetParameterId(), 903);
  EXPECT_EQ(rotation.GetParameterId(), 904);
  EXPECT_EQ(scale.GetParameterId(), 905);
  EXPECT_EQ(rotation._output._type, "VEC4");
  EXPECT_EQ(scale._output._type, "VEC3");
  const vlm::Vector s = scale.MatrixToVector(m);
  EXPECT_EQ(std::vector<double>({s.x, s.y, s.z}), std::vector<double>({2, 3, 0.5}));
  const vlm::Vector t = translation.MatrixToVector(m);
  EXPECT_EQ(std::vector<double>({t.x, t.y, t.z}), std::vector<double>({4, 5, 6}));
  EXPECT_EQ(norvax::GetComponentId(norvax::Dim::Z), 1002);
}

TEST(AnimationKeyframes, TangentsNeedNonNullCurvesOfEqualKeyCounts)
{
  host::HostCurve a, b;
  a.AddKey(Time(0.0), 1.0);
  std::vector<norvax::KeyframeTangents> tangents;
  // The null check on the second curve fails before key counts are compared.
  EXPECT_EQ(norvax::CollectTangents({&a, nullptr}, tangents).GetError().GetMessage(),
            "Illegal argument: Condition curves[i] not fulfilled. ");
  // a has one key and b none, so the counts differ. Neither failure adds any tangents.
  EXPECT_EQ(norvax::CollectTangents({&a, &b}, tangents).GetError().GetMessage(),
            "Illegal argument: Condition curves[i]->GetKeyCount() == curves[i + 1]->GetKeyCount() not fulfilled. ");
  EXPECT_TRUE(tangents.empty());
}

} // namespace

// This test lies outside the anonymous namespace but in the same translation unit, so it can still
// use the fixture.
TEST_F(AnimationTranslationTest, ACamerasChildTurnsBackWithoutTheFlip)
{
  host::HostObject* camera = doc.InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Camera));
  host::HostObject* child = camera->InsertChild(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
  Keys(*child, vlm::ObjectParameter::Position, vlm::VectorComponent::X,
       {{0, 1, CINTERPOLATION::SPLINE, 0, 2}, {1, 3, CINTERPOLATION::SPLINE, 4, 0}});
  Keys(*child, vlm::ObjectParameter::Position, vlm::VectorComponent::Z, {{0, 5}, {1, 6}});
  for (const bool mirrored : {false, true})
  {
    flip = mirrored;
    norvax::GLTFTranslationAnimation animation;
    const Written w = Extract(animation, *child);
    ASSERT_TRUE(w.inUse);
    ASSERT_EQ(w.output.size(), 18u);
    // Without the flip x and z turn over (values and tangents); with it only z is mirrored.
    const float sx = mirrored ? 1.0f : -1.0f;
    // Z is linear from 5 to 6, so its tangents are the slope 1 turned over to −1. Z comes out
    // negated with or without the flip, and only X changes with sx.
    const std::vector<float> expected{0, 0, 0, 1 * sx, 0, -5, 2 * sx, 0, -1, 4 * sx, 0, -1, 3 * sx, 0, -6, 0, 0, 0};
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(w.output[i], expected[i], 1e-6) << "flip " << mirrored << " float " << i;
  }
}
