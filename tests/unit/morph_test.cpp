// Morph targets from morph tags and point-animation keys, exported in-process and read back with tinygltf.
#include "gltf.h"
#include "gltfmorph.h"
#include "inprocess.h"
#include "scene_morph.h"
#include "support.h"

#include <algorithm>
#include <functional>
#include <numbers>

namespace
{

using Points = std::vector<vlm::Vector>;

// The eight corners of a cube of side 2 centred on the origin. Indices 0 to 3 lie at z = -1 and 4
// to 7 at z = 1, and the quads in AddCube index these points.
Points CubePoints()
{
  return {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
}

// Takes the points by value and returns the copy with one point offset, so calls can be nested to
// move several points. The index is not checked. For example, moving point 2 by (0.25, -0.5, 0.75)
// turns (1, 1, -1) into (1.25, 0.5, -0.25).
Points Moved(Points points, size_t point, const vlm::Vector& by)
{
  vlm::Vector& p = points[point];
  p = {p.x + by.x, p.y + by.y, p.z + by.z};
  return points;
}

// A point as the mesh writes it, in Float64.
vlm::Vector Written(const vlm::Vector& p, const GLTFOptions& options)
{
  // Mirrors how the exporter writes a point: z is negated first, then every axis is scaled. For
  // example, with flip on and scale 2.5, the corner (-1, -1, -1) becomes (-2.5, -2.5, 2.5).
  const double z = options._flipZ ? -p.z : p.z;
  return {p.x * options._scale, p.y * options._scale, z * options._scale};
}

// Allows 1e-5 per axis, which leaves room for values that were written as Float32 and read back.
void ExpectNear(const vlm::Vector& actual, const vlm::Vector& expected, const std::string& what)
{
  EXPECT_NEAR(actual.x, expected.x, 1e-5) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-5) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-5) << what;
}

// A morph tag whose base is the object's shape.
host::PoseMorphTag& AddMorphTag(host::HostObject& op)
{
  // Dereferences the object's point tag without a check, so the object must already have points.
  // The base morph at index 0 is a copy of the object's shape at this moment.
  auto& tag = *op.AddTag(std::make_unique<host::PoseMorphTag>());
  tag.AddMorph("Base", 1.0);
  tag.SetMorphPoints(0, op.FindTag<host::PointTag>(vlm::TagType::Points)->Data());
  return tag;
}

void AddMorph(host::PoseMorphTag& tag, double strength, Points shape)
{
  // The new pose is always the last morph, so GetMorphCount() - 1 is its index; the base sits at 0
  // before any pose is added.
  tag.AddMorph("Pose", strength);
  tag.SetMorphPoints(tag.GetMorphCount() - 1, std::move(shape));
}

host::HostCurve& AddPointAnimation(host::HostObject& op)
{
  // Keys added to this curve carry whole point sets; the exporter turns each key into one morph
  // target.
  return op.AddTrack(host::PointAnimationTrackId())->EditCurve();
}

class MorphTest : public vlmtest::InProcessHost
{
protected:
  // The document owns the inserted object, and the returned reference stays usable for the rest of
  // the test.
  host::HostObject& AddCube(const char* name)
  {
    auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
    op->SetName(name);
    op->SetPoints(CubePoints());
    op->SetPolygons({{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}});
    return *doc.InsertObject(std::move(op));
  }

  // Runs the export without WriteGLTF, so only its result matters. The failure tests use this to
  // read the error message.
  vlm::Result<void> Export(const GLTFOptions& options)
  {
    auto exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
    return exporter->Export();
  }

  // Exports under the test output folder and reads the file back.
  ::testing::AssertionResult ExportFile(const std::string& name, const GLTFOptions& options, tinygltf::Model& model)
  {
    const std::string path = vlmtest::OutputPath("morph/" + name);
    auto exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
    vlm::Result<void> result = exporter->Export();
    // WriteGLTF runs only when Export succeeded. Either error becomes an assertion failure
    // carrying the error text, and otherwise the result of reading the file back with tinygltf is
    // returned.
    if (result)
      result = exporter->WriteGLTF();
    if (!result)
      return ::testing::AssertionFailure() << result.GetError().ToString();
    return vlmtest::LoadGltf(path, model);
  }

