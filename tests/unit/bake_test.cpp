// Baking a property from the evaluated document frame by frame, and resampling at the bake's sub-steps.
#include "animation_keys.h"
#include "gltfanimation.h"
#include "inprocess.h"
#include "scene.h"

#include <cmath>
#include <numbers>

namespace
{

using host::HostDocument;
using host::HostObject;
using norvax::CurveList;
using norvax::TemporaryTracks;
using norvax::TimeRange;

class BakeTest : public vlmtest::InProcessHost
{
protected:
  BakeTest()
  {
    doc.SetFps(30);
    app.SetActiveDocument(&doc);
  }
  ~BakeTest() override { app.SetActiveDocument(nullptr); }

  // An object whose position x is keyed linearly from 0 at frame 0 to 30 at frame 30.
  HostObject& AddMover()
  {
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
    host::HostCurve& x =
        op->AddTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::X))->EditCurve();
    x.AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR);
    x.AddKey(vlm::Time(1.0), 30.0, vlm::CINTERPOLATION::LINEAR);
    return *op;
  }

  static GLTFOptions Baking(int32_t substeps)
  {
    GLTFOptions options;
    options._bakeAnimation = true;
    options._bakeSubsteps = substeps;
    return options;
  }

  static TimeRange Frames(int32_t first, int32_t last)
  {
    return {vlm::Time::FromPair(first, 30), vlm::Time::FromPair(last, 30)};
  }

  HostDocument doc;
};

struct KeySpecAtFrame
{
  int32_t frame;
  double value;
};

std::vector<double> KeyTimes(const vlm::Curve& curve)
{
  std::vector<double> times;
  for (int32_t i = 0; i < curve.GetKeyCount(); ++i)
    times.push_back(curve.GetKey(i)->GetTime().Get());
  return times;
}

TEST_F(BakeTest, FramesGiveKeysAndSubStepsFallOnWholeMilliseconds)
{
  HostObject& op = AddMover();
  for (int32_t substeps : {0, 1, 2})
  {
    norvax::GLTFTranslationAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    auto constant = animation.BakeCurves(&op, curves, tempTracks, Baking(substeps), Frames(0, 30));
    ASSERT_TRUE(constant.IsOk()) << constant.GetError().GetMessage();
    EXPECT_FALSE(constant.GetValue());
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(tempTracks.GetCount(), 3);
    const int32_t expected = 30 * (substeps + 1) + 1;
    for (const vlm::Curve* curve : curves)
      ASSERT_EQ(curve->GetKeyCount(), expected) << substeps;
    const vlm::Curve& x = *curves[0];
    for (int32_t i = 0; i < x.GetKeyCount(); ++i)
    {
      const vlm::Key& key = *x.GetKey(i);
      const vlm::Time t = key.GetTime();
      // Frame keys lie on frames, sub-step keys on whole milliseconds; all hold the evaluated position, the line
      // itself, since the host's curve through samples of a line is that line.
      const bool frameKey = std::abs(t.Get() * 30.0 - std::round(t.Get() * 30.0)) < 1e-9;
      EXPECT_TRUE(frameKey || std::fmod(t.Get() * 1000.0 + 1e-9, 1.0) < 1e-6) << t.Get();
      EXPECT_NEAR(key.GetValue(), t.Get() * 30.0, 1e-9) << t.Get();
      EXPECT_EQ(curves[1]->GetKey(i)->GetTime(), t);
    }
    if (substeps == 1)
    {
      EXPECT_EQ(x.GetKey(1)->GetTime(), vlm::Time(17.0, 1000.0));
    }
  }
}

