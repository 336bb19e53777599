// The stand-in host's pose morphs and point-level animation, and their scene-document form.
#include "scene_morph.h"
#include "scenefile.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{

using host::HostDocument;
using host::HostObject;
using Points = std::vector<vlm::Vector>;

// Three points in z = 0. The lift moves point 2 from z 0 to z 4, so offsets and absolute points
// differ only there.
const Points TRIANGLE = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};

// Each component is compared on its own, so a failure reports which of x, y and z is off.
void ExpectPoint(const vlm::Vector& actual, const vlm::Vector& expected)
{
  EXPECT_DOUBLE_EQ(actual.x, expected.x);
  EXPECT_DOUBLE_EQ(actual.y, expected.y);
  EXPECT_DOUBLE_EQ(actual.z, expected.z);
}

HostObject& AddTriangle(HostDocument& doc)
{
  auto op = std::make_unique<HostObject>(vlm::ObjectType::Polygon);
  op->SetPoints(TRIANGLE);
  // Four indices with the last repeated, giving one polygon over the three points.
  op->SetPolygons({{0, 1, 2, 2}});
  return *doc.InsertObject(std::move(op));
}

// Base, and a pose that lifts point 2 by 4 in z.
host::PoseMorphTag& AddLiftMorph(HostObject& op, double strength)
{
  // Morph 0 is the base with the triangle's points, and morph 1 is the lift at the given strength,
  // so GetMorph(1) names the lift.
  auto& tag = *op.AddTag(std::make_unique<host::PoseMorphTag>());
  tag.AddMorph("Base", 1.0);
  tag.SetMorphPoints(0, TRIANGLE);
  tag.AddMorph("Lift", strength);
  tag.SetMorphPoints(1, {{0, 0, 0}, {10, 0, 0}, {0, 10, 4}});
  return tag;
}

vlm::WeightsLibrary& Weights()
{
  return *static_cast<vlm::WeightsLibrary*>(host::FindLibrary(vlm::WeightsLibrary::ID));
}

TEST(HostMorph, NodesReadOffsetsUntilTheModeIsAbsolute)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  host::PoseMorphTag& tag = AddLiftMorph(op, 1.0);
  // The count includes the base, so the tag has morphs 0 and 1 and index 2 is past the end.
  EXPECT_EQ(Weights().GetMorphCount(&tag), 2);
  EXPECT_EQ(Weights().GetMorph(&tag, 2), nullptr);
  vlm::PoseMorph* morph = Weights().GetMorph(&tag, 1);
  ASSERT_NE(morph, nullptr);
  const vlm::PoseMorphNode* node = morph->GetFirst();
  ASSERT_NE(node, nullptr);
  // Before any mode is set, the node reads offsets from the base: (0, 10, 4) minus (0, 10, 0) is
  // (0, 0, 4).
  ExpectPoint(node->GetPoint(2), {0, 0, 4});
  // After switching to absolute with the expand and all flags, the node holds all three points and
  // point 2 reads the lift's own position.
  morph->SetMode(&doc, &tag, vlm::CAMORPH_MODE_FLAGS_EXPAND | vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_ABS);
  EXPECT_EQ(node->GetPointCount(), 3);
  ExpectPoint(node->GetPoint(2), {0, 10, 4});
  // The lift was given points rather than a target, so it has no target.
  EXPECT_EQ(morph->GetTarget(&doc), nullptr);
}