  // Options that take targets from point-animation keys only and ignore morph tags.
  static GLTFOptions PointAnimationOptions()
  {
    GLTFOptions options;
    options._morphTagTargets = false;
    options._pointAnimationTargets = true;
    return options;
  }

  host::HostDocument doc;
};

// One export setting per instance. The part of the file name before the first dot also names the
// instance.
struct BaseCase
{
  const char* file;
  bool flip;
  double scale;
};

class MorphBaseTest : public MorphTest, public ::testing::WithParamInterface<BaseCase>
{
};

// Poses at non-zero strengths deform the current state. The mesh is the tag's base (here not the object's own points),
// so that a viewer at the default weights shows the host's current shape, each pose counted once.
TEST_P(MorphBaseTest, BasePlusWeightedDeltasIsTheCurrentShape)
{
  // Each instance writes its own file with a different flip and scale, so the checks below go
  // through Written.
  const BaseCase& c = GetParam();
  host::HostObject& cube = AddCube("cube");
  host::PoseMorphTag& tag = *cube.AddTag(std::make_unique<host::PoseMorphTag>());
  tag.AddMorph("Base", 1.0);
  // The base differs from the cube at points 2 and 4. If the exporter wrote the object's own
  // points instead of the tag's base, the base check would fail at those vertices.
  const Points base = Moved(Moved(CubePoints(), 2, {0.25, -0.5, 0.75}), 4, {-1, 0, 2});
  tag.SetMorphPoints(0, base);
  // Pose 0 moves point 0, and pose 1 moves points 6 and 2, so point 2 is moved both in the base
  // and in pose 1.
  const Points shapes[] = {Moved(base, 0, {0, 1, 0}), Moved(Moved(base, 6, {1, 0, -3}), 2, {0, 0, 1})};
  AddMorph(tag, 0.4, shapes[0]);
  AddMorph(tag, 1.0, shapes[1]);
  // An overall strength of 0.5 halves each pose, giving expected weights of 0.2 and 0.5.
  tag.GetSettings()->SetFloat(vlm::PoseMorphParameter::Strength, 0.5);
  // The host's own deformation of the plain cube is the shape a viewer must show at the written
  // default weights.
  Points current = CubePoints();
  tag.Deform(current);

  GLTFOptions options;
  options._flipZ = c.flip;
  options._scale = c.scale;
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile(c.file, options, model));
  ASSERT_EQ(model.meshes.size(), 1u);
  const std::vector<double> weights = model.meshes[0].weights;
  // Compared exactly, since the weights are expected to be these double products as written.
  EXPECT_EQ(weights, (std::vector<double>{0.4 * 0.5, 1.0 * 0.5}));
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  ASSERT_EQ(primitive.targets.size(), 2u);
  ASSERT_EQ(weights.size(), 2u);
  const Points written = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  ASSERT_EQ(written.size(), 8u);
  std::vector<Points> deltas;
  for (const auto& target : primitive.targets)
  {
    deltas.push_back(vlmtest::AccessorVectors(model, target.at("POSITION")));
    ASSERT_EQ(deltas.back().size(), written.size());
  }
  for (size_t v = 0; v < written.size(); ++v)
  {
    const std::string at = " vertex " + std::to_string(v);
    // The written positions must be the tag's base, not the object's points.
    ExpectNear(written[v], Written(base[v], options), "base" + at);
    vlm::Vector shown = written[v];
    for (size_t t = 0; t < deltas.size(); ++t)
    {
      const vlm::Vector& d = deltas[t][v];
      // Base plus a target's delta must give that pose's shape as written.
      ExpectNear({written[v].x + d.x, written[v].y + d.y, written[v].z + d.z}, Written(shapes[t][v], options),
                 "target " + std::to_string(t) + at);
      // Accumulates base plus the sum of weight times delta over all targets, the blend a viewer
      // applies at the default weights.
      shown = {shown.x + weights[t] * d.x, shown.y + weights[t] * d.y, shown.z + weights[t] * d.z};
    }
    ExpectNear(shown, Written(current[v], options), "current shape" + at);
  }
  // Points that no pose moves give exact zeros, since base and shape are written the same way.
  for (size_t v : {1, 3, 5, 7})
    for (const Points& target : deltas)
      EXPECT_TRUE(target[v].x == 0.0 && target[v].y == 0.0 && target[v].z == 0.0) << v;
}

