// The stand-in host's evaluation of a document at a time: lazy, per object, with morph strengths and point keys.
#include "scene_morph.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using host::HostDocument;
using host::HostObject;
using Points = std::vector<vlm::Vector>;

const Points TRIANGLE = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};

// Reaches the position x curve through AddTrack. AddMover calls it twice on one object and expects
// both keys on one curve, so a second AddTrack with the same id must give back the first track.
host::HostCurve& PositionX(HostObject& op)
{
  return op.AddTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::X))->EditCurve();
}

// Position x moves linearly from 0 at 0 s to 10 at 1 s.
HostObject& AddMover(HostDocument& doc, HostObject* parent = nullptr)
{
  // With a null parent the mover is inserted at the top level. With a parent it becomes that
  // object's child, which is why the child's global matrix adds the parent's offset.
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null), parent);
  PositionX(*op).AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR);
  PositionX(*op).AddKey(vlm::Time(1.0), 10.0, vlm::CINTERPOLATION::LINEAR);
  return *op;
}

// A triangle whose morph tag lifts point 2 by 4 in z at full strength; the overall strength is keyed 1 -> 0 over
// 0..1 s and the lift's strength 0 -> 1 over 0..2 s.
struct MorphedTriangle
{
  HostObject* op;
  host::PoseMorphTag* tag;
};

MorphedTriangle AddMorphedTriangle(HostDocument& doc)
{
  auto triangle = std::make_unique<HostObject>(vlm::ObjectType::Polygon);
  triangle->SetPoints(TRIANGLE);
  // Four indices with the last repeated, so the one polygon uses the three points.
  triangle->SetPolygons({{0, 1, 2, 2}});
  HostObject* op = doc.InsertObject(std::move(triangle));
  auto* tag = op->AddTag(std::make_unique<host::PoseMorphTag>());
  tag->AddMorph("Base", 1.0);
  tag->SetMorphPoints(0, TRIANGLE);
  // The lift's 0.5 holds only until the document evaluates. The strength track added below reads 0
  // at 0 s, and that is the value the tests see.
  tag->AddMorph("Lift", 0.5);
  tag->SetMorphPoints(1, {{0, 0, 0}, {10, 0, 0}, {0, 10, 4}});
  host::HostCurve& overall = tag->AddTrack(host::OverallStrengthId())->EditCurve();
  overall.AddKey(vlm::Time(0.0), 1.0, vlm::CINTERPOLATION::LINEAR);
  overall.AddKey(vlm::Time(1.0), 0.0, vlm::CINTERPOLATION::LINEAR);
  // Index 1 names the Lift morph, because morphs are numbered in AddMorph order and Base is 0.
  host::HostCurve& lift = tag->AddTrack(host::MorphStrengthId(1))->EditCurve();
  lift.AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR);
  lift.AddKey(vlm::Time(2.0), 1.0, vlm::CINTERPOLATION::LINEAR);
  return {op, tag};
}

vlm::WeightsLibrary& Weights()
{
  // The library is found by its id and cast directly, so every test here expects it to be
  // registered.
  return *static_cast<vlm::WeightsLibrary*>(host::FindLibrary(vlm::WeightsLibrary::ID));
}

TEST(HostEvaluation, SettingTheTimeBringsEveryReadToThatTime)
{
  HostDocument doc;
  HostObject& parent = AddMover(doc);
  HostObject& child = AddMover(doc, &parent);
  // The step key at 0.5 s holds 0 until the key at 1 s. The child therefore stays at 0 until just
  // before 1 s and is at 10 from 1 s on.
  PositionX(child).AddKey(vlm::Time(0.5), 0.0, vlm::CINTERPOLATION::STEP);
  child.GetSettings()->SetFloat(2000, 1.0);
  // A single key with no interpolation given reads 7 at every time. Once the document evaluates,
  // it replaces the 1.0 written just above.
  child.AddTrack(vlm::ParameterId({2000, vlm::DataType::Real}))->EditCurve().AddKey(vlm::Time(0.0), 7.0);

  const struct
  {
    double seconds, parentX, childX;
  } cases[] = {{0.25, 2.5, 0.0}, {0.75, 7.5, 0.0}, {1.5, 10.0, 10.0}, {-1.0, 0.0, 0.0}};
  for (const auto& c : cases)
  {
    doc.SetTime(vlm::Time(c.seconds));
    // Read in every way a parameter can be read, and through the child first, so that the parent is brought up to
    // date by its child's global matrix.
    EXPECT_DOUBLE_EQ(child.GetGlobalMatrix().offset.x, c.parentX + c.childX) << c.seconds;
    EXPECT_DOUBLE_EQ(parent.GetLocalMatrix().offset.x, c.parentX) << c.seconds;
    EXPECT_DOUBLE_EQ(child.GetPosition().x, c.childX) << c.seconds;
    double x = -1.0;
    ASSERT_TRUE(
        parent.GetParameterFloat(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::X), x));
    EXPECT_DOUBLE_EQ(x, c.parentX) << c.seconds;
    EXPECT_EQ(child.GetSettings()->GetFloat(2000), 7.0);
  }
}