TEST_F(BakeTest, ConstantPropertiesAndLastFrameChanges)
{
  HostObject& still = *doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  still.SetRelPos({1.0, 2.0, 3.0});
  HostObject& late = *doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  host::HostCurve& y =
      late.AddTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::Y))->EditCurve();
  y.AddKey(vlm::Time::FromPair(29, 30), 0.0, vlm::CINTERPOLATION::STEP);
  y.AddKey(vlm::Time::FromPair(30, 30), 5.0, vlm::CINTERPOLATION::STEP);
  doc.SetTime(vlm::Time::FromPair(7, 30));
  // A constant property keeps only its first sample (over the temporary keys at 0 when it is at frame 0), however many
  // frames it passes; a change keys every frame. A range that starts after it ends bakes no frame: only the temporary
  // keys at 0 remain.
  const struct
  {
    HostObject* op;
    TimeRange range;
    bool constant;
    int32_t keys;
  } cases[] = {{&still, Frames(0, 30), true, 1},
               {&still, Frames(-100000, 100000), true, 2},
               {&late, Frames(0, 30), false, 61},
               {&late, Frames(5, 2), true, 1}};
  for (const auto& c : cases)
  {
    norvax::GLTFTranslationAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    auto constant = animation.BakeCurves(c.op, curves, tempTracks, Baking(1), c.range);
    ASSERT_TRUE(constant.IsOk()) << constant.GetError().GetMessage();
    EXPECT_EQ(constant.GetValue(), c.constant);
    // A constant property is neither aligned nor resampled.
    EXPECT_EQ(curves[0]->GetKeyCount(), c.keys);
    EXPECT_EQ(doc.GetTime(), vlm::Time::FromPair(7, 30));
    // The frames held while the property seemed constant are keyed with their own value once it changes.
    for (int32_t i = 0; !c.constant && i < curves[1]->GetKeyCount(); ++i)
    {
      const vlm::Key& key = *curves[1]->GetKey(i);
      const int32_t frame = key.GetTime().GetFrame(30);
      if (key.GetTime() == vlm::Time::FromPair(frame, 30))
      {
        EXPECT_EQ(key.GetValue(), frame == 30 ? 5.0 : 0.0) << frame;
      }
    }
    // Through Extract: no channel for a constant property.
    norvax::GLTFTranslationAnimation extracted;
    extracted._doc = &doc;
    GLTFBuffer data;
    ASSERT_TRUE(extracted.Extract(data, c.op, false, Baking(1), c.range).IsOk());
    EXPECT_EQ(extracted.IsInUse(), !c.constant);
    EXPECT_EQ(data._byteLength, c.constant ? 0 : 61 * (4 + 12));
  }
}

TEST_F(BakeTest, RangeAfterZeroKeepsTheTemporaryKeysAndTheDocumentComesBack)
{
  HostObject& op = AddMover();
  for (int32_t substeps : {0, 1})
  {
    doc.SetTime(vlm::Time(5.0, 12.0));
    norvax::GLTFTranslationAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    ASSERT_TRUE(animation.BakeCurves(&op, curves, tempTracks, Baking(substeps), Frames(10, 20)).IsOk());
    const std::vector<double> times = KeyTimes(*curves[0]);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0.0);
    // Resampling adds keys only within the range: the temporary key at 0 stays alone before frame 10, then 11 frames
    // and, for one sub-step, 10 sub-steps.
    EXPECT_EQ(times.size(), substeps == 0 ? 12u : 22u);
    EXPECT_EQ(times[1], 10.0 / 30.0);
    // Within the range the keys follow the motion, the first frame interval too: the temporary key before the range
    // joins the first frame key by a straight line, which does not shape the curve through the frames.
    for (int32_t i = 0; i < curves[0]->GetKeyCount(); ++i)
    {
      const double t = curves[0]->GetKey(i)->GetTime().Get();
      if (t >= 10.0 / 30.0)
      {
        EXPECT_NEAR(curves[0]->GetKey(i)->GetValue(), 30.0 * t, 1e-9) << t;
      }
    }
    // Frame 12.5 comes back as frame 12.
    EXPECT_EQ(doc.GetTime(), vlm::Time::FromPair(12, 30));
    EXPECT_DOUBLE_EQ(op.GetPosition().x, 12.0);
  }
}

TEST_F(BakeTest, FrameRatesThatDontDivideFailWithTheEpsilonCondition)
{
  HostObject& op = AddMover();
  const struct
  {
    int32_t active, exported;
    bool ok;
  } cases[] = {{30, 25, false}, {25, 30, true}, {30, 30, true}};
  for (const auto& c : cases)
  {
    HostDocument active;
    active.SetFps(c.active);
    app.SetActiveDocument(&active);
    doc.SetFps(c.exported);
    norvax::GLTFTranslationAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    const TimeRange range{vlm::Time::FromPair(0, c.exported), vlm::Time::FromPair(c.exported, c.exported)};
    auto baked = animation.BakeCurves(&op, curves, tempTracks, Baking(0), range);
    EXPECT_EQ(baked.IsOk(), c.ok) << c.active << " " << c.exported;
    if (!c.ok)
      EXPECT_EQ(baked.GetError().GetMessage(),
                "Illegal state: Condition (stepsFloat - steps) < EPSILON not fulfilled. ");
    else
      EXPECT_EQ(curves[0]->GetKeyCount(), c.exported + 1);
  }
  app.SetActiveDocument(nullptr);
  norvax::GLTFTranslationAnimation animation;
  animation._doc = &doc;
  CurveList curves;
  TemporaryTracks tempTracks;
  auto baked = animation.BakeCurves(&op, curves, tempTracks, Baking(0), Frames(0, 5));
  ASSERT_FALSE(baked.IsOk());
  EXPECT_EQ(baked.GetError().GetMessage(), "Illegal state: Condition doc not fulfilled. ");
  animation._doc = nullptr;
  CurveList more;
  TemporaryTracks moreTracks;
  EXPECT_EQ(animation.BakeCurves(&op, more, moreTracks, Baking(0), Frames(0, 5)).GetError().GetMessage(),
            "Illegal state: Condition _doc not fulfilled. ");
  EXPECT_EQ(animation.BakeCurves(nullptr, more, moreTracks, Baking(0), Frames(0, 5)).GetError().GetMessage(),
            "Illegal argument: Condition op not fulfilled. ");
}