INSTANTIATE_TEST_SUITE_P(Options, MorphBaseTest,
                         ::testing::Values(BaseCase{"base.gltf", false, 1.0}, BaseCase{"base_flipped.gltf", true, 1.0},
                                           BaseCase{"base_flipped_scaled.gltf", true, 2.5}),
                         [](const ::testing::TestParamInfo<BaseCase>& info)
                         {
                           // Turns, for example, "base_flipped_scaled.gltf" into the instance name
                           // "base_flipped_scaled".
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// A tag that leaves the points alone has no point data in its morphs: the mesh is the object as it is, without
// targets, and the export goes on.
TEST_F(MorphTest, TagThatMorphsNoPointsGivesNoTargetsAndOneLine)
{
  host::HostObject& cube = AddCube("cube");
  host::PoseMorphTag& tag = AddMorphTag(cube);
  AddMorph(tag, 1.0, Moved(CubePoints(), 0, {0, 5, 0}));
  // With point morphing off, the pose that moves point 0 up by 5 must have no effect on the
  // export.
  tag.GetSettings()->SetBool(vlm::PoseMorphParameter::MorphPoints, false);

  GLTFOptions options;
  // Without the z flip, the written positions can be compared with the raw cube corners.
  options._flipZ = false;
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("morphs_no_points.gltf", options, model));
  ASSERT_EQ(model.meshes.size(), 1u);
  EXPECT_TRUE(model.meshes[0].weights.empty());
  EXPECT_TRUE(model.meshes[0].primitives[0].targets.empty());
  const Points written = vlmtest::AccessorVectors(model, model.meshes[0].primitives[0].attributes.at("POSITION"));
  ASSERT_EQ(written.size(), 8u);
  for (size_t v = 0; v < written.size(); ++v)
    ExpectNear(written[v], CubePoints()[v], "vertex " + std::to_string(v));
  // The exporter must report the object exactly once, even though the tag holds a pose besides the
  // base.
  const auto lines = std::count_if(diagnostics.begin(), diagnostics.end(),
                                   [](const std::string& line) {
                                     return line.find("\"cube\"") != std::string::npos &&
                                            line.find("morphs no points") != std::string::npos;
                                   });
  EXPECT_EQ(lines, 1);
}

TEST_F(MorphTest, OnlyTheBaseMorphGivesNoTargets)
{
  host::HostObject& cube = AddCube("cube");
  AddMorphTag(cube);
  // The tag exists, yet a tag holding only its base counts as having no morph targets, so the
  // default export writes neither weights nor targets.
  EXPECT_NE(GetMorphTag(&cube), nullptr);
  EXPECT_FALSE(HasMorphTargets(&cube));
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("base_only.gltf", {}, model));
  EXPECT_TRUE(model.meshes[0].weights.empty());
  EXPECT_TRUE(model.meshes[0].primitives[0].targets.empty());
}