TEST(HostMorph, ExitEditTakesTheTargetsShape)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  HostObject& target = AddTriangle(doc);
  target.SetPoints({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  auto& tag = *op.AddTag(std::make_unique<host::PoseMorphTag>());
  tag.AddMorph("Base", 1.0);
  // The target morph gets no points of its own, so it has no node until PrepareMorphs reads the
  // target.
  tag.AddMorph("Target", 1.0).SetTarget(target);
  EXPECT_EQ(tag.GetMorph(1)->GetFirst(), nullptr);
  // Preparing resolves the target in the document and takes its points, so point 2 becomes the
  // target's (3, 3, 3).
  Weights().PrepareMorphs(&tag, &doc, true);
  EXPECT_EQ(tag.GetMorph(1)->GetTarget(&doc), &target);
  ASSERT_NE(tag.GetMorph(1)->Points(), nullptr);
  ExpectPoint(tag.GetMorph(1)->Points()->at(2), {3, 3, 3});
}

// Copies of a tag (every object copy an export makes) share the morphs' shapes instead of copying them, and a shape
// given to one copy leaves the other as it was.
TEST(HostMorph, CopiesShareShapesUntilOneChanges)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  host::PoseMorphTag& tag = AddLiftMorph(op, 1.0);
  const std::unique_ptr<host::HostTag> copy = tag.Clone();
  auto& copied = static_cast<host::PoseMorphTag&>(*copy);
  // The pointers are equal, showing that the copy shares both morphs' point storage with the
  // original.
  EXPECT_EQ(copied.GetMorph(1)->Points(), tag.GetMorph(1)->Points());
  EXPECT_EQ(copied.GetMorph(0)->Points(), tag.GetMorph(0)->Points());
  for (host::PoseMorphTag* each : {&tag, &copied})
    each->GetMorph(1)->SetMode(&doc, each, vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_ABS);
  EXPECT_EQ(copied.GetMorph(1)->GetFirst()->GetPointCount(), 3);

  // Giving the copy new points must not reach the original, whose node and stored points still
  // read z 4.
  copied.SetMorphPoints(1, {{0, 0, 0}, {10, 0, 0}, {0, 10, 9}});
  ExpectPoint(copied.GetMorph(1)->GetFirst()->GetPoint(2), {0, 10, 9});
  ExpectPoint(tag.GetMorph(1)->GetFirst()->GetPoint(2), {0, 10, 4});
  ExpectPoint(tag.GetMorph(1)->Points()->at(2), {0, 10, 4});
  // The original's node still reads offsets from the base when asked to.
  tag.GetMorph(1)->SetMode(&doc, &tag, vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_REL);
  ExpectPoint(tag.GetMorph(1)->GetFirst()->GetPoint(2), {0, 0, 4});
}

// A tag with a strength track per morph finds each by its description id, also in a copy, where it finds the copy's
// own track; ids with the same levels but other data types name the same track.
TEST(HostMorph, StrengthTracksAreFoundByIdInCopies)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  host::PoseMorphTag& tag = AddLiftMorph(op, 1.0);
  for (int32_t i = 2; i < 50; ++i)
    tag.AddMorph("Pose", 0.0);
  for (int32_t i = 1; i < tag.GetMorphCount(); ++i)
    tag.AddTrack(host::MorphStrengthId(i))->EditCurve().AddKey(vlm::Time(0.0), i / 100.0);
  const std::unique_ptr<host::HostTag> copy = tag.Clone();
  for (int32_t i = 1; i < tag.GetMorphCount(); ++i)
  {
    SCOPED_TRACE(i);
    const vlm::Track* own = tag.FindTrack(host::MorphStrengthId(i));
    const vlm::Track* copied = copy->FindTrack(host::MorphStrengthId(i));
    ASSERT_NE(own, nullptr);
    ASSERT_NE(copied, nullptr);
    // The copy finds a track of its own, distinct from the original's, carrying the same key
    // value.
    EXPECT_NE(own, copied);
    EXPECT_EQ(copied->GetCurve()->GetKey(0)->GetValue(), i / 100.0);
    // Adding under an id that already has a track gives back that track instead of a second one,
    // which keeps the count at 49 below.
    EXPECT_EQ(tag.AddTrack(host::MorphStrengthId(i)), own);
  }
  // The loop started at 1, so the base has no strength track.
  EXPECT_EQ(tag.FindTrack(host::MorphStrengthId(0)), nullptr);
  // These are the same levels as MorphStrengthId(7) with data type 0 in both, and the lookup must
  // match them to that track.
  const vlm::ParameterId untyped({vlm::PoseMorphParameter::MorphStrength, 0}, {7, 0});
  EXPECT_EQ(tag.FindTrack(untyped), tag.FindTrack(host::MorphStrengthId(7)));
  EXPECT_EQ(tag.Tracks().All().size(), 49u);
}

