// Curve gathering and key merging: component curves completed with temporary tracks and aligned on common key times
// without changing their shape.
#include "gltf.h"
#include "gltfanimation.h"
#include "inprocess.h"

#include <functional>
#include <random>

namespace
{

using norvax::CurveList;
using norvax::TemporaryTracks;
using norvax::TimeRange;
using vlm::CINTERPOLATION;
using vlm::Time;

// Times are in seconds, in the curve's key order.
std::vector<double> KeyTimes(const vlm::Curve& curve)
{
  std::vector<double> times;
  for (int32_t i = 0; i < curve.GetKeyCount(); ++i)
    times.push_back(curve.GetKey(i)->GetTime().Get());
  return times;
}

class AnimationCurvesTest : public vlmtest::InProcessHost
{
protected:
  // The fixture's document owns the object, so the reference stays valid for the whole test.
  host::HostObject& Object(int32_t type = vlm::ObjectType::Null)
  {
    return *doc.InsertObject(std::make_unique<host::HostObject>(type));
  }

  // Keys are (seconds, value) pairs sharing one interpolation. The curve returned is the one held
  // by the object's track, so later edits through it change the object.
  static host::HostCurve& Curve(host::HostObject& op, int32_t parameter, int32_t component,
                                std::initializer_list<std::pair<double, double>> keys,
                                CINTERPOLATION interpolation = CINTERPOLATION::LINEAR)
  {
    host::HostCurve& curve = op.AddTrack(host::ComponentId(parameter, component))->EditCurve();
    for (const auto& [t, v] : keys)
      curve.AddKey(Time::FromSeconds(t), v, interpolation);
    return curve;
  }

  static TimeRange Range(double start, double end) { return {Time::FromSeconds(start), Time::FromSeconds(end)}; }

  host::HostDocument doc;
  GLTFOptions options;
};

// X is keyed at 0 and 10 and Y at 0, 5 and 10; Z has no track. After reading, all three curves
// have keys at 0, 5 and 10. The Z curve takes the object's own Z: 5 for position, 2 for scale, and
// 1 for a scale at rest.
TEST_F(AnimationCurvesTest, MissingComponentHoldsTheObjectsOwnValueAndAllMeetAtEveryKeyTime)
{
  const struct
  {
    const char* what;
    int32_t parameter;
    vlm::Vector own;
    double expectedZ;
  } cases[] = {
      {"position", vlm::ObjectParameter::Position, {0, 0, 5}, 5.0},
      {"scale", vlm::ObjectParameter::Scale, {1, 1, 2}, 2.0},
      {"scale at rest", vlm::ObjectParameter::Scale, {1, 1, 1}, 1.0},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Object();
    if (c.parameter == vlm::ObjectParameter::Scale)
    {
      op.SetRelScale(c.own);
    }
    else
    {
      op.SetRelPos(c.own);
    }
    host::HostCurve& x = Curve(op, c.parameter, vlm::VectorComponent::X, {{0, 0}, {10, 10}});
    // A copy from before reading, so that the key added to X at 5 can be checked against the
    // original curve's value there (5 on the 0-to-10 line).
    const host::HostCurve original(x);
    Curve(op, c.parameter, vlm::VectorComponent::Y, {{0, 1}, {5, 3}, {10, 1}});
    norvax::GLTFTRSAnimation animation(c.parameter == vlm::ObjectParameter::Scale ? "scale" : "translation");
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = true;
    auto allStep = animation.ReadCurves(&op, options, curves, tempTracks, nothingKeyed, Range(0, 10));
    ASSERT_TRUE(allStep.IsOk()) << allStep.GetError().ToString();
    // Every key here is linear, so the all-step result is false.
    EXPECT_FALSE(allStep.GetValue()) << c.what;
    EXPECT_FALSE(nothingKeyed);
    ASSERT_EQ(curves.size(), 3u);
    // Only Z lacked a track, so exactly one temporary track is made.
    EXPECT_EQ(tempTracks.GetCount(), 1) << c.what;
    for (const vlm::Curve* curve : curves)
      EXPECT_EQ(KeyTimes(*curve), (std::vector<double>{0, 5, 10})) << c.what;
    EXPECT_NEAR(curves[0]->GetKey(1)->GetValue(), original.GetValue(Time(5.0)), 1e-12) << c.what;
    for (int32_t i = 0; i < 3; ++i)
    {
      EXPECT_EQ(curves[2]->GetKey(i)->GetValue(), c.expectedZ) << c.what;
      EXPECT_EQ(curves[2]->GetKey(i)->GetInterpolation(), CINTERPOLATION::LINEAR) << c.what;
    }
    // Even while tempTracks still holds Z's temporary track, the object has no Z track of its own.
    EXPECT_EQ(op.FindTrack(host::ComponentId(c.parameter, vlm::VectorComponent::Z)), nullptr);
  }
}

TEST_F(AnimationCurvesTest, NothingKeyedMakesNoTrackAndAddsNoKey)
{
  host::HostObject& op = Object();
  op.AddTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::Y));
  // Pass 0 uses a fresh object with no tracks. Pass 1 uses the object whose only track, Y, has no
  // keys. Both passes report nothingKeyed and make no temporary track.
  for (int withKeylessTrack = 0; withKeylessTrack < 2; ++withKeylessTrack)
  {
    host::HostObject& subject = withKeylessTrack ? op : Object();
    norvax::GLTFTranslationAnimation animation;
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = false;
    auto allStep = animation.ReadCurves(&subject, options, curves, tempTracks, nothingKeyed, Range(0, 3));
    ASSERT_TRUE(allStep.IsOk());
    EXPECT_FALSE(allStep.GetValue());
    EXPECT_TRUE(nothingKeyed);
    EXPECT_FALSE(tempTracks.IsPopulated());
  }
  // Reading does not add keys to the keyless Y track.
  EXPECT_EQ(op.FindTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::Y))
                ->GetCurve()
                ->GetKeyCount(),
            0);
}