// A weight is written for readers that hold it as a 32-bit float, so one beyond that range fails naming the object.
TEST_F(MorphTest, WeightBeyondFloat32FailsNamingTheObject)
{
  host::HostObject& cube = AddCube("cube");
  host::PoseMorphTag& tag = AddMorphTag(cube);
  AddMorph(tag, 0.5, Moved(CubePoints(), 0, {0, 1, 0}));
  // 1e39 is above the largest finite Float32, which is about 3.4e38. The message counts targets
  // without the base, so this pose is target 1.
  AddMorph(tag, 1e39, Moved(CubePoints(), 1, {0, 1, 0}));
  const vlm::Result<void> result = Export({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.GetError().GetMessage(),
            "Object \"cube\": its morph target 1 has a weight of 1e+39, not a finite Float32");
}

TEST_F(MorphTest, PointAnimationKeysBecomeTargetsAgainstTheExportedShape)
{
  host::HostObject& cube = AddCube("cube");
  host::HostCurve& curve = AddPointAnimation(cube);
  const Points keys[] = {Moved(CubePoints(), 1, {0, 0, 2}), Moved(CubePoints(), 2, {3, 0, 0}),
                         Moved(CubePoints(), 7, {0, -1, 1})};
  // Keys sit at frames 0, 10 and 20 at 30 frames per second, and each moves a different point.
  for (int k = 0; k < 3; ++k)
    curve.AddKey(vlm::Time(10.0 * k, 30.0), 0.0, vlm::CINTERPOLATION::LINEAR)->SetPoints(keys[k]);
  // The exported frame lies between the first two keys.
  doc.SetTime(vlm::Time(5.0, 30.0));
  // Frame 5 lies halfway between the first two keys, so the evaluated points are a blend of them
  // and not the cube itself.
  doc.Evaluate(true, true, true);
  const Points current = cube.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  EXPECT_TRUE(HasPointAnimationTrack(&cube));

  const GLTFOptions options = PointAnimationOptions();
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("point_keys.gltf", options, model));
  // All weights are 0, so at the default weights a viewer shows the exported frame.
  EXPECT_EQ(model.meshes[0].weights, (std::vector<double>{0.0, 0.0, 0.0}));
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  ASSERT_EQ(primitive.targets.size(), 3u);
  for (size_t k = 0; k < 3; ++k)
  {
    const Points deltas = vlmtest::AccessorVectors(model, primitive.targets[k].at("POSITION"));
    ASSERT_EQ(deltas.size(), current.size());
    for (size_t p = 0; p < current.size(); ++p)
    {
      // Each delta is a key's shape minus the evaluated shape, both as written, so flip and scale
      // are applied to both sides.
      const vlm::Vector key = Written(keys[k][p], options), base = Written(current[p], options);
      ExpectNear(deltas[p], {key.x - base.x, key.y - base.y, key.z - base.z},
                 "key " + std::to_string(k) + " point " + std::to_string(p));
    }
  }
}

TEST_F(MorphTest, KeyWithoutPointsWritesZeroDeltas)
{
  host::HostObject& cube = AddCube("cube");
  host::HostCurve& curve = AddPointAnimation(cube);
  curve.AddKey(vlm::Time(0.0), 0.0)->SetPoints(Moved(CubePoints(), 3, {1, 1, 1}));
  // This middle key carries no points, yet it still becomes a target.
  curve.AddKey(vlm::Time(1.0), 0.0);
  curve.AddKey(vlm::Time(2.0), 0.0)->SetPoints(Moved(CubePoints(), 4, {1, 1, 1}));

  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("key_without_points.gltf", PointAnimationOptions(), model));
  EXPECT_EQ(model.meshes[0].weights.size(), 3u);
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  ASSERT_EQ(primitive.targets.size(), 3u);
  const int accessor = primitive.targets[1].at("POSITION");
  // The target for the key without points still has a full buffer view: 8 vertices of three
  // Float32 values at 4 bytes each, which is 12 bytes a vertex.
  EXPECT_EQ(model.bufferViews[model.accessors[accessor].bufferView].byteLength, 8u * 12u);
  for (const vlm::Vector& d : vlmtest::AccessorVectors(model, accessor))
    EXPECT_TRUE(d.x == 0.0 && d.y == 0.0 && d.z == 0.0);
}