// Preparing again costs nothing while nothing changed, but every change that preparation reads shows at the next one:
// the absolute points of morph 1, whose shape is the target's, and of morph 2, a lift against the base.
TEST(HostMorph, PreparingAgainSeesEveryChange)
{
  struct Case
  {
    const char* name;
    std::function<void(HostDocument&, HostObject& target, host::PoseMorphTag&)> change;
    vlm::Vector targetPoint2;
    vlm::Vector liftPoint2;
  };
  // Each case gives point 2 of morph 1, which follows the target, and of morph 2, the lift, as
  // read after the change.
  const Case cases[] = {
      {"nothing", [](HostDocument&, HostObject&, host::PoseMorphTag&) {}, {3, 3, 3}, {0, 10, 4}},
      {"target point moved in place",
       [](HostDocument&, HostObject& target, host::PoseMorphTag&) {
         // Writes the target's point storage directly, with no setter, so preparation must notice
         // changes made in place.
         target.FindTag<host::PointTag>(vlm::TagType::Points)->Data()[2] = {7, 7, 7};
       },
       {7, 7, 7},
       {0, 10, 4}},
      {"target given new points",
       [](HostDocument&, HostObject& target, host::PoseMorphTag&) {
         target.SetPoints({{0, 0, 0}, {0, 0, 0}, {5, 5, 5}});
       },
       {5, 5, 5},
       {0, 10, 4}},
      {"target animated to another frame",
       [](HostDocument& doc, HostObject& target, host::PoseMorphTag&)
       {
         host::HostCurve& curve = target.AddTrack(host::PointAnimationTrackId())->EditCurve();
         curve.AddKey(vlm::Time(0.0), 0.0)->SetPoints({{1, 1, 1}, {2, 2, 2}, {9, 9, 9}});
         // The single point key gives the target (9, 9, 9) at point 2 once the document evaluates.
         // Preparation has to read those evaluated points.
         doc.Evaluate(true, true, true);
       },
       {9, 9, 9},
       {0, 10, 4}},
      {"lift reshaped",
       [](HostDocument&, HostObject&, host::PoseMorphTag& tag) {
         // Only the lift changes, to z 6, so the target morph keeps (3, 3, 3).
         tag.SetMorphPoints(2, {{0, 0, 0}, {10, 0, 0}, {0, 10, 6}});
       },
       {3, 3, 3},
       {0, 10, 6}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    HostDocument doc;
    HostObject& op = AddTriangle(doc);
    HostObject& target = AddTriangle(doc);
    target.SetPoints({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    auto& tag = *op.AddTag(std::make_unique<host::PoseMorphTag>());
    tag.AddMorph("Base", 1.0);
    tag.SetMorphPoints(0, TRIANGLE);
    // Morph 1 takes its shape from the target object, while morph 2 is a lift against the base.
    tag.AddMorph("Target", 1.0).SetTarget(target);
    tag.AddMorph("Lift", 1.0);
    tag.SetMorphPoints(2, {{0, 0, 0}, {10, 0, 0}, {0, 10, 4}});
    // Absolute points, as the exporter reads them.
    const auto point2 = [&](int32_t index)
    {
      // Prepares and switches to absolute on every call, both before and after the change, so each
      // read goes through a fresh preparation.
      Weights().PrepareMorphs(&tag, &doc, true);
      vlm::PoseMorph* morph = Weights().GetMorph(&tag, index);
      morph->SetMode(&doc, &tag, vlm::CAMORPH_MODE_FLAGS_EXPAND | vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_ABS);
      return morph->GetFirst()->GetPoint(2);
    };
    // The readings before the change are the same in every case: the target's (3, 3, 3) and the
    // lift's (0, 10, 4).
    ExpectPoint(point2(1), {3, 3, 3});
    ExpectPoint(point2(2), {0, 10, 4});
    c.change(doc, target, tag);
    ExpectPoint(point2(1), c.targetPoint2);
    ExpectPoint(point2(2), c.liftPoint2);
    // Back to offsets from the base.
    Weights().GetMorph(&tag, 2)->SetMode(&doc, &tag, vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_REL);
    // The base's point 2 is (0, 10, 0), so the offset is (0, 0, z) with the lift's z, e.g. (0, 0,
    // 6) after the reshape.
    ExpectPoint(Weights().GetMorph(&tag, 2)->GetFirst()->GetPoint(2), {0, 0, c.liftPoint2.z});
  }
}

TEST(HostMorph, CurrentStateAppliesTheStrengthsAndDropsTheTag)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  host::PoseMorphTag& tag = AddLiftMorph(op, 0.5);
  // An overall strength of 0.5, times the lift's 0.5, times its rise of 4, gives z 1 in the baked
  // point 2.
  tag.GetSettings()->SetFloat(vlm::PoseMorphParameter::Strength, 0.5);

  vlm::CommandArguments command;
  command.doc = &doc;
  command.op = &op;
  ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, command));
  // The command hands the new object back through result[0], and the caller owns it.
  std::unique_ptr<HostObject> baked(static_cast<HostObject*>(command.result.at(0)));
  EXPECT_EQ(baked->GetTag(vlm::TagType::PoseMorph), nullptr);
  ExpectPoint(baked->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[2], {0, 10, 1});
  // Baking leaves the source object as it was: it keeps its tag and its unmorphed z 0.
  EXPECT_NE(op.GetTag(vlm::TagType::PoseMorph), nullptr);
  ExpectPoint(op.FindTag<host::PointTag>(vlm::TagType::Points)->Data()[2], {0, 10, 0});

  // A tag that does not morph points leaves them alone.
  tag.GetSettings()->SetBool(vlm::PoseMorphParameter::MorphPoints, false);
  // Cleared so that result[0] is the object of this run, not the one that baked already owns.
  command.result.clear();
  ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, command));
  baked.reset(static_cast<HostObject*>(command.result.at(0)));
  ExpectPoint(baked->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[2], {0, 10, 0});
}