TEST_F(AnimationCurvesTest, AddedKeysKeepTheInterpolationOfTheSegmentTheySplit)
{
  const struct
  {
    const char* what;
    CINTERPOLATION x, y;
    bool allStep;
  } cases[] = {
      {"all steps", CINTERPOLATION::STEP, CINTERPOLATION::STEP, true},
      {"linear and steps", CINTERPOLATION::LINEAR, CINTERPOLATION::STEP, false},
      {"splines and linear", CINTERPOLATION::SPLINE, CINTERPOLATION::LINEAR, false},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Object();
    // X is keyed at 0 and 2 and Y at 1 and 3; with the range 0 to 4, the merge gives 0, 1, 2, 3
    // and 4 on every curve.
    Curve(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 0}, {2, 4}}, c.x);
    Curve(op, vlm::ObjectParameter::Position, vlm::VectorComponent::Y, {{1, 0}, {3, 1}}, c.y);
    norvax::GLTFTranslationAnimation animation;
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = false;
    auto allStep = animation.ReadCurves(&op, options, curves, tempTracks, nothingKeyed, Range(0, 4));
    ASSERT_TRUE(allStep.IsOk()) << c.what;
    EXPECT_EQ(allStep.GetValue(), c.allStep) << c.what;
    // X and Y keep their own interpolation on every key, added or not. The temporary Z curve is
    // STEP only when every given key is STEP, and LINEAR otherwise.
    const CINTERPOLATION own[] = {c.x, c.y, c.allStep ? CINTERPOLATION::STEP : CINTERPOLATION::LINEAR};
    for (size_t j = 0; j < 3; ++j)
    {
      EXPECT_EQ(KeyTimes(*curves[j]), (std::vector<double>{0, 1, 2, 3, 4})) << c.what << " curve " << j;
      for (int32_t i = 0; i < curves[j]->GetKeyCount(); ++i)
        EXPECT_EQ(curves[j]->GetKey(i)->GetInterpolation(), own[j]) << c.what << " curve " << j << " key " << i;
    }
  }
}

TEST_F(AnimationCurvesTest, AUsersKeyAtTheRangeStartKeepsItsOwnInterpolation)
{
  host::HostObject& op = Object();
  host::HostCurve& x = Curve(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 0}});
  // Key 1 is a spline with explicit tangents at the range end. Reading adds no keys here and must
  // leave both keys' interpolation and tangents as the user set them.
  x.AddKey(Time(1.0), 3.0, CINTERPOLATION::SPLINE)->SetTangents(1.5, 2.5);
  norvax::GLTFTranslationAnimation animation;
  CurveList curves;
  TemporaryTracks tempTracks;
  bool nothingKeyed = false;
  ASSERT_TRUE(animation.ReadCurves(&op, options, curves, tempTracks, nothingKeyed, Range(0, 1)).IsOk());
  ASSERT_EQ(x.GetKeyCount(), 2);
  EXPECT_EQ(x.GetKey(0)->GetInterpolation(), CINTERPOLATION::LINEAR);
  double in = 0, out = 0, timeIn = 0, timeOut = 0;
  ASSERT_TRUE(x.GetTangents(1, in, out, timeIn, timeOut));
  EXPECT_EQ(in, 1.5);
  EXPECT_EQ(out, 2.5);
}