TEST(HostEvaluation, ValuesGivenAfterTheMarkStayUntilTheNextMark)
{
  HostDocument doc;
  HostObject& op = AddMover(doc);
  doc.SetTime(vlm::Time(0.5));
  // A write brings the object up to date first, so the evaluation does not overwrite it afterwards.
  op.SetRelPos({-3.0, 1.0, 2.0});
  EXPECT_EQ(op.GetPosition().x, -3.0);
  EXPECT_EQ(op.GetPosition().y, 1.0);
  // A full evaluation puts x back to the track's 5, while y, which has no track, keeps the written
  // 1.
  ASSERT_TRUE(doc.Evaluate(true, true, true));
  EXPECT_DOUBLE_EQ(op.GetPosition().x, 5.0);
  EXPECT_EQ(op.GetPosition().y, 1.0);

  // A key changed after an evaluation counts from the next evaluation on.
  PositionX(op).AddKey(vlm::Time(0.5), 100.0);
  EXPECT_DOUBLE_EQ(op.GetPosition().x, 5.0);
  ASSERT_TRUE(doc.Evaluate(false, false, false));
  EXPECT_DOUBLE_EQ(op.GetPosition().x, 5.0);
  ASSERT_TRUE(doc.Evaluate(true, false, false));
  EXPECT_DOUBLE_EQ(op.GetPosition().x, 100.0);

  // An inserted object keeps the values it was given, however its tracks read.
  auto late = std::make_unique<HostObject>(vlm::ObjectType::Null);
  // The lone key would give 9 at any time, yet after insertion the object reads its written 1
  // until SetTime evaluates the document again.
  PositionX(*late).AddKey(vlm::Time(0.0), 9.0);
  late->SetRelPos({1.0, 0.0, 0.0});
  HostObject& inserted = *doc.InsertObject(std::move(late));
  EXPECT_EQ(inserted.GetPosition().x, 1.0);
  doc.SetTime(vlm::Time(0.0));
  EXPECT_EQ(inserted.GetPosition().x, 9.0);
}

TEST(HostEvaluation, ClonesAndCurrentStatesHoldTheValuesOfTheDocumentsTime)
{
  HostDocument doc;
  HostObject& op = AddMover(doc);
  doc.SetTime(vlm::Time(0.25));
  // The clone is taken at 0.25 s and its object already holds 2.5. Its own SetTime then moves only
  // the clone's object.
  std::unique_ptr<HostDocument> clone = doc.Clone();
  auto* copy = static_cast<HostObject*>(clone->GetFirstObject());
  EXPECT_DOUBLE_EQ(copy->GetPosition().x, 2.5);
  clone->SetTime(vlm::Time(1.0));
  EXPECT_DOUBLE_EQ(copy->GetPosition().x, 10.0);
  EXPECT_DOUBLE_EQ(op.GetPosition().x, 2.5);

  doc.SetTime(vlm::Time(0.5));
  vlm::CommandArguments command;
  command.doc = &doc;
  command.op = &op;
  ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, command));
  // The command hands back a new object in result[0] that belongs to the caller, hence the
  // unique_ptr.
  std::unique_ptr<HostObject> state(static_cast<HostObject*>(command.result.at(0)));
  EXPECT_DOUBLE_EQ(state->GetPosition().x, 5.0);
  // Outside a document nothing moves it.
  doc.SetTime(vlm::Time(1.0));
  EXPECT_DOUBLE_EQ(state->GetPosition().x, 5.0);
}