TEST(HostPointAnimation, EvaluationBlendsKeysAndKeysCarryTheirPoints)
{
  HostDocument doc;
  HostObject& op = AddTriangle(doc);
  host::HostCurve& curve = op.AddTrack(host::PointAnimationTrackId())->EditCurve();
  curve.AddKey(vlm::Time(0.0), 0.0, vlm::CINTERPOLATION::LINEAR)->SetPoints({{0, 0, 0}, {10, 0, 0}, {0, 10, 0}});
  curve.AddKey(vlm::Time(1.0), 0.0, vlm::CINTERPOLATION::STEP)->SetPoints({{0, 0, 8}, {10, 0, 0}, {0, 10, 0}});
  curve.AddKey(vlm::Time(1.5), 0.0); // no points: passed over
  curve.AddKey(vlm::Time(2.0), 0.0)->SetPoints({{0, 0, 2}, {10, 0, 0}, {0, 10, 0}});
  const struct
  {
    double seconds;
    double z;
  } cases[] = {{-1.0, 0.0}, {0.25, 2.0}, {1.75, 8.0}, {3.0, 2.0}};
  for (const auto& c : cases)
  {
    doc.SetTime(vlm::Time(c.seconds));
    doc.Evaluate(true, true, true);
    EXPECT_DOUBLE_EQ(op.FindTag<host::PointTag>(vlm::TagType::Points)->Data()[0].z, c.z) << c.seconds;
  }

  auto* library = static_cast<vlm::PointAnimationLibrary*>(host::FindLibrary(vlm::PointAnimationLibrary::ID));
  ASSERT_NE(library, nullptr);
  // The point data sits on the key as a custom-data parameter, found by the key's point-data id
  // and the data's type id.
  const vlm::ParameterId id({vlm::KeyParameter::PointData, vlm::PointAnimationData::TYPE_ID});
  vlm::ParameterValue value;
  ASSERT_TRUE(curve.GetKey(1)->GetParameter(id, value));
  const auto* data = static_cast<const vlm::PointAnimationData*>(value.GetCustomData(vlm::PointAnimationData::TYPE_ID));
  ASSERT_NE(data, nullptr);
  // The library maps that data to a tag holding the key's points, here the three points of the
  // step key at 1 s.
  const vlm::Tag* holder = library->GetPointTag(data);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->GetElementCount(), 3);
  ExpectPoint(static_cast<const vlm::Vector*>(holder->GetElements())[0], {0, 0, 8});
  vlm::ParameterValue empty;
  // The key at 1.5 s carries no points, so the parameter is not found and the value stays empty.
  EXPECT_FALSE(curve.GetKey(2)->GetParameter(id, empty));
  EXPECT_EQ(empty.GetCustomData(vlm::PointAnimationData::TYPE_ID), nullptr);
}