TEST_F(BakeTest, BakedAnglesContinueFromTheSampleBefore)
{
  constexpr double pi = std::numbers::pi;
  // A heading of two and a half turns; a pitch over the pole, where the decomposition gives the other triple
  // (H + pi, pi - P, B + pi); a bank backwards across zero. Each angle moves linearly over 30 frames.
  const struct
  {
    int32_t component;
    double from, to;
  } cases[] = {{vlm::VectorComponent::X, 0.0, 5.0 * pi},
               {vlm::VectorComponent::Y, 0.1, 0.1 + pi},
               {vlm::VectorComponent::Z, 0.5, -1.5 * pi}};
  for (const auto& c : cases)
  {
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
    host::HostCurve& angle = op->AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, c.component))->EditCurve();
    angle.AddKey(vlm::Time(0.0), c.from, vlm::CINTERPOLATION::LINEAR);
    angle.AddKey(vlm::Time(1.0), c.to, vlm::CINTERPOLATION::LINEAR);
    norvax::GLTFRotationAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    ASSERT_TRUE(animation.BakeCurves(op, curves, tempTracks, Baking(0), Frames(0, 30)).IsOk());
    ASSERT_EQ(curves[0]->GetKeyCount(), 31);
    const size_t moving = static_cast<size_t>(c.component - vlm::VectorComponent::X);
    // The first sample as the decomposition gives it; each later one a small step on from it.
    const double start = curves[moving]->GetKey(0)->GetValue();
    EXPECT_NEAR(std::remainder(start - c.from, 2.0 * pi), 0.0, 1e-9);
    for (int32_t i = 1; i < 31; ++i)
      for (size_t dim = 0; dim < 3; ++dim)
      {
        const double value = curves[dim]->GetKey(i)->GetValue();
        const double expected = dim == moving ? start + (c.to - c.from) * i / 30.0 : 0.0;
        EXPECT_NEAR(value, expected, 1e-9) << "component " << c.component << " frame " << i << " angle " << dim;
      }
  }
}

// Properties gathered from keys are resampled too when baking: their key intervals must be whole sub-steps, tested
// one-sidedly, and keys that all step give steps.
TEST_F(BakeTest, CurvePathPropertiesAreResampledAtTheSubSteps)
{
  const struct
  {
    vlm::Time second; // the second key; the first is at 0
    bool ok;
    int32_t keys; // the index of the second key after resampling
  } cases[] = {
      {vlm::Time::FromPair(3, 30), true, 9}, // three frames of three sub-steps (one sub-step is 1/90 s)
      {vlm::Time(76.0, 900.0), true, 8},     // 7.6 sub-steps pass as 8
      {vlm::Time(24.0, 300.0), false, 0},    // 7.2 sub-steps fail
  };
  for (const auto& c : cases)
  {
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
    host::HostCurve& y =
        op->AddTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::Y))->EditCurve();
    y.AddKey(vlm::Time(0.0), 1.0, vlm::CINTERPOLATION::STEP);
    y.AddKey(c.second, 2.0, vlm::CINTERPOLATION::STEP);
    norvax::GLTFScaleAnimation animation;
    animation._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = true;
    const TimeRange range{vlm::Time(0.0), c.second};
    auto allStep = animation.ReadCurves(op, Baking(2), curves, tempTracks, nothingKeyed, range);
    ASSERT_EQ(allStep.IsOk(), c.ok) << c.second.Get();
    if (!c.ok)
    {
      EXPECT_EQ(allStep.GetError().GetMessage(),
                "Illegal state: Condition (stepsFloat - steps) < EPSILON not fulfilled. ");
      continue;
    }
    EXPECT_TRUE(allStep.GetValue());
    for (const vlm::Curve* curve : curves)
    {
      ASSERT_EQ(curve->GetKeyCount(), c.keys + 1);
      for (int32_t i = 0; i < curve->GetKeyCount(); ++i)
        EXPECT_EQ(curve->GetKey(i)->GetInterpolation(), vlm::CINTERPOLATION::STEP);
    }
    // The steps hold the first key's value up to the second key.
    EXPECT_EQ(curves[1]->GetKey(c.keys - 1)->GetValue(), 1.0);
    EXPECT_EQ(curves[1]->GetKey(c.keys)->GetValue(), 2.0);
  }
}