TEST_F(AnimationCurvesTest, KeyTimesMerge)
{
  const struct
  {
    const char* what;
    std::vector<std::vector<double>> keys;
    std::vector<double> merged;
  } cases[] = {
      {"{3} and {0, 6}", {{3}, {0, 6}}, {0, 3, 6}},
      {"coinciding", {{0, 2}, {0, 2}, {0, 2}}, {0, 2}},
      {"{0}, {0}, {0, 10, 20}", {{0}, {0}, {0, 10, 20}}, {0, 10, 20}},
      {"interleaved", {{1, 4, 9}, {2, 3}, {0, 9}}, {0, 1, 2, 3, 4, 9}},
  };
  for (const auto& c : cases)
  {
    std::vector<host::HostCurve> owned(c.keys.size());
    CurveList curves;
    for (size_t j = 0; j < c.keys.size(); ++j)
    {
      for (double t : c.keys[j])
        owned[j].AddKey(Time::FromSeconds(t), t * (j + 1.0), CINTERPOLATION::LINEAR);
      curves.push_back(&owned[j]);
    }
    // The range runs from the first to the last merged time, so the range ends add no extra keys.
    const double start = c.merged.front(), end = c.merged.back();
    ASSERT_TRUE(norvax::AlignCurveKeys(curves, false, options, Range(start, end)).IsOk()) << c.what;
    for (size_t j = 0; j < curves.size(); ++j)
      EXPECT_EQ(KeyTimes(*curves[j]), c.merged) << c.what << " curve " << j;
  }
}

TEST_F(AnimationCurvesTest, HalfASecondEqualsTwoQuarters)
{
  host::HostCurve a, b;
  a.AddKey(Time(1, 2), 1.0);
  b.AddKey(Time(2, 4), 2.0);
  CurveList curves{&a, &b};
  // Time(1, 2) and Time(2, 4) hold different fields for the same time, so neither curve gains a
  // key.
  ASSERT_TRUE(norvax::AlignCurveKeys(curves, false, options, {Time(1, 2), Time(2, 4)}).IsOk());
  EXPECT_EQ(a.GetKeyCount(), 1);
  EXPECT_EQ(b.GetKeyCount(), 1);
}

TEST_F(AnimationCurvesTest, RangeEndsGetKeysWithTheCurvesValueThere)
{
  host::HostCurve a, b;
  a.AddKey(Time(1.0), 2.0, CINTERPOLATION::LINEAR);
  a.AddKey(Time(2.0), 4.0, CINTERPOLATION::LINEAR);
  b.AddKey(Time(1.5), 7.0, CINTERPOLATION::STEP);
  CurveList curves{&a, &b};
  // Over 0.5 to 3, a gains 0.5 (value 2, held before its first key), 1.5 (value 3, halfway along
  // its line) and 3 (value 4, held after its last key). b's single step key gives 7 everywhere.
  ASSERT_TRUE(norvax::AlignCurveKeys(curves, false, options, Range(0.5, 3.0)).IsOk());
  EXPECT_EQ(KeyTimes(a), (std::vector<double>{0.5, 1, 1.5, 2, 3}));
  EXPECT_EQ(KeyTimes(b), KeyTimes(a));
  EXPECT_EQ(a.GetKey(0)->GetValue(), 2.0);
  EXPECT_EQ(a.GetKey(2)->GetValue(), 3.0);
  EXPECT_EQ(a.GetKey(4)->GetValue(), 4.0);
  for (int32_t i = 0; i < b.GetKeyCount(); ++i)
    EXPECT_EQ(b.GetKey(i)->GetValue(), 7.0);
}

TEST(AnimationMerge, NthEarliestCurve)
{
  const std::vector<Time> times{Time(5.0), Time(3.0), Time(5.0), Time(3.0)};
  // Selection sort on 5, 3, 5, 3: pass 0 swaps index 1 to the front, giving order 1, 0, 2, 3. Pass
  // 1 swaps index 3 with position 1, giving 1, 3, 2, 0. Pass 2 finds no earlier time. So index 0
  // ends last even though it ties with index 2.
  const int32_t expected[] = {1, 3, 2, 0};
  for (int32_t n = 0; n < 4; ++n)
    EXPECT_EQ(norvax::GetNthEarliestCurve(times, n), expected[n]) << n;
}