TEST(SceneFileMorphs, ReadsPosesTargetsAndPointKeys)
{
  auto doc = host::ParseSceneDocument(R"({"objects": [
    {"type": "polygon", "name": "Shape", "points": [[5,5,5],[6,6,6],[7,7,7]]},
    {"type": "polygon", "name": "Face", "points": [[0,0,0],[10,0,0],[0,10,0]], "polygons": [[0,1,2]],
     "morphs": {"strength": 0.5, "poses": [{"name": "Lift", "strength": 0.4, "points": [[0,0,0],[10,0,0],[0,10,4]]},
                                           {"target": "Shape"}]},
     "tracks": [{"parameter": "points", "keys": [{"frame": 0, "points": [[0,0,1],[10,0,1],[0,10,1]]},
                                                 {"frame": 10}]}]}]})",
                                      "morphs.json", "/tmp");
  ASSERT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  // Face is the second object in the JSON, after Shape.
  HostObject* face = doc.GetValue()->FirstObject()->NextObject();
  auto* tag = face->FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength), 0.5);
  // The JSON leaves morphPoints out, yet the tag reads true.
  EXPECT_TRUE(tag->GetSettings()->GetBool(vlm::PoseMorphParameter::MorphPoints));
  // Two poses in the JSON plus the base at index 0 make three morphs.
  ASSERT_EQ(tag->GetMorphCount(), 3);
  EXPECT_EQ(tag->GetMorph(1)->Name(), "Lift");
  EXPECT_EQ(tag->GetMorph(1)->GetStrength(), 0.4);
  // The target pose gives no strength in the JSON and reads 0.
  EXPECT_EQ(tag->GetMorph(2)->GetStrength(), 0.0);
  // The target pose takes Shape's points, so its point 1 is (6, 6, 6).
  ExpectPoint(tag->GetMorph(2)->Points()->at(1), {6, 6, 6});
  const vlm::Curve* curve = face->FindTrack(host::PointAnimationTrackId())->GetCurve();
  ASSERT_EQ(curve->GetKeyCount(), 2);
  // The frame-10 key has no points and is kept as a key without points, not refused.
  EXPECT_EQ(static_cast<const host::HostKey*>(curve->GetKey(1))->Points(), nullptr);
  // The document opens evaluated at frame 0.
  ExpectPoint(face->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[0], {0, 0, 1});
}

TEST(SceneFileMorphs, StrengthTracksKeyTheOverallStrengthAndEachPose)
{
  // The tracks come before the poses they name.
  auto doc = host::ParseSceneDocument(R"({"document": {"fps": 10, "frame": 5}, "objects": [
    {"type": "polygon", "name": "Face", "points": [[0,0,0],[10,0,0],[0,10,0]], "polygons": [[0,1,2]],
     "morphs": {"tracks": [{"parameter": "strength", "pose": "Lift",
                            "keys": [{"frame": 0, "value": 0, "interpolation": "linear"}, {"frame": 10, "value": 1}]},
                           {"parameter": "strength", "keys": [{"frame": 0, "value": 0.5}]}],
                "poses": [{"name": "Lift", "points": [[0,0,0],[10,0,0],[0,10,4]]}]}}]})",
                                      "morphs.json", "/tmp");
  ASSERT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  // With fps 10 the document opens at frame 5, which is 0.5 s. There the lift's linear 0 -> 1 over
  // frames 0..10 reads 0.5, even though its track comes before the pose in the JSON.
  HostObject* face = doc.GetValue()->FirstObject();
  auto* tag = face->FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph);
  ASSERT_NE(tag, nullptr);
  ASSERT_NE(tag->FindTrack(host::MorphStrengthId(1)), nullptr);
  ASSERT_NE(tag->FindTrack(host::OverallStrengthId()), nullptr);
  // At frame 5: Lift at 0.5, times the overall 0.5.
  EXPECT_DOUBLE_EQ(tag->GetMorph(1)->GetStrength(), 0.5);
  EXPECT_DOUBLE_EQ(tag->GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength), 0.5);
  Points current = TRIANGLE;
  // Deform applies the tag to the base points: point 2 rises by 4 * 0.5 * 0.5 = 1.
  tag->Deform(current);
  ExpectPoint(current[2], {0, 10, 1});
  // 1 s is frame 10 at fps 10, the time of the lift's last key.
  doc.GetValue()->SetTime(vlm::Time(1.0));
  EXPECT_DOUBLE_EQ(tag->GetMorph(1)->GetStrength(), 1.0);
}