// Ranges that start and end on half frames bake: the intervals next to the range ends are halves of sub-steps, which
// pass rounded up (0.5 as 1), also where the division lands a few ulps below the half (10.5 to 11 frames gives
// 0.4999999999999999 sub-steps, 10.5 to 42 frames 31.499999999999996).
TEST_F(BakeTest, RangesOnHalfFramesBake)
{
  const TimeRange range{vlm::Time::FromPair(21, 60), vlm::Time::FromPair(119, 60)}; // frames 10.5 and 59.5
  const std::vector<KeySpecAtFrame> scaleKeys = {{0, 1.0}, {42, 2.0}, {46, 0.5}, {60, 3.0}};
  for (int32_t substeps : {0, 1, 3})
  {
    const double perFrame = substeps + 1;
    HostObject& op = AddMover();
    host::HostCurve& scale =
        op.AddTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::X))->EditCurve();
    host::HostCurve original;
    for (const KeySpecAtFrame& k : scaleKeys)
    {
      scale.AddKey(vlm::Time::FromPair(k.frame, 30), k.value, vlm::CINTERPOLATION::SPLINE);
      original.AddKey(vlm::Time::FromPair(k.frame, 30), k.value, vlm::CINTERPOLATION::SPLINE);
    }

    // The baked position: keys at the range ends and at every sub-step of the frames between.
    norvax::GLTFTranslationAnimation position;
    position._doc = &doc;
    CurveList baked;
    TemporaryTracks bakedTracks;
    auto constant = position.BakeCurves(&op, baked, bakedTracks, Baking(substeps), range);
    ASSERT_TRUE(constant.IsOk()) << substeps << ": " << constant.GetError().GetMessage();
    std::vector<double> expected{10.5};
    for (double m = std::ceil(10.5 * perFrame); m <= 59.5 * perFrame; ++m)
      if (m / perFrame > 10.5 && m / perFrame < 59.5)
        expected.push_back(m / perFrame);
    expected.push_back(59.5);
    std::vector<double> within;
    for (double t : KeyTimes(*baked[0]))
      if (!(vlm::Time::FromSeconds(t) < range.start) && !(range.end < vlm::Time::FromSeconds(t)))
        within.push_back(t * 30.0);
    ASSERT_EQ(within.size(), expected.size()) << substeps;
    for (size_t i = 0; i < within.size(); ++i)
      EXPECT_NEAR(within[i], expected[i], 0.03) << substeps << " key " << i; // sub-steps on whole milliseconds

    // The scale read from keys: resampled within the range, at most a sub-step apart, on the keys' own curve; the keys
    // outside stay alone.
    norvax::GLTFScaleAnimation size;
    size._doc = &doc;
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = true;
    auto allStep = size.ReadCurves(&op, Baking(substeps), curves, tempTracks, nothingKeyed, range);
    ASSERT_TRUE(allStep.IsOk()) << substeps << ": " << allStep.GetError().GetMessage();
    const std::vector<double> times = KeyTimes(*curves[0]);
    ASSERT_GE(times.size(), 4u);
    EXPECT_EQ(times[0], 0.0);
    EXPECT_EQ(times[1], range.start.Get());
    EXPECT_EQ(times[times.size() - 2], range.end.Get());
    EXPECT_EQ(times.back(), 2.0);
    for (size_t i = 1; i + 2 < times.size(); ++i)
    {
      EXPECT_LE(times[i + 1] - times[i], 1.0 / (30.0 * perFrame) + 0.001) << substeps << " key " << i;
      const vlm::Key& key = *curves[0]->GetKey(static_cast<int32_t>(i));
      EXPECT_NEAR(key.GetValue(), original.GetValue(key.GetTime()), 1e-12) << substeps << " key " << i;
    }
  }
}

