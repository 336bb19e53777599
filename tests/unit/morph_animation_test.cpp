// Morph-weight channels: the strengths of a morph tag (overall times each pose's), and the keys of a point-animation
// track, as weights per target and keyframe.
#include "animation_keys.h"
#include "gltfanimation.h"
#include "inprocess.h"
#include "scene_morph.h"

#include <cstring>
#include <optional>

namespace
{

using vlm::CINTERPOLATION;
using vlm::Time;
using vlmtest::AddKeys;
using vlmtest::Floats;
using vlmtest::KeySpec;
using vlmtest::Written;

// No track, a track without keys, or a track with keys.
using TrackSpec = std::optional<std::vector<KeySpec>>;

std::vector<vlm::Vector> Shifted(double dz)
{
  return {{0, 0, dz}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
}

class MorphAnimationTest : public vlmtest::InProcessHost
{
protected:
  // A quad; without polygons it gives no mesh.
  host::HostObject& Quad(bool polygons = true)
  {
    auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
    op->SetName("Quad");
    op->SetPoints(Shifted(0));
    if (polygons)
      op->SetPolygons({{0, 1, 2, 3}});
    return *doc.InsertObject(std::move(op));
  }

  // A morph tag with the base and poses A and B at their strengths, at overall strength `overall`.
  host::PoseMorphTag& MorphTag(host::HostObject& op, double overall, double a, double b)
  {
    auto& tag = *op.AddTag(std::make_unique<host::PoseMorphTag>());
    tag.GetSettings()->SetFloat(vlm::PoseMorphParameter::Strength, overall);
    tag.AddMorph("Base", 1.0);
    tag.SetMorphPoints(0, Shifted(0));
    tag.AddMorph("A", a);
    tag.SetMorphPoints(1, Shifted(1));
    tag.AddMorph("B", b);
    tag.SetMorphPoints(2, Shifted(2));
    return tag;
  }

  static void Keys(host::PoseMorphTag& tag, const vlm::ParameterId& id, const TrackSpec& keys)
  {
    if (keys)
      AddKeys(tag.AddTrack(id)->EditCurve(), *keys);
  }

  // Point-animation keys at the times, with points unless holdsPoints says otherwise.
  static void PointKeys(host::HostObject& op, const std::vector<KeySpec>& keys, const std::vector<bool>& holdsPoints)
  {
    host::HostCurve& curve = op.AddTrack(host::PointAnimationTrackId())->EditCurve();
    for (size_t k = 0; k < keys.size(); ++k)
    {
      host::HostKey* key = curve.AddKey(Time::FromSeconds(keys[k].t), 0.0, keys[k].interpolation);
      if (k >= holdsPoints.size() || holdsPoints[k])
        key->SetPoints(Shifted(double(k + 1)));
    }
  }

  Written Extract(host::HostObject& op, double start = 0.0, double end = 1.0)
  {
    norvax::GLTFMorphAnimation animation;
    return vlmtest::ExtractWritten(animation, doc, op, false, options, start, end);
  }

  host::HostDocument doc;
  GLTFOptions options;
};

void ExpectFloats(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what)
{
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " float " << i;
}

TEST_F(MorphAnimationTest, WeightsAreTheOverallStrengthTimesEachPosesStrength)
{
  const struct
  {
    const char* what;
    double overall, a, b; // the tag's own strengths
    TrackSpec overallKeys, aKeys, bKeys;
    double start, end;
    const char* interpolation;
    std::vector<float> input;
    // Per keyframe: (in-tangents A, B), weights A, B, (out-tangents A, B).
    std::vector<float> output;
  } cases[] = {
      {"A keyed, overall and B held",
       0.5,
       0,
       0.2,
       {},
       {{{0, 0}, {1, 1}}},
       {},
       0,
       1,
       "LINEAR",
       {0, 1},
       {0, 0.1f, 0.5f, 0.1f}},
      {"overall keyed 1 to 0", 1, 1, 0, {{{0, 1}, {1, 0}}}, {}, {}, 0, 1, "LINEAR", {0, 1}, {1, 0, 0, 0}},
      // Tangents scale with the overall strength like the weights.
      {"spline keys",
       0.5,
       0,
       0.2,
       {},
       {{{0, 0, CINTERPOLATION::SPLINE, 0, 2}, {1, 1, CINTERPOLATION::SPLINE, 4, 0}}},
       {},
       0,
       1,
       "CUBICSPLINE",
       {0, 1},
       {0, 0, 0, 0.1f, 1, 0, 2, 0, 0.5f, 0.1f, 0, 0}},
      // A weight's tangent is that of the product: a changing overall strength turns a held pose's weight too.
      {"overall spline keys",
       1,
       0.5,
       0,
       {{{0, 1, CINTERPOLATION::SPLINE, 0, -2}, {1, 0, CINTERPOLATION::SPLINE, -1, 0}}},
       {},
       {},
       0,
       1,
       "CUBICSPLINE",
       {0, 1},
       {0, 0, 0.5f, 0, -1, 0, -0.5f, 0, 0, 0, 0, 0}},
      {"steps",
       1,
       0,
       0.5,
       {},
       {{{0, 0, CINTERPOLATION::STEP}, {1, 1, CINTERPOLATION::STEP}}},
       {},
       0,
       1,
       "STEP",
       {0, 1},
       {0, 0.5f, 1, 0.5f}},
      // An overall-strength track counts as keyed without keys, and holds the tag's strength; no key moves, so
      // every key steps.
      {"overall track without keys",
       0.5,
       1,
       0.2,
       std::vector<KeySpec>{},
       {},
       {},
       0,
       1,
       "STEP",
       {0, 1},
       {0.5f, 0.1f, 0.5f, 0.1f}},
      // B holds its first key's strength before it.
      {"pose tracks on both",
       1,
       0,
       0,
       {},
       {{{0, 0}, {1, 1}}},
       {{{0.5, 1}, {1, 0}}},
       0,
       1,
       "LINEAR",
       {0, 0.5f, 1},
       {0, 1, 0.5f, 1, 1, 0}},
      // Keys outside the range: the range ends hold the curves' values, and times count from the range start.
      {"range 1 to 2", 0.5, 0, 0.2, {}, {{{0, 0}, {3, 3}}}, {}, 1, 2, "LINEAR", {0, 1}, {0.5f, 0.1f, 1, 0.1f}},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Quad();
    host::PoseMorphTag& tag = MorphTag(op, c.overall, c.a, c.b);
    Keys(tag, host::OverallStrengthId(), c.overallKeys);
    Keys(tag, host::MorphStrengthId(1), c.aKeys);
    Keys(tag, host::MorphStrengthId(2), c.bKeys);
    const size_t tracks = tag.Tracks().All().size();
    const Written w = Extract(op, c.start, c.end);
    ASSERT_TRUE(w.inUse) << c.what;
    EXPECT_EQ(w.interpolation, c.interpolation) << c.what;
    ExpectFloats(w.input, c.input, c.what);
    ExpectFloats(w.output, c.output, c.what);
    EXPECT_EQ(tag.Tracks().All().size(), tracks) << c.what << ": a temporary track stayed on the tag";
  }
}

// A weight or tangent beyond Float32 fails before anything is written, naming the object and the channel: a pose's
// strength, a strength key or its tangent, or the product of two strengths.
TEST_F(MorphAnimationTest, WeightsBeyondFloat32FailNamingTheObject)
{
  const CINTERPOLATION SPLINE = CINTERPOLATION::SPLINE;
  const struct
  {
    const char* what;
    double overall, b;
    std::vector<KeySpec> aKeys;
    const char* key;
  } cases[] = {
      {"a pose's strength", 1, 1e39, {{0, 0}, {1, 1}}, "key at 0 s"},
      {"a strength key", 1, 0, {{0, 0}, {1, 1e39}}, "key at 1 s"},
      {"a strength tangent", 1, 0, {{0, 0, SPLINE, 0, 1e39}, {1, 1, SPLINE, 0, 0}}, "key at 0 s"},
      {"two strengths multiplied", 1e20, 1e20, {{0, 0}, {1, 1}}, "key at 0 s"},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Quad();
    host::PoseMorphTag& tag = MorphTag(op, c.overall, 0, c.b);
    Keys(tag, host::MorphStrengthId(1), c.aKeys);
    norvax::GLTFMorphAnimation animation;
    animation._doc = &doc;
    GLTFBuffer data;
    const vlm::Result<void> result = animation.Extract(data, &op, false, options, {Time(0.0), Time(1.0)});
    ASSERT_FALSE(result.IsOk()) << c.what;
    const std::string message = result.GetError().GetMessage();
    EXPECT_NE(message.find("\"Quad\": its \"weights\" " + std::string(c.key)), std::string::npos)
        << c.what << ": " << message;
    EXPECT_FALSE(animation.IsInUse()) << c.what;
    EXPECT_EQ(data._byteLength, 0) << c.what;
  }
}

TEST_F(MorphAnimationTest, NothingKeyedWritesNoChannelAndLeavesNoTrack)
{
  host::HostObject& op = Quad();
  host::PoseMorphTag& tag = MorphTag(op, 0.5, 1, 0.2);
  // A pose's track counts only with a key.
  tag.AddTrack(host::MorphStrengthId(2));
  EXPECT_FALSE(Extract(op).inUse);
  EXPECT_EQ(tag.Tracks().All().size(), 1u);
}

TEST_F(MorphAnimationTest, NoChannelWithoutAMeshOrItsSourceOfTargets)
{
  const struct
  {
    const char* what;
    bool polygons, morphTag, pointKeys, morphTagTargets, pointAnimationTargets;
  } cases[] = {
      {"no polygons, so no mesh", false, true, true, true, true},
      {"both sources off", true, true, true, false, false},
      {"morph tag source, no morph tag", true, false, true, true, false},
      {"point source, no point track", true, true, false, false, true},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Quad(c.polygons);
    if (c.morphTag)
      Keys(MorphTag(op, 1, 0, 0), host::MorphStrengthId(1), {{{0, 0}, {1, 1}}});
    if (c.pointKeys)
      PointKeys(op, {{0, 0}, {1, 0}}, {});
    options._morphTagTargets = c.morphTagTargets;
    options._pointAnimationTargets = c.pointAnimationTargets;
    EXPECT_FALSE(Extract(op).inUse) << c.what;
  }
}

TEST_F(MorphAnimationTest, MisalignedCurvesAreRefused)
{
  host::HostCurve a, b, c;
  AddKeys(a, {{0, 0}, {1, 1}});
  AddKeys(b, {{0, 0}, {2, 1}});
  AddKeys(c, {{0, 0}});
  const struct
  {
    norvax::CurveList curves;
    const char* message;
  } cases[] = {
      {{&a, nullptr}, "Illegal argument: Condition curves[i] not fulfilled. "},
      {{&a, &c},
       "Illegal argument: Condition curves[i]->GetKeyCount() == curves[i + 1]->GetKeyCount() not fulfilled. "},
      {{&a, &b}, "Illegal argument: Condition keys[i]->GetTime() == keys[i - 1]->GetTime() not fulfilled. "},
  };
  norvax::GLTFMorphAnimation animation;
  for (const auto& c : cases)
  {
    std::vector<norvax::Keyframe> keyframes;
    std::vector<norvax::KeyframeTangents> tangents;
    const vlm::Result<bool> result = animation.CollectKeyframes(c.curves, keyframes, tangents);
    ASSERT_FALSE(result.IsOk()) << c.message;
    EXPECT_EQ(result.GetError().GetMessage(), c.message);
  }
}

TEST_F(MorphAnimationTest, CurveListsMustStartEmptyAndTheTagMustExist)
{
  host::HostObject& op = Quad();
  host::HostCurve curve;
  norvax::GLTFMorphAnimation animation;
  norvax::CurveList filled{&curve};
  norvax::CurveList empty;
  norvax::TemporaryTracks tempTracks;
  bool nothingKeyed = false;
  const norvax::TimeRange range{Time(0.0), Time(1.0)};
  EXPECT_EQ(animation.ReadMorphCurves(&op, options, filled, tempTracks, nothingKeyed, range).GetError().GetMessage(),
            "Illegal argument: Condition curves.GetCount() == 0 not fulfilled. ");
  EXPECT_EQ(animation.GetMorphCurves(&op, filled).GetError().GetMessage(),
            "Illegal argument: Condition curves.GetCount() == 0 not fulfilled. ");
  EXPECT_EQ(animation.AddMorphTempTracks(&op, false, empty, tempTracks).GetError().GetMessage(),
            "Illegal state: Condition pTag not fulfilled. ");
  EXPECT_EQ(animation.ReadMorphCurves(nullptr, options, empty, tempTracks, nothingKeyed, range).GetError().GetMessage(),
            "Illegal argument: Condition op not fulfilled. ");
}

TEST_F(MorphAnimationTest, PointAnimationKeysWeighTheirOwnTarget)
{
  const CINTERPOLATION STEP = CINTERPOLATION::STEP;
  const struct
  {
    const char* what;
    std::vector<KeySpec> keys;
    std::vector<bool> holdsPoints; // all when shorter
    double start, end;
    bool bake;
    const char* interpolation;
    std::vector<float> input, output;
  } cases[] = {
      {"keys at 1, 2 and 3 s",
       {{1, 0}, {2, 0}, {3, 0}},
       {},
       0,
       3,
       false,
       "LINEAR",
       {1, 2, 3},
       {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"baking changes nothing", {{1, 0}, {2, 0}}, {}, 0, 3, true, "LINEAR", {1, 2}, {1, 0, 0, 1}},
      {"every key steps", {{1, 0, STEP}, {2, 0, STEP}}, {}, 0, 3, false, "STEP", {1, 2}, {1, 0, 0, 1}},
      // The last key's own interpolation leads nowhere.
      {"steps to a last spline key",
       {{1, 0, STEP}, {2, 0, CINTERPOLATION::SPLINE}},
       {},
       0,
       3,
       false,
       "STEP",
       {1, 2},
       {1, 0, 0, 1}},
      {"one key", {{0.5, 0}}, {}, 0, 1, false, "LINEAR", {0.5f}, {1}},
      // Times count from the range start; a key before it gives only the shape at the start, blended.
      {"a key before the range start",
       {{-1, 0}, {1, 0}, {2, 0}},
       {},
       0,
       2,
       false,
       "LINEAR",
       {0, 1, 2},
       {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1}},
      // Off the midpoint: the range starts a quarter of the way from the key at -1 s to the one at 3 s.
      {"a key before the start, off the midpoint",
       {{-1, 0}, {3, 0}, {4, 0}},
       {},
       0,
       4,
       false,
       "LINEAR",
       {0, 3, 4},
       {0.75f, 0.25f, 0, 0, 1, 0, 0, 0, 1}},
      {"a stepping key before the start", {{-1, 0, STEP}, {1, 0, STEP}}, {}, 0, 2, false, "STEP", {0, 1}, {1, 0, 0, 1}},
      {"a key at the start", {{0, 0}, {1, 0}, {2, 0}}, {}, 1, 2, false, "LINEAR", {0, 1}, {0, 1, 0, 0, 0, 1}},
      {"every key before the start", {{0, 0}, {1, 0}}, {}, 2, 3, false, "LINEAR", {0}, {0, 1}},
      {"a key after the end keeps its time", {{0, 0}, {5, 0}}, {}, 0, 1, false, "LINEAR", {0, 5}, {1, 0, 0, 1}},
      // The host passes over a key without points; its target keeps weight 0.
      {"a key without points",
       {{0, 0}, {0.5, 0}, {1, 0}},
       {true, false, true},
       0,
       1,
       false,
       "LINEAR",
       {0, 1},
       {1, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases)
  {
    host::HostObject& op = Quad();
    PointKeys(op, c.keys, c.holdsPoints);
    options._morphTagTargets = false;
    options._pointAnimationTargets = true;
    options._bakeAnimation = c.bake;
    const Written w = Extract(op, c.start, c.end);
    ASSERT_TRUE(w.inUse) << c.what;
    EXPECT_EQ(w.interpolation, c.interpolation) << c.what;
    ExpectFloats(w.input, c.input, c.what);
    ExpectFloats(w.output, c.output, c.what);
  }
}

TEST_F(MorphAnimationTest, APointTrackWithoutKeysWritesNothing)
{
  host::HostObject& op = Quad();
  op.AddTrack(host::PointAnimationTrackId());
  options._morphTagTargets = false;
  options._pointAnimationTargets = true;
  EXPECT_FALSE(Extract(op).inUse);
}

} // namespace