TEST_F(MorphTest, ScaleAndFlipMoveEverySplitCopyOfAPoint)
{
  host::HostObject& cube = AddCube("cube");
  // Hard edges: every corner of the cube splits into three vertices.
  cube.AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(10.0 * std::numbers::pi / 180.0);
  // A pose at strength 0 moves point 0 by 1 along z. It still yields a target, whose weight is
  // simply 0.
  AddMorph(AddMorphTag(cube), 0.0, Moved(CubePoints(), 0, {0, 0, 1}));

  GLTFOptions options;
  // The z flip stays at its default, which the expected delta of (0, 0, -2) relies on: +1 in z is
  // negated, then doubled.
  options._scale = 2.0;
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("scaled_flipped.gltf", options, model));
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  const Points base = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  const Points deltas = vlmtest::AccessorVectors(model, primitive.targets.at(0).at("POSITION"));
  // Splitting at the hard edges gives 8 corners times 3 vertices, which is 24.
  ASSERT_EQ(base.size(), 24u);
  ASSERT_EQ(deltas.size(), base.size());
  const vlm::Vector point0 = Written(CubePoints()[0], options);
  int copies = 0;
  for (size_t v = 0; v < base.size(); ++v)
  {
    // An exact comparison finds every written copy of point 0. Each copy must carry the same delta
    // and every other vertex a zero delta, and 3 copies are expected.
    const bool isPoint0 = base[v].x == point0.x && base[v].y == point0.y && base[v].z == point0.z;
    copies += isPoint0;
    ExpectNear(deltas[v], isPoint0 ? vlm::Vector{0, 0, -2} : vlm::Vector{}, "vertex " + std::to_string(v));
  }
  EXPECT_EQ(copies, 3);
}

TEST_F(MorphTest, LookupsReadTargetObjectsInTheDocument)
{
  host::HostObject& cube = AddCube("cube");
  host::HostObject& target = AddCube("target");
  // The target's point 5 moves from (1, -1, 1) to (1, 1, 1), which is what the lookup at index 1
  // must return.
  target.SetPoints(Moved(CubePoints(), 5, {0, 2, 0}));
  host::PoseMorphTag& tag = AddMorphTag(cube);
  tag.AddMorph("Target", 1.0).SetTarget(target);

  // Morph 1 takes its shape from the target object, which is found only through the given
  // document.
  EXPECT_EQ(GetMorphTargetObject(&cube, &doc, 1), &target);
  EXPECT_EQ(GetMorphTargetObject(&cube, nullptr, 1), nullptr) << "targets are resolved in the given document only";
  vlm::Result<int32_t> count = GetMorphPointCount(&cube, &doc, 1);
  ASSERT_TRUE(count.IsOk());
  EXPECT_EQ(count.GetValue(), 8);
  Points positions(8);
  ASSERT_TRUE(GetMorphPositions(&cube, &doc, 1, positions, 8).IsOk());
  ExpectNear(positions[5], {1, 1, 1}, "target point 5");

  const struct
  {
    size_t listSize;
    int32_t pointCount;
    std::string message;
  } cases[] = {
      {7, 8, "Illegal argument: Condition positions.GetCount() == pointCount not fulfilled. "},
      {9, 9, "Illegal state: Condition ToPoly(target)->GetPointCount() == pointCount not fulfilled. "},
  };
  for (const auto& c : cases)
  {
    Points list(c.listSize);
    vlm::Result<void> result = GetMorphPositions(&cube, &doc, 1, list, c.pointCount);
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetMessage(), c.message);
  }
  EXPECT_EQ(GetMorphPointCount(nullptr, &doc, 1).GetError().GetMessage(),
            "Illegal argument: Condition op not fulfilled. ");
  // Without point morphing the tag offers no point data at all.
  tag.GetSettings()->SetBool(vlm::PoseMorphParameter::MorphPoints, false);
  EXPECT_EQ(GetMorphTargetObject(&cube, &doc, 1), nullptr);
  EXPECT_EQ(GetMorphNode(&cube, &doc, 1), nullptr);
}