// The keys of a curve and its copy: time, value, interpolation and tangents of each.
std::vector<std::array<double, 6>> KeysOf(const host::HostCurve& curve)
{
  std::vector<std::array<double, 6>> keys;
  for (int32_t i = 0; i < curve.GetKeyCount(); ++i)
  {
    const vlm::Key* key = curve.GetKey(i);
    double in = 0, out = 0, timeIn = 0, timeOut = 0;
    curve.GetTangents(i, in, out, timeIn, timeOut);
    // The sixth entry counts the key's points, or is 0 when it has none. This lets the "points"
    // case change the key list while time and value stay the same.
    keys.push_back({key->GetTime().Get(), key->GetValue(), double(key->GetInterpolation()), in, out,
                    double(curve.GetKey(i)->Points() ? curve.GetKey(i)->Points()->size() : 0)});
  }
  return keys;
}

// A clone shares each curve's keys with the document until one of them changes its own: the other keeps its keys.
TEST(HostEvaluation, ClonesShareKeysUntilOneSideChangesThem)
{
  const struct
  {
    const char* change;
    // Each change is applied to one side only, and the loop below tries it on the clone and then
    // on the document.
    std::function<void(host::HostCurve&)> apply;
  } cases[] = {
      {"a key added after the last", [](host::HostCurve& c) { c.AddKey(vlm::Time(2.0), 7.0); }},
      {"a key added between", [](host::HostCurve& c) { c.AddKey(vlm::Time(0.5))->SetValue(1.0); }},
      {"a shape-keeping key", [](host::HostCurve& c) { c.AddKeyKeepingShape(vlm::Time(0.25)); }},
      {"a value", [](host::HostCurve& c) { c.GetKey(1)->SetValue(3.0); }},
      {"an interpolation", [](host::HostCurve& c) { c.GetKey(0)->SetInterpolation(vlm::CINTERPOLATION::STEP); }},
      {"tangents", [](host::HostCurve& c) { c.GetKey(0)->SetTangents(1.0, 2.0); }},
      {"points", [](host::HostCurve& c) { c.GetKey(1)->SetPoints(TRIANGLE); }},
  };
  for (const bool changeClone : {true, false})
    for (const auto& c : cases)
    {
      HostDocument doc;
      HostObject& op = AddMover(doc);
      std::unique_ptr<HostDocument> clone = doc.Clone();
      host::HostCurve& original = PositionX(op);
      host::HostCurve& copy = PositionX(*static_cast<HostObject*>(clone->GetFirstObject()));
      ASSERT_TRUE(copy.SharesKeysWith(original));
      // Writing what a key holds changes nothing.
      copy.GetKey(1)->SetValue(10.0);
      original.GetKey(0)->SetInterpolation(vlm::CINTERPOLATION::LINEAR);
      ASSERT_TRUE(copy.SharesKeysWith(original)) << c.change;

      host::HostCurve& changed = changeClone ? copy : original;
      host::HostCurve& kept = changeClone ? original : copy;
      const auto before = KeysOf(kept);
      c.apply(changed);
      EXPECT_FALSE(copy.SharesKeysWith(original)) << c.change;
      // The side left alone must keep exactly its old keys, while the changed side must differ
      // from them.
      EXPECT_EQ(KeysOf(kept), before) << c.change << (changeClone ? " in the clone" : " in the document");
      EXPECT_NE(KeysOf(changed), before) << c.change;
      clone->SetTime(vlm::Time(0.5));
      doc.SetTime(vlm::Time(0.5));
      // The unchanged side still reads 5 at 0.5 s on its 0 -> 10 line. This holds even in the case
      // that put a key of value 1 at 0.5 s on the other side.
      EXPECT_DOUBLE_EQ((changeClone ? op : *static_cast<HostObject*>(clone->GetFirstObject())).GetPosition().x, 5.0)
          << c.change;
    }
}

