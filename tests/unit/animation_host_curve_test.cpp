// The host's curves: evaluation by interpolation, automatic and given tangents, the two ways of adding keys, time
// values, temporary tracks.
#include "inprocess.h"
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

using host::HostCurve;
using vlm::CINTERPOLATION;
using vlm::Time;

// The cubic Hermite curve from (t0, v0) with slope m0 to (t1, v1) with slope m1, at t.
double Hermite(double t0, double v0, double m0, double t1, double v1, double m1, double t)
{
  const double h = t1 - t0;
  const double s = (t - t0) / h;
  return (2 * s * s * s - 3 * s * s + 1) * v0 + (s * s * s - 2 * s * s + s) * h * m0 +
         (-2 * s * s * s + 3 * s * s) * v1 + (s * s * s - s * s) * h * m1;
}

TEST(TimeValue, ConversionsReduceAsTheHostDoes)
{
  const struct
  {
    Time time;
    double numerator, denominator;
  } cases[] = {
      {Time::FromSeconds(1.0 / 30.0), 33, 1000}, {Time::FromSeconds(2.5), 5, 2},     {Time::FromSeconds(0.0004), 0, 1},
      {Time::FromSeconds(-0.25), -1, 4},         {Time::FromPair(-12, 24), -1, 2},   {Time::FromPair(45, 25), 9, 5},
      {Time::FromPair(12, -24), -1, 2},          {Time::FromPair(7, 0), 7, 1},       {Time(3e9, 6e9).Reduced(), 1, 2},
      {Time(6.0, 4.0).Reduced(), 3, 2},          {Time::FromSeconds(1e20), 1e15, 1},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.time.GetNumerator(), c.numerator) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(c.time.GetDenominator(), c.denominator) << c.numerator << "/" << c.denominator;
  }
}

TEST(TimeValue, FramesEqualityOrderAndSeconds)
{
  EXPECT_EQ(Time(7, 30).GetFrame(24), 5);
  EXPECT_EQ(Time(-1, 3).GetFrame(30), -10);
  EXPECT_EQ(Time(1e30, 1).GetFrame(30), INT32_MAX);
  EXPECT_TRUE(Time(1, 2) == Time(2, 4));
  EXPECT_FALSE(Time(1, 2) < Time(2, 4));
  EXPECT_FALSE(Time(2, 4) < Time(1, 2));
  EXPECT_TRUE(Time(1, 3) < Time(1, 2));
  EXPECT_FALSE(Time(1, 2) < Time(1, 3));
  EXPECT_FALSE(Time(1, 2) == Time(1, 3));
  EXPECT_EQ(Time(3, 4).Get(), 0.75);
  EXPECT_EQ(Time(3, 0).Get(), 0.0);
}

TEST(HostCurve, EachSegmentFollowsItsFirstKeysInterpolation)
{
  HostCurve curve;
  curve.AddKey(Time(0.0), 0.0, CINTERPOLATION::LINEAR);
  curve.AddKey(Time(1.0), 10.0, CINTERPOLATION::STEP);
  curve.AddKey(Time(2.0), 20.0, CINTERPOLATION::SPLINE)->SetTangents(0.0, 6.0);
  curve.AddKey(Time(4.0), 12.0, CINTERPOLATION::SPLINE)->SetTangents(-3.0, 1.0);
  const struct
  {
    double t, value;
  } cases[] = {
      {-1.0, 0.0}, // before the first key
      {0.25, 2.5}, // straight line
      {1.0, 10.0},
      {1.75, 10.0},                             // held by the step
      {2.0, 20.0},                              // at a key
      {2.5, Hermite(2, 20, 6, 4, 12, -3, 2.5)}, // Hermite in seconds, slopes per second
      {3.9, Hermite(2, 20, 6, 4, 12, -3, 3.9)}, //
      {4.0, 12.0},
      {9.0, 12.0}, // at and after the last key
  };
  for (const auto& c : cases)
    EXPECT_NEAR(curve.GetValue(Time(c.t)), c.value, 1e-12) << "t = " << c.t;
}