// The walk reads morphs on a baked copy, which belongs to no document: a morph that takes its shape from a target
// object (here never read into the tag before the export) is resolved in the exporter's document.
TEST_F(MorphTest, TargetObjectOfABakedCopyIsFoundInTheExportedDocument)
{
  host::HostObject& cube = AddCube("cube");
  host::HostObject& target = AddCube("target");
  const Points shape = Moved(CubePoints(), 5, {0, 2, 0});
  target.SetPoints(shape);
  // The morph has strength 0.5 and takes its shape from the target object. Unlike the failure case
  // that prepares its morphs, this target is never read into the tag before the export.
  AddMorphTag(cube).AddMorph("Target", 0.5).SetTarget(target);

  GLTFOptions options;
  options._flipZ = false;
  tinygltf::Model model;
  ASSERT_TRUE(ExportFile("target_object.gltf", options, model));
  // The cube is checked as node 0, so its mesh is taken from that node.
  ASSERT_EQ(model.nodes.at(0).name, "cube");
  const tinygltf::Mesh& mesh = model.meshes.at(size_t(model.nodes[0].mesh));
  EXPECT_EQ(mesh.weights, (std::vector<double>{0.5}));
  const tinygltf::Primitive& primitive = mesh.primitives.at(0);
  ASSERT_EQ(primitive.targets.size(), 1u);
  const Points base = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  const Points deltas = vlmtest::AccessorVectors(model, primitive.targets[0].at("POSITION"));
  ASSERT_EQ(base.size(), shape.size());
  ASSERT_EQ(deltas.size(), shape.size());
  // With the z flip off, base point 5 is the cube's own corner (1, -1, 1).
  ExpectNear(base[5], {1, -1, 1}, "point 5 of the base");
  for (size_t v = 0; v < shape.size(); ++v)
    ExpectNear({base[v].x + deltas[v].x, base[v].y + deltas[v].y, base[v].z + deltas[v].z}, shape[v],
               "vertex " + std::to_string(v));
  // At weight 0.5, (1, -1, 1) plus half of (0, 2, 0) gives (1, 0, 1).
  ExpectNear({base[5].x + 0.5 * deltas[5].x, base[5].y + 0.5 * deltas[5].y, base[5].z + 0.5 * deltas[5].z}, {1, 0, 1},
             "point 5 half way to the target at the default weight");
}

// setUp receives the document and the cube to build the failing state. pointAnimation selects the
// point-animation options instead of the defaults.
struct FailureCase
{
  const char* name;
  std::function<void(host::HostDocument&, host::HostObject&)> setUp;
  bool pointAnimation;
  std::string message;
};

class MorphFailureTest : public MorphTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(MorphFailureTest, ExportFailsWithTheConditionText)
{
  const FailureCase& c = GetParam();
  c.setUp(doc, AddCube("cube"));
  vlm::Result<void> result = Export(c.pointAnimation ? PointAnimationOptions() : GLTFOptions{});
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetMessage(), c.message);
}

// Both morph-tag cases fail on the same point-count condition, whether the extra point comes from
// a pose or from a target object.
const std::string COUNT_MISMATCH = "Illegal state: Condition pointCount == ToPoly(op)->GetPointCount() not fulfilled. ";

INSTANTIATE_TEST_SUITE_P(
    Morphs, MorphFailureTest,
    ::testing::Values(
        FailureCase{"MorphWithOnePointMore",
                    [](host::HostDocument&, host::HostObject& cube)
                    {
                      // One point more than the cube's eight.
                      Points wide = CubePoints();
                      wide.push_back({0, 0, 0});
                      AddMorph(AddMorphTag(cube), 1.0, wide);
                    },
                    false, COUNT_MISMATCH},
        FailureCase{"TargetWithOnePointMore",
                    [](host::HostDocument& doc, host::HostObject& cube)
                    {
                      auto target = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
                      Points wide = CubePoints();
                      wide.push_back({0, 0, 0});
                      target->SetPoints(wide);
                      host::PoseMorphTag& tag = AddMorphTag(cube);
                      tag.AddMorph("Target", 1.0).SetTarget(*doc.InsertObject(std::move(target)));
                      // The tag reads its target's shape through the document before the export,
                      // so the nine-point target reaches the count check.
                      tag.PrepareMorphs(&doc);
                    },
                    false, COUNT_MISMATCH},
        FailureCase{
            "PointAnimationKeyWithTooFewPoints",
            [](host::HostDocument&, host::HostObject& cube)
            {
              // A key holding seven points fails a different condition, on the key's element
              // count.
              Points few = CubePoints();
              few.pop_back();
              AddPointAnimation(cube).AddKey(vlm::Time(0.0), 0.0)->SetPoints(few);
            },
            true, "Illegal state: Condition holder->GetElementCount() == ToPoly(op)->GetPointCount() not fulfilled. "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