// Keys far outside the range stay as they are: resampling adds keys only within the range, and an interval outside it
// need not be a whole number of sub-steps.
TEST_F(BakeTest, ResamplingAddsKeysOnlyWithinTheRange)
{
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  host::HostCurve& x =
      op->AddTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::X))->EditCurve();
  const vlm::Time early = vlm::Time::FromPair(-8000000, 30), late = vlm::Time(8000000.0 / 30.0 + 0.0004);
  x.AddKey(early, 1.0, vlm::CINTERPOLATION::LINEAR);
  x.AddKey(late, 2.0, vlm::CINTERPOLATION::LINEAR);
  norvax::GLTFScaleAnimation animation;
  animation._doc = &doc;
  CurveList curves;
  TemporaryTracks tempTracks;
  bool nothingKeyed = true;
  auto allStep = animation.ReadCurves(op, Baking(2), curves, tempTracks, nothingKeyed, Frames(0, 90));
  ASSERT_TRUE(allStep.IsOk()) << allStep.GetError().GetMessage();
  // The two keys, the range ends, and the 90 x 3 - 1 sub-steps between.
  const std::vector<double> times = KeyTimes(*curves[0]);
  ASSERT_EQ(times.size(), 2u + 2u + 269u);
  EXPECT_EQ(times.front(), early.Get());
  EXPECT_EQ(times[1], 0.0);
  EXPECT_EQ(times[times.size() - 2], 3.0);
  EXPECT_EQ(times.back(), late.Get());
}

// With baking and joint animation on, an object that is not a joint reads its scale from its keys, resampled: a step
// from 1 to 2 at frame 10 holds 1 until 1/3 s and is 2 from then on, where a spline baked through the frames would
// leave 1 before the step and pass 2 after it, as a joint's does.
TEST_F(BakeTest, ScaleOfANonJointIsResampledFromItsKeysNotBaked)
{
  for (const int32_t type : {vlm::ObjectType::Null, vlm::ObjectType::Joint})
  {
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(type));
    host::HostCurve& y =
        op->AddTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::Y))->EditCurve();
    y.AddKey(vlm::Time(0.0), 1.0, vlm::CINTERPOLATION::STEP);
    y.AddKey(vlm::Time::FromPair(10, 30), 2.0, vlm::CINTERPOLATION::STEP);
    GLTFOptions options = Baking(1);
    options._exportJointAnimation = true;
    norvax::GLTFScaleAnimation animation;
    const vlmtest::Written w = vlmtest::ExtractWritten(animation, doc, *op, false, options, 0.0, 1.0);
    ASSERT_TRUE(w.inUse) << type;
    EXPECT_EQ(w.interpolation, "LINEAR");
    ASSERT_EQ(w.input.size(), 61u) << type;
    bool held = true;
    for (size_t k = 0; k < w.input.size(); ++k)
    {
      const float expected = w.input[k] < static_cast<float>(1.0 / 3.0) ? 1.0f : 2.0f;
      held = held && w.output[3 * k + 1] == expected;
    }
    EXPECT_EQ(held, type != vlm::ObjectType::Joint) << type;
  }
}

TEST_F(BakeTest, NegativeScalesKeepTheirSignAndStayOutOfTheRotation)
{
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Joint));
  op->SetRelScale({-1.0, 2.0, 1.0});
  host::HostCurve& h =
      op->AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::X))->EditCurve();
  h.AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR);
  h.AddKey(vlm::Time(1.0), 0.6, vlm::CINTERPOLATION::LINEAR);
  norvax::GLTFRotationAnimation rotation;
  rotation._doc = &doc;
  CurveList angles;
  TemporaryTracks angleTracks;
  ASSERT_TRUE(rotation.BakeCurves(op, angles, angleTracks, Baking(0), Frames(0, 30)).IsOk());
  for (int32_t i = 0; i <= 30; ++i)
  {
    EXPECT_NEAR(angles[0]->GetKey(i)->GetValue(), 0.02 * i, 1e-9) << i;
    EXPECT_NEAR(angles[1]->GetKey(i)->GetValue(), 0.0, 1e-9) << i;
    EXPECT_NEAR(angles[2]->GetKey(i)->GetValue(), 0.0, 1e-9) << i;
  }
  norvax::GLTFScaleAnimation scale;
  scale._doc = &doc;
  CurveList lengths;
  TemporaryTracks lengthTracks;
  ASSERT_TRUE(scale.BakeCurves(op, lengths, lengthTracks, Baking(0), Frames(0, 30)).IsOk());
  ASSERT_EQ(lengths[0]->GetKeyCount(), 31);
  for (int32_t i = 0; i <= 30; ++i)
  {
    EXPECT_NEAR(lengths[0]->GetKey(i)->GetValue(), -1.0, 1e-12) << i;
    EXPECT_NEAR(lengths[1]->GetKey(i)->GetValue(), 2.0, 1e-12) << i;
    EXPECT_NEAR(lengths[2]->GetKey(i)->GetValue(), 1.0, 1e-12) << i;
  }
}

} // namespace