TEST(HostEvaluation, MorphStrengthTracksFollowTheTime)
{
  HostDocument doc;
  auto [op, tag] = AddMorphedTriangle(doc);
  const struct
  {
    double seconds, overall, lift;
  } cases[] = {{0.0, 1.0, 0.0}, {0.5, 0.5, 0.25}, {1.0, 0.0, 0.5}, {3.0, 0.0, 1.0}};
  for (const auto& c : cases)
  {
    doc.SetTime(vlm::Time(c.seconds));
    EXPECT_DOUBLE_EQ(Weights().GetMorph(tag, 1)->GetStrength(), c.lift) << c.seconds;
    EXPECT_DOUBLE_EQ(tag->GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength), c.overall) << c.seconds;
    double lift = -1.0;
    ASSERT_TRUE(tag->GetParameterFloat(Weights().GetMorphStrengthId(tag, 1), lift));
    EXPECT_DOUBLE_EQ(lift, c.lift);

    // The current state is the base plus the lift at overall strength times the lift's strength.
    vlm::CommandArguments command;
    command.doc = &doc;
    command.op = op;
    ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, command));
    std::unique_ptr<HostObject> state(static_cast<HostObject*>(command.result.at(0)));
    // The lift raises point 2 by 4 at full strength. At 0.5 s that gives 4 * 0.5 * 0.25 = 0.5, and
    // at 1 s and 3 s the overall 0 leaves it at 0.
    EXPECT_DOUBLE_EQ(state->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[2].z, 4.0 * c.overall * c.lift)
        << c.seconds;
  }
  // The tag has only morphs 0 and 1, so morph 2 has no track, and both reading and writing its
  // strength fail.
  EXPECT_EQ(tag->FindTrack(host::MorphStrengthId(2)), nullptr);
  double none = 0.0;
  EXPECT_FALSE(tag->GetParameterFloat(host::MorphStrengthId(2), none));
  EXPECT_FALSE(tag->SetParameterFloat(host::MorphStrengthId(2), 1.0));
  // A clone's tag carries its own tracks.
  std::unique_ptr<HostDocument> clone = doc.Clone();
  auto* copy = static_cast<HostObject*>(clone->GetFirstObject())->FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->FindTrack(host::MorphStrengthId(1)), nullptr);
  EXPECT_NE(copy->FindTrack(host::MorphStrengthId(1)), tag->FindTrack(host::MorphStrengthId(1)));
  clone->SetTime(vlm::Time(1.0));
  EXPECT_DOUBLE_EQ(copy->GetMorph(1)->GetStrength(), 0.5);
  EXPECT_DOUBLE_EQ(tag->GetMorph(1)->GetStrength(), 1.0);
}

TEST(HostEvaluation, PointKeysBlendWhenTheirPointsAreRead)
{
  HostDocument doc;
  auto triangle = std::make_unique<HostObject>(vlm::ObjectType::Polygon);
  triangle->SetPoints(TRIANGLE);
  HostObject& op = *doc.InsertObject(std::move(triangle));
  host::HostCurve& curve = op.AddTrack(host::PointAnimationTrackId())->EditCurve();
  // Every key has value 0, so only the points each key carries shape the blend.
  curve.AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR)->SetPoints({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
  curve.AddKey(vlm::Time(1.0), 0.0, vlm::CINTERPOLATION::STEP)->SetPoints({{0, 0, 8}, {10, 0, 0}, {0, 10, 0}});
  curve.AddKey(vlm::Time(2.0), 0.0)->SetPoints({{0, 0, 2}, {10, 0, 4}, {0, 10, 0}});
  const struct
  {
    double seconds;
    vlm::Vector p0, p1;
  } cases[] = {{0.25, {0, 0, 2}, {10, 0, 0}},
               {1.0, {0, 0, 8}, {10, 0, 0}},
               {1.99, {0, 0, 8}, {10, 0, 0}},
               {2.0, {0, 0, 2}, {10, 0, 4}}};
  for (const auto& c : cases)
  {
    doc.SetTime(vlm::Time(c.seconds));
    // No Evaluate call precedes this read, so the tag's points must already show the blended keys
    // right after SetTime.
    const auto* tag = static_cast<const vlm::Tag*>(op.GetTag(vlm::TagType::Points));
    ASSERT_EQ(tag->GetElementCount(), 3);
    const auto* points = static_cast<const vlm::Vector*>(tag->GetElements());
    EXPECT_DOUBLE_EQ(points[0].z, c.p0.z) << c.seconds;
    EXPECT_DOUBLE_EQ(points[1].z, c.p1.z) << c.seconds;
  }
}

} // namespace