TEST(SceneFileMorphs, ErrorsNameTheJsonPath)
{
  // The object's JSON is left open after its own members, ending in a comma, so each case's
  // members complete it.
  const std::string face = R"({"type": "polygon", "name": "Face", "points": [[0,0,0],[1,0,0],[0,1,0]], )";
  // Each case adds members to Face and expects the exact message with the JSON path of the
  // offending member. In the case with two unnamed poses, a track naming "Pose" is reported as not
  // unique, so both poses go by that name.
  const struct
  {
    std::string members;
    std::string message;
  } cases[] = {
      {R"("morphs": {"poses": [{"points": [[0,0,0]]}]})",
       "bad.json: /objects/0/morphs/poses/0/points: expected an array of 3 points, one per point of the object"},
      {R"("morphs": {"poses": [{"strength": 1}]})",
       "bad.json: /objects/0/morphs/poses/0: a pose needs points or a target"},
      {R"("morphs": {"poses": [{"target": "Nose"}]})",
       R"(bad.json: /objects/0/morphs/poses/0/target: unknown target "Nose")"},
      {R"("morphs": {"poses": [{"target": "Dot"}]})",
       R"(bad.json: /objects/0/morphs/poses/0/target: expected a target with 3 points, "Dot" has 1)"},
      {R"("morphs": {"morphPoints": 1, "poses": []})",
       "bad.json: /objects/0/morphs/morphPoints: expected true or false"},
      {R"("tracks": [{"parameter": "points", "keys": [{"frame": 0, "points": [[0,0,0]]}]}])",
       "bad.json: /objects/0/tracks/0/keys/0/points: expected an array of 3 points, one per point of the object"},
      {R"("tracks": [{"parameter": "points", "keys": [{"frame": 0, "value": 1}]}])",
       "bad.json: /objects/0/tracks/0/keys/0/value: unknown member (known here: frame, points, interpolation)"},
      {R"("morphs": {"poses": [{"points": [[0,0,1],[1,0,0],[0,1,0]]}],
                     "tracks": [{"parameter": "strength", "pose": "Smile", "keys": [{"frame": 0, "value": 1}]}]})",
       R"(bad.json: /objects/0/morphs/tracks/0/pose: unknown pose "Smile")"},
      {R"("morphs": {"poses": [{"points": [[0,0,1],[1,0,0],[0,1,0]]}, {"points": [[0,0,2],[1,0,0],[0,1,0]]}],
                     "tracks": [{"parameter": "strength", "pose": "Pose", "keys": [{"frame": 0, "value": 1}]}]})",
       R"(bad.json: /objects/0/morphs/tracks/0/pose: pose name "Pose" is not unique)"},
      {R"("morphs": {"poses": [], "tracks": [{"parameter": "strength", "keys": [{"frame": 0, "value": 1}]},
                                             {"parameter": "strength", "keys": [{"frame": 5, "value": 0}]}]})",
       "bad.json: /objects/0/morphs/tracks/1: a second track of the overall strength"},
      {R"("morphs": {"poses": [], "tracks": [{"keys": [{"frame": 0, "value": 1}]}]})",
       "bad.json: /objects/0/morphs/tracks/0/parameter: missing"},
      {R"("morphs": {"poses": [], "tracks": [{"parameter": "position", "keys": [{"frame": 0, "value": 1}]}]})",
       R"(bad.json: /objects/0/morphs/tracks/0/parameter: expected "strength")"},
      {R"("morphs": {"poses": [], "tracks": [{"parameter": "strength", "keys": [{"frame": 0}]}]})",
       "bad.json: /objects/0/morphs/tracks/0/keys/0/value: missing"},
      {R"("morphs": {"poses": [], "tracks": [{"parameter": "strength"}]})",
       "bad.json: /objects/0/morphs/tracks/0/keys: missing"},
  };
  for (const auto& c : cases)
  {
    // A second object, "Dot", with a single point follows, so a target of the wrong size can be
    // named. Every message starts with the file name given here.
    auto result = host::ParseSceneDocument(R"({"objects": [)" + face + c.members +
                                               R"(}, {"type": "polygon", "name": "Dot", "points": [[0,0,0]]}]})",
                                           "bad.json", "/tmp");
    // Every case must fail, and its message is compared as a whole.
    ASSERT_FALSE(result.IsOk()) << c.members;
    EXPECT_EQ(result.GetError().GetMessage(), c.message);
  }
}

} // namespace