// Position n of a selection sort of the times: each pass swaps the first of the earliest remaining times into place.
int32_t SelectionSortedCurve(std::vector<Time> times, int32_t n)
{
  // times is taken by value because the sort swaps its elements.
  std::vector<int32_t> order(times.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = static_cast<int32_t>(i);
  for (size_t k = 0; k < times.size(); ++k)
  {
    size_t earliest = k;
    for (size_t i = k + 1; i < times.size(); ++i)
      if (times[i] < times[earliest])
        earliest = i;
    std::swap(times[k], times[earliest]);
    std::swap(order[k], order[earliest]);
  }
  return order[static_cast<size_t>(n)];
}

// The order of many curves is found without comparing every pair, yet ties still come out as the selection sort's
// swaps leave them; so do times written with other fields for the same value (1/2 and 2/4), and times whose fields
// are no whole numbers, which are compared as they are.
TEST(AnimationMerge, NthEarliestCurveOfManyCurvesWithTies)
{
  // Fixed seeds make every run draw the same times.
  std::mt19937 random(12);
  std::uniform_int_distribution<int> value(0, 6);
  std::uniform_int_distribution<int> scale(1, 3);
  // Kind 0 holds whole values. Kind 1 scales both fields by s, so v=2 and s=3 gives 6 and 3. Kind
  // 2 holds fractional fields. Kind 3 negates both fields.
  const std::vector<std::function<Time(int)>> kinds = {
      [](int v) { return Time(v, 1.0); },
      [&](int v)
      {
        const int s = scale(random);
        return Time(v * s, s);
      },
      [&](int v) { return Time(v + 0.25 * scale(random), 0.5 * scale(random)); },
      [&](int v) { return Time(-v, -scale(random)); },
  };
  for (size_t kind = 0; kind < kinds.size(); ++kind)
    for (const int count : {1, 2, 7, 60})
    {
      std::vector<Time> times;
      for (int i = 0; i < count; ++i)
        times.push_back(kinds[kind](value(random)));
      for (int32_t n = 0; n < count; ++n)
        EXPECT_EQ(norvax::GetNthEarliestCurve(times, n), SelectionSortedCurve(times, n))
            << "kind " << kind << ", " << count << " curves, n " << n;
    }
}

TEST_F(AnimationCurvesTest, CurveTimeRange)
{
  norvax::GLTFTranslationAnimation animation;
  // With no document set and only null curves, the range is 0 to 0.
  TimeRange range = animation.GetCurveTimeRange({nullptr, nullptr, nullptr});
  EXPECT_EQ(range.start.Get(), 0.0);
  EXPECT_EQ(range.end.Get(), 0.0);
  doc.SetMinTime(Time(3, 30));
  doc.SetMaxTime(Time(60, 30));
  animation._doc = &doc;
  // With no curves, the range comes from the document: 3/30 is 0.1 and 60/30 is 2.0.
  range = animation.GetCurveTimeRange({});
  EXPECT_EQ(range.start.Get(), 0.1);
  EXPECT_EQ(range.end.Get(), 2.0);
  host::HostCurve a, b;
  a.AddKey(Time(2.0), 0.0);
  a.AddKey(Time(3.0), 0.0);
  b.AddKey(Time(-1.0), 0.0);
  b.AddKey(Time(2.5), 0.0);
  // With curves, the range runs from b's first key (-1) to a's last key (3). The null entry and
  // the document's range are ignored.
  range = animation.GetCurveTimeRange({&a, nullptr, &b});
  EXPECT_EQ(range.start.Get(), -1.0);
  EXPECT_EQ(range.end.Get(), 3.0);
}

TEST_F(AnimationCurvesTest, ErrorsNameTheFailedCondition)
{
  host::HostObject& op = Object();
  Curve(op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, {{0, 1}});
  norvax::GLTFTranslationAnimation animation;
  host::HostCurve filled;
  filled.AddKey(Time(0.0), 0.0);
  CurveList empty, full{&filled}, withNull{&filled, nullptr};
  TemporaryTracks none;
  bool nothingKeyed = false;
  // One curve and one key count, but two key indices, so the list sizes disagree and MergeKeyTimes
  // fails.
  std::vector<int32_t> counts{1}, indices{0, 0};
  std::vector<Time> times{Time()};
  int32_t b = 0;
  GLTFBuffer filledBuffer;
  const struct
  {
    vlm::Result<void> result;
    vlm::ErrorClass cls;
    std::string message;
  } cases[] = {
      {vlm::Result<void>(animation.ReadCurves(nullptr, options, empty, none, nothingKeyed, Range(0, 1)).GetError()),
       vlm::ErrorClass::ILLEGALARGUMENT, "Illegal argument: Condition op not fulfilled. "},
      {vlm::Result<void>(animation.ReadCurves(&op, options, full, none, nothingKeyed, Range(0, 1)).GetError()),
       vlm::ErrorClass::ILLEGALARGUMENT, "Illegal argument: Condition curves.GetCount() == 0 not fulfilled. "},
      {norvax::AlignCurveKeys(withNull, false, options, Range(0, 1)), vlm::ErrorClass::ILLEGALARGUMENT,
       "Illegal argument: Condition curves[i] not fulfilled. "},
      {norvax::MergeKeyTimes(full, counts, indices, times, b), vlm::ErrorClass::ILLEGALARGUMENT,
       "Illegal argument: Condition curves.GetCount() == keyCounts.GetCount() && keyCounts.GetCount() == "
       "key_idxs.GetCount() && key_idxs.GetCount() == times.GetCount() not fulfilled. "},
      {animation.AddTempTracks(nullptr, false, empty, none), vlm::ErrorClass::ILLEGALARGUMENT,
       "Illegal argument: Condition op not fulfilled. "},
      {norvax::GLTFAnimation("translation", "VEC3").Extract(filledBuffer, &op, false, options, Range(0, 1)),
       vlm::ErrorClass::FUNCTIONNOTIMPLEMENTED, ""},
  };
  for (const auto& c : cases)
  {
    ASSERT_FALSE(c.result.IsOk()) << c.message;
    EXPECT_EQ(c.result.GetError().GetClass(), c.cls) << c.message;
    EXPECT_EQ(c.result.GetError().GetMessage(), c.message);
  }
}

// Random X, Y and Z curves of every interpolation on an object, some components missing: reading and aligning them
// adds keys to the object's own curves, and every curve still has the values it had.
TEST_F(AnimationCurvesTest, AlignmentKeepsEveryCurvesShape)
{
  std::mt19937 random(1214);
  std::uniform_real_distribution<double> value(-50.0, 50.0), gap(0.1, 2.0), slope(-30.0, 30.0), edge(-3.0, 9.0);
  std::uniform_int_distribution<int> kind(1, 3), coin(0, 3), count(1, 6);
  // 200 rounds. X is always keyed; Y and Z are each skipped one time in four. Key kinds 1 to 3 are
  // cast to CINTERPOLATION, and half the keys get random tangents.
  for (int round = 0; round < 200; ++round)
  {
    host::HostObject& op = Object();
    std::vector<std::pair<host::HostCurve*, host::HostCurve>> keyed;
    for (int32_t component = vlm::VectorComponent::X; component <= vlm::VectorComponent::Z; ++component)
    {
      if (coin(random) == 0 && component != vlm::VectorComponent::X)
        continue;
      host::HostCurve& curve = Curve(op, vlm::ObjectParameter::Position, component, {});
      double t = edge(random);
      for (int i = count(random); i > 0; --i, t += gap(random))
      {
        host::HostKey* key =
            curve.AddKey(Time::FromSeconds(t), value(random), static_cast<CINTERPOLATION>(kind(random)));
        if (coin(random) < 2)
          key->SetTangents(slope(random), slope(random));
      }
      // The copy is taken after keying and before reading, so it holds each curve exactly as the
      // user made it.
      keyed.emplace_back(&curve, curve);
    }
    // Range ends are drawn from -3 to 9, so they may lie before, inside or after the keys.
    const double a = edge(random), b = edge(random);
    norvax::GLTFTranslationAnimation animation;
    CurveList curves;
    TemporaryTracks tempTracks;
    bool nothingKeyed = false;
    ASSERT_TRUE(
        animation.ReadCurves(&op, options, curves, tempTracks, nothingKeyed, Range(std::min(a, b), std::max(a, b)))
            .IsOk());
    for (const auto& [curve, before] : keyed)
      for (double t = -4.0; t <= 20.0; t += 0.0137)
        ASSERT_NEAR(curve->GetValue(Time(t)), before.GetValue(Time(t)), 1e-12 * 60.0) << "round " << round;
  }
}

} // namespace