TEST(HostCurve, AutomaticTangentIsTheSlopeBetweenNeighboursAndOfTheParabolaAtTheEndsOfARun)
{
  HostCurve curve;
  curve.AddKey(Time(0.0), 1.0);
  curve.AddKey(Time(1.0), 5.0);
  curve.AddKey(Time(3.0), 2.0);
  double in = 0, out = 0, timeIn = 0, timeOut = 0;
  ASSERT_TRUE(curve.GetTangents(1, in, out, timeIn, timeOut));
  EXPECT_DOUBLE_EQ(in, (2.0 - 1.0) / 3.0);
  EXPECT_DOUBLE_EQ(out, in);
  EXPECT_DOUBLE_EQ(timeIn, -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(timeOut, 2.0 / 3.0);
  // The parabola through the three keys is 1 + 35/6 t - 11/6 t^2: slope 35/6 at 0 and -31/6 at 3.
  ASSERT_TRUE(curve.GetTangents(0, in, out, timeIn, timeOut));
  EXPECT_DOUBLE_EQ(out, 35.0 / 6.0);
  ASSERT_TRUE(curve.GetTangents(2, in, out, timeIn, timeOut));
  EXPECT_DOUBLE_EQ(in, -31.0 / 6.0);
  EXPECT_FALSE(curve.GetTangents(3, in, out, timeIn, timeOut));
  EXPECT_NEAR(curve.GetValue(Time(0.5)), Hermite(0, 1, 35.0 / 6.0, 1, 5, 1.0 / 3.0, 0.5), 1e-12);
  // Two keys have no curvature to follow: flat ends.
  HostCurve two;
  two.AddKey(Time(0.0), 1.0);
  two.AddKey(Time(1.0), 5.0);
  ASSERT_TRUE(two.GetTangents(0, in, out, timeIn, timeOut));
  EXPECT_EQ(out, 0.0);
  ASSERT_TRUE(two.GetTangents(1, in, out, timeIn, timeOut));
  EXPECT_EQ(in, 0.0);
  // A linear segment ends a run of splines: the key after it follows t^2 through the keys of its own run.
  HostCurve run;
  run.AddKey(Time(0.0), 5.0, CINTERPOLATION::LINEAR);
  run.AddKey(Time(1.0), 1.0);
  run.AddKey(Time(2.0), 4.0);
  run.AddKey(Time(3.0), 9.0);
  ASSERT_TRUE(run.GetTangents(1, in, out, timeIn, timeOut));
  EXPECT_DOUBLE_EQ(out, 2.0);
  ASSERT_TRUE(run.GetTangents(3, in, out, timeIn, timeOut));
  EXPECT_DOUBLE_EQ(in, 6.0);
  EXPECT_DOUBLE_EQ(run.GetValue(Time(2.5)), 6.25);
}

TEST(HostCurve, KeysAddedBetweenOthersAreFoundInTimeOrder)
{
  HostCurve curve;
  for (int frame : {0, 10, 5, 7, 3, 10, 8})
    curve.AddKey(Time::FromPair(frame, 30))->SetValue(frame);
  ASSERT_EQ(curve.GetKeyCount(), 6);
  int previous = -1;
  for (int32_t i = 0; i < curve.GetKeyCount(); ++i)
  {
    EXPECT_GT(curve.GetKey(i)->GetValue(), previous);
    previous = static_cast<int>(curve.GetKey(i)->GetValue());
    EXPECT_EQ(curve.GetKey(i)->GetTime(), Time::FromPair(previous, 30));
  }
}

TEST(HostCurve, KeysWhoseValueTheCallerSetsFollowTheirNeighbours)
{
  // Baked samples of a line: with automatic tangents the curve through them is that line, not eased at every key.
  HostCurve curve;
  for (int frame = 0; frame <= 4; ++frame)
  {
    vlm::Key* key = curve.AddKey(Time::FromPair(frame, 30));
    ASSERT_NE(key, nullptr);
    key->SetValue(2.0 * frame);
  }
  double in = 0, out = 0, timeIn = 0, timeOut = 0;
  for (int i = 1; i < 4; ++i)
  {
    ASSERT_TRUE(curve.GetTangents(i, in, out, timeIn, timeOut));
    EXPECT_NEAR(in, 60.0, 1e-9) << i;
  }
  EXPECT_NEAR(curve.GetValue(Time(2.5, 30)), 5.0, 1e-12);
}

// Given tangents belong to their key, whatever was given to other keys since, and move with it when keys come
// before it.
TEST(HostCurve, GivenTangentsStayWithTheirKey)
{
  HostCurve curve;
  for (int i = 0; i < 4; ++i)
    curve.AddKey(Time(i, 1), i * i);
  curve.GetKey(1)->SetTangents(1.0, 2.0);
  curve.GetKey(2)->SetTangents(3.0, 4.0);
  curve.GetKey(1)->SetTangents(5.0, 6.0);
  curve.AddKey(Time(1, 2), 0.5)->SetTangents(7.0, 8.0);
  const std::pair<double, double> expected[] = {{7.0, 8.0}, {5.0, 6.0}, {3.0, 4.0}};
  for (int32_t i = 1; i <= 3; ++i)
  {
    double in = 0, out = 0, timeIn = 0, timeOut = 0;
    ASSERT_TRUE(curve.GetTangents(i, in, out, timeIn, timeOut));
    EXPECT_EQ(std::make_pair(in, out), expected[i - 1]) << i;
    EXPECT_FALSE(curve.GetKey(i)->HasAutomaticTangents()) << i;
  }
  EXPECT_TRUE(curve.GetKey(4)->HasAutomaticTangents());
}

TEST(HostCurve, AddingAtAnExistingKeysTimeReturnsThatKey)
{
  HostCurve curve;
  vlm::Key* key = curve.AddKey(Time(1, 2), 3.0, CINTERPOLATION::LINEAR);
  EXPECT_EQ(curve.AddKey(Time(2, 4)), key);
  EXPECT_EQ(curve.AddKeyKeepingShape(Time(1, 2)), key);
  EXPECT_EQ(curve.GetKeyCount(), 1);
  EXPECT_EQ(key->GetValue(), 3.0);
  EXPECT_EQ(key->GetInterpolation(), CINTERPOLATION::LINEAR);
}

TEST(HostCurve, AShapeKeepingKeyTakesTheSegmentsInterpolationAndSlope)
{
  HostCurve curve;
  curve.AddKey(Time(0.0), 0.0, CINTERPOLATION::LINEAR);
  curve.AddKey(Time(2.0), 4.0, CINTERPOLATION::SPLINE)->SetTangents(0.0, 3.0);
  curve.AddKey(Time(4.0), 0.0, CINTERPOLATION::STEP);
  const struct
  {
    double t, value, tangent;
    CINTERPOLATION interpolation;
  } cases[] = {
      {1.0, 2.0, 2.0, CINTERPOLATION::LINEAR},
      {3.0, Hermite(2, 4, 3, 4, 0, 0, 3.0),
       (Hermite(2, 4, 3, 4, 0, 0, 3.0 + 1e-6) - Hermite(2, 4, 3, 4, 0, 0, 3.0 - 1e-6)) / 2e-6, CINTERPOLATION::SPLINE},
      {-1.0, 0.0, 0.0, CINTERPOLATION::LINEAR},
      {5.0, 0.0, 0.0, CINTERPOLATION::STEP},
  };
  for (const auto& c : cases)
  {
    vlm::Key* key = curve.AddKeyKeepingShape(Time(c.t));
    ASSERT_NE(key, nullptr);
    EXPECT_NEAR(key->GetValue(), c.value, 1e-12) << c.t;
    EXPECT_EQ(key->GetInterpolation(), c.interpolation) << c.t;
    double in = 0, out = 0, timeIn = 0, timeOut = 0;
    int32_t index = 0;
    while (curve.GetKey(index) != key)
      ++index;
    ASSERT_TRUE(curve.GetTangents(index, in, out, timeIn, timeOut));
    EXPECT_NEAR(in, c.tangent, 1e-6) << c.t;
    EXPECT_NEAR(out, c.tangent, 1e-6) << c.t;
  }
}

// Keys added in any order land in time order; a shape-keeping key takes the curve's value and slope where it goes,
// exactly as the curve gave them before, and a key at an existing key's time is that key.
TEST(HostCurve, AddedKeysLandInTimeOrderAndKeepTheShape)
{
  enum Kind
  {
    KEEP, // the shape-keeping add
    SET,  // the add whose value the caller sets
  };
  struct Add
  {
    double t;
    Kind kind;
  };
  const struct
  {
    const char* name;
    std::vector<Add> adds;
  } cases[] = {
      {"appends", {{4.5, KEEP}, {5.0, SET}, {6.0, KEEP}, {7.25, SET}}},
      {"inserts between, in time order", {{0.5, KEEP}, {1.5, KEEP}, {1.75, KEEP}, {2.5, KEEP}, {3.5, KEEP}}},
      {"inserts between, latest first", {{3.5, KEEP}, {2.5, SET}, {1.5, KEEP}, {0.5, SET}, {0.25, KEEP}}},
      {"at existing keys", {{1.0, KEEP}, {3.0, SET}, {0.0, KEEP}, {4.0, SET}}},
      {"mixed", {{-1.0, KEEP}, {2.25, SET}, {2.0, KEEP}, {9.0, KEEP}, {0.125, KEEP}, {2.25, KEEP}, {-2.0, SET}}},
  };
  for (const auto& c : cases)
  {
    HostCurve curve;
    curve.AddKey(Time(0.0), 1.0, CINTERPOLATION::LINEAR);
    curve.AddKey(Time(1.0), 3.0);
    curve.AddKey(Time(2.0), -2.0)->SetTangents(1.0, 4.0);
    curve.AddKey(Time(3.0), 5.0, CINTERPOLATION::STEP);
    curve.AddKey(Time(4.0), 6.0);
    std::vector<double> times = {0.0, 1.0, 2.0, 3.0, 4.0};
    for (const Add& add : c.adds)
    {
      const Time at(add.t);
      const int32_t count = curve.GetKeyCount();
      const auto existing = std::find(times.begin(), times.end(), add.t);
      const double value = curve.GetValue(at);
      const double slope = curve.GetSlope(at);
      const bool inside = add.t > times.front() && add.t < times.back();
      vlm::Key* key = add.kind == KEEP ? curve.AddKeyKeepingShape(at) : curve.AddKey(at);
      ASSERT_NE(key, nullptr) << c.name << " at " << add.t;
      if (existing != times.end())
      {
        EXPECT_EQ(curve.GetKeyCount(), count) << c.name << " at " << add.t;
        EXPECT_EQ(key, curve.GetKey(static_cast<int32_t>(existing - times.begin()))) << c.name << " at " << add.t;
        continue;
      }
      times.insert(std::upper_bound(times.begin(), times.end(), add.t), add.t);
      ASSERT_EQ(curve.GetKeyCount(), count + 1) << c.name;
      EXPECT_EQ(key->GetTime(), at);
      if (add.kind == SET)
      {
        EXPECT_EQ(key->GetValue(), 0.0);
        key->SetValue(10.0 + add.t);
        continue;
      }
      EXPECT_EQ(key->GetValue(), value) << c.name << " at " << add.t;
      const int32_t index = static_cast<int32_t>(std::find(times.begin(), times.end(), add.t) - times.begin());
      double in = 0, out = 0, timeIn = 0, timeOut = 0;
      ASSERT_TRUE(curve.GetTangents(index, in, out, timeIn, timeOut));
      EXPECT_EQ(in, inside ? slope : 0.0) << c.name << " at " << add.t;
      EXPECT_EQ(out, inside ? slope : 0.0) << c.name << " at " << add.t;
    }
    ASSERT_EQ(curve.GetKeyCount(), static_cast<int32_t>(times.size())) << c.name;
    for (size_t i = 0; i < times.size(); ++i)
      EXPECT_EQ(curve.GetKey(static_cast<int32_t>(i))->GetTime(), Time(times[i])) << c.name << ", key " << i;
  }
}

// Two curves keyed on alternate half seconds, merged as the exporter merges them: each takes the other's times in
// order, and each keeps its shape.
TEST(HostCurve, InterleavedKeysMergeIntoBothCurves)
{
  constexpr int kKeys = 300;
  HostCurve whole, half;
  for (int i = 0; i < kKeys; ++i)
  {
    whole.AddKey(Time(i, 1), std::sin(i * 0.3));
    half.AddKey(Time(2 * i + 1, 2), std::cos(i * 0.2), i % 7 == 3 ? CINTERPOLATION::LINEAR : CINTERPOLATION::SPLINE);
  }
  const HostCurve wholeBefore = whole, halfBefore = half;
  for (int i = 0; i < kKeys; ++i)
  {
    ASSERT_NE(half.AddKeyKeepingShape(Time(i, 1)), nullptr);
    ASSERT_NE(whole.AddKeyKeepingShape(Time(2 * i + 1, 2)), nullptr);
  }
  for (const auto& [merged, before] : {std::pair{&whole, &wholeBefore}, std::pair{&half, &halfBefore}})
  {
    ASSERT_EQ(merged->GetKeyCount(), 2 * kKeys);
    EXPECT_EQ(before->GetKeyCount(), kKeys);
    for (int32_t k = 0; k < 2 * kKeys; ++k)
      EXPECT_EQ(merged->GetKey(k)->GetTime(), Time(k, 2)) << k;
    for (int step = 0; step <= 4 * kKeys; ++step)
    {
      const Time at(step - 2, 4);
      EXPECT_NEAR(merged->GetValue(at), before->GetValue(at), 1e-12) << step;
    }
  }
}

// Frames (at 30 per second) and values of a curve's keys.
std::vector<std::pair<int32_t, double>> FramesAndValues(const HostCurve& curve)
{
  std::vector<std::pair<int32_t, double>> keys;
  for (int32_t k = 0; k < curve.GetKeyCount(); ++k)
    keys.emplace_back(curve.GetKey(k)->GetTime().GetFrame(30), curve.GetKey(k)->GetValue());
  return keys;
}

// Keys added between others leave room behind them for the next; a shared copy changed afterwards has the same keys,
// not that room, and keeps taking keys in order.
TEST(HostCurve, ACopyChangedAfterKeysWereAddedBetweenOthersHasTheirKeys)
{
  HostCurve curve;
  for (int frame : {0, 10, 5, 7})
    curve.AddKey(Time::FromPair(frame, 30), frame);
  HostCurve copy = curve;
  copy.GetKey(0)->SetValue(-1.0);
  copy.AddKey(Time::FromPair(6, 30), 6.0);
  const std::vector<std::pair<int32_t, double>> original = {{0, 0.0}, {5, 5.0}, {7, 7.0}, {10, 10.0}};
  EXPECT_EQ(FramesAndValues(curve), original);
  EXPECT_EQ(FramesAndValues(copy),
            (std::vector<std::pair<int32_t, double>>{{0, -1.0}, {5, 5.0}, {6, 6.0}, {7, 7.0}, {10, 10.0}}));
}

// Curves filled in pages they share, as a document's reader fills them: each keeps its own keys when another outgrows
// its room, changes a shared copy or goes, and all outlive the reader.
TEST(HostCurve, CurvesFilledInSharedPagesKeepTheirKeys)
{
  constexpr int kKeys = 3000; // more than a small curve's keys
  std::vector<std::vector<std::pair<int32_t, double>>> expected(4);
  std::vector<std::unique_ptr<HostCurve>> curves;
  {
    host::KeyPages pages;
    for (size_t c = 0; c < expected.size(); ++c)
    {
      curves.push_back(std::make_unique<HostCurve>());
      curves[c]->Reserve(kKeys, pages);
      for (int f = 0; f < 2 * kKeys; f += 2)
      {
        expected[c].emplace_back(f, c * 1e5 + f);
        curves[c]->AddKeyAt(Time::FromPair(f, 30), expected[c].back().second);
      }
    }
  }
  // Past its room: keys after the last of curve 0, to megabytes of them, and keys between the first keys of curve 1.
  for (int f = 2 * kKeys; f < 2 * kKeys + 70'000; ++f)
  {
    curves[0]->AddKey(Time::FromPair(f, 30), -f);
    expected[0].emplace_back(f, -f);
  }
  for (int f = 1; f < 100; f += 2)
  {
    curves[1]->AddKey(Time::FromPair(f, 30), -f);
    expected[1].emplace_back(f, -f);
  }
  std::sort(expected[1].begin(), expected[1].end());
  const HostCurve copy = *curves[2];
  curves[2]->GetKey(0)->SetValue(-1.0);
  const auto copied = expected[2];
  expected[2][0].second = -1.0;
  curves[3].reset();

  for (size_t c = 0; c < 3; ++c)
    EXPECT_EQ(FramesAndValues(*curves[c]), expected[c]) << c;
  EXPECT_EQ(FramesAndValues(copy), copied);
}

// Random curves of every interpolation, with given and automatic tangents.
HostCurve RandomCurve(std::mt19937& random)
{
  std::uniform_real_distribution<double> value(-100.0, 100.0), gap(0.05, 3.0), slope(-50.0, 50.0);
  std::uniform_int_distribution<int> kind(1, 3), coin(0, 1), count(1, 8);
  HostCurve curve;
  double t = gap(random) - 2.0;
  for (int i = count(random); i > 0; --i)
  {
    host::HostKey* key = curve.AddKey(Time::FromSeconds(t), value(random), static_cast<CINTERPOLATION>(kind(random)));
    if (coin(random))
      key->SetTangents(slope(random), slope(random));
    t += gap(random);
  }
  return curve;
}

std::vector<double> Sample(const vlm::Curve& curve, double from, double to, int count)
{
  std::vector<double> values;
  for (int i = 0; i <= count; ++i)
    values.push_back(curve.GetValue(Time(from + (to - from) * i / count)));
  return values;
}

TEST(HostCurveProperty, ShapeKeepingKeysNeverChangeTheCurve)
{
  std::mt19937 random(20261214);
  std::uniform_real_distribution<double> at(-4.0, 28.0);
  std::uniform_int_distribution<int> inserts(1, 12);
  for (int round = 0; round < 300; ++round)
  {
    HostCurve curve = RandomCurve(random);
    const std::vector<double> before = Sample(curve, -5.0, 30.0, 3001);
    double scale = 1.0;
    for (double v : before)
      scale = std::max(scale, std::abs(v));
    const int n = inserts(random);
    for (int i = 0; i < n; ++i)
    {
      // Whole milliseconds, as the exporter's times are; now and then exactly on an existing key.
      const Time time = i % 5 == 4 ? curve.GetKey(i % curve.GetKeyCount())->GetTime() : Time::FromSeconds(at(random));
      ASSERT_NE(curve.AddKeyKeepingShape(time), nullptr);
    }
    const std::vector<double> after = Sample(curve, -5.0, 30.0, 3001);
    for (size_t i = 0; i < before.size(); ++i)
      ASSERT_NEAR(after[i], before[i], 1e-12 * scale) << "round " << round << ", sample " << i;
  }
}

class TemporaryTrackTest : public vlmtest::InProcessHost
{
};

TEST_F(TemporaryTrackTest, AllocatedTracksAreNotInsertedIntoTheObject)
{
  host::HostObject op(vlm::ObjectType::Null);
  const vlm::ParameterId id = host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::Z);
  vlm::Track* track = vlm::Host()->scene->AllocTrack(&op, id);
  ASSERT_NE(track, nullptr);
  EXPECT_TRUE(track->GetParameterId() == id);
  ASSERT_NE(track->GetCurve(), nullptr);
  EXPECT_NE(track->GetCurve()->AddKey(Time(0.0)), nullptr);
  EXPECT_EQ(op.FindTrack(id), nullptr);
  vlm::Host()->scene->FreeTrack(track);
  EXPECT_EQ(vlm::Host()->scene->AllocTrack(nullptr, id), nullptr);
}

} // namespace
