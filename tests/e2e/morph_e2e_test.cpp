// The morph sample scenes exported through the loaded plug-in: each target's deltas added to the mesh's positions
// give the shape of its morph or point-animation key.
#include "scene_morph.h"
#include "scenefile.h"
#include "support.h"

#include <algorithm>
#include <cmath>

namespace
{

using Points = std::vector<vlm::Vector>;

// One export of a morph sample scene: the scene file, the output file under morph/, whether z is
// negated, the exporter's unit text and the factor that takes the scenes' centimetres into that
// unit.
struct Case
{
  const char* scene;
  const char* file;
  bool flip;
  const char* unit; // export unit; the scenes are in centimetres
  double unitScale;
};

// Maps a host point into the file's coordinates by scaling every axis and negating z when flip is
// set; with "mm" (scale 10) and flip, (1, 2, 3) becomes (10, 20, -30).
vlm::Vector Written(const vlm::Vector& p, const Case& c)
{
  return {p.x * c.unitScale, p.y * c.unitScale, (c.flip ? -p.z : p.z) * c.unitScale};
}

double Distance(const vlm::Vector& a, const vlm::Vector& b)
{
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// What one sample scene's object should export: the mesh's points, per target the shape and default weight, and the
// host's current shape, which the mesh plus the targets at their default weights show.
struct Expected
{
  Points points;
  std::vector<Points> shapes;
  std::vector<double> weights;
  Points current;
};

// The mesh is the tag's base points, and the current shape is the point tag's data run through the
// tag's Deform. Each target's weight is the morph's strength times the tag's Strength, read with
// 1.0 as the fallback.
Expected ExpectedMorphs(const host::HostObject& op)
{
  const auto* tag = op.FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph);
  Points current = op.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  tag->Deform(current);
  Expected expected{*tag->BasePoints(), {}, {}, current};
  const double overall = tag->GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength, 1.0);
  // The loop starts at index 1, so morph 0 yields no target.
  for (int32_t i = 1; i < tag->GetMorphCount(); ++i)
  {
    expected.shapes.push_back(*tag->GetMorph(i)->Points());
    expected.weights.push_back(tag->GetMorph(i)->GetStrength() * overall);
  }
  return expected;
}

// The point tag's data serves as both the mesh and the current shape. Every key of the
// point-animation track becomes a target with weight 0, so the mesh plus the targets at their
// default weights is the points unchanged.
Expected ExpectedKeys(const host::HostObject& op)
{
  const Points& points = op.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  Expected expected{points, {}, {}, points};
  const vlm::Curve* curve = op.FindTrack(host::PointAnimationTrackId())->GetCurve();
  for (int32_t k = 0; k < curve->GetKeyCount(); ++k)
  {
    expected.shapes.push_back(*static_cast<const host::HostKey*>(curve->GetKey(k))->Points());
    expected.weights.push_back(0.0);
  }
  return expected;
}

class MorphE2E : public ::testing::TestWithParam<Case>
{
};

TEST_P(MorphE2E, TargetsAddedToTheMeshGiveEachShape)
{
  const Case c = GetParam();
  vlmtest::LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  auto doc = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/" + c.scene);
  ASSERT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  const host::HostObject& op = *doc.GetValue()->FirstObject();
  // The presence of the point-animation track picks both the expectation and the
  // GLTFEXPORTER_MORPHS setting below.
  const bool keys = op.FindTrack(host::PointAnimationTrackId()) != nullptr;
  const Expected expected = keys ? ExpectedKeys(op) : ExpectedMorphs(op);
  ASSERT_GE(expected.shapes.size(), 2u);

  const std::string path = vlmtest::OutputPath(std::string("morph/") + c.file);
  host::SettingTexts settings = {{"GLTFEXPORTER_FLIPZ", c.flip ? "true" : "false"}, {"GLTFEXPORTER_SCALE", c.unit}};
  if (keys)
    settings.push_back({"GLTFEXPORTER_MORPHS", "GLTFEXPORTER_MORPHS_POINTANIMATION"});
  if (path.ends_with(".glb"))
    settings.push_back({"GLTFEXPORTER_BINARY", "true"});
  host.answer = vlm::GEMB_R_V_YES; // replace the file of an earlier run
  ASSERT_EQ(host.Export(doc.GetValue().get(), path, settings), 0);

  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.meshes.size(), 1u);
  // Doubles are compared exactly, element by element, so the exported default weights must match
  // the host's products with no rounding.
  EXPECT_EQ(model.meshes[0].weights, expected.weights);
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  ASSERT_EQ(primitive.targets.size(), expected.shapes.size());
  const Points base = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  // There may be more vertices than points, and several vertices may then name the same point.
  ASSERT_GE(base.size(), expected.points.size());
  std::vector<Points> deltas;
  for (const auto& target : primitive.targets)
  {
    deltas.push_back(vlmtest::AccessorVectors(model, target.at("POSITION")));
    ASSERT_EQ(deltas.back().size(), base.size());
  }
  // For each vertex: find its point, check that each target's delta moves the vertex onto that
  // target's shape, and add up the weighted deltas.
  for (size_t v = 0; v < base.size(); ++v)
  {
    // The scenes' points are far apart, so a vertex's position names its point.
    size_t point = 0;
    for (size_t p = 1; p < expected.points.size(); ++p)
      if (Distance(Written(expected.points[p], c), base[v]) < Distance(Written(expected.points[point], c), base[v]))
        point = p;
    // The tolerance is absolute and is not scaled by the unit, unlike the morph-animation test's
    // kTolerance.
    ASSERT_LT(Distance(Written(expected.points[point], c), base[v]), 1e-4) << "vertex " << v;
    vlm::Vector shown = base[v];
    for (size_t t = 0; t < deltas.size(); ++t)
    {
      const vlm::Vector& d = deltas[t][v];
      const vlm::Vector moved{base[v].x + d.x, base[v].y + d.y, base[v].z + d.z};
      EXPECT_LT(Distance(moved, Written(expected.shapes[t][point], c)), 1e-4) << "target " << t << " vertex " << v;
      const double w = expected.weights[t];
      shown = {shown.x + w * d.x, shown.y + w * d.y, shown.z + w * d.z};
    }
    // The mesh plus every delta at its default weight must give the host's current, deformed
    // shape.
    EXPECT_LT(Distance(shown, Written(expected.current[point], c)), 1e-4) << "default weights, vertex " << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, MorphE2E,
                         ::testing::Values(Case{"face_morphs.json", "face_morphs.gltf", true, "cm", 1.0},
                                           Case{"face_morphs.json", "face_morphs_m.glb", false, "1 m", 0.01},
                                           Case{"point_animation.json", "point_animation.gltf", true, "cm", 1.0},
                                           Case{"point_animation.json", "point_animation_mm.glb", true, "mm", 10.0}),
                         [](const ::testing::TestParamInfo<Case>& info)
                         {
                           // The test name is the file name with its dots turned into underscores,
                           // so "face_morphs_m.glb" names the case face_morphs_m_glb.
                           std::string name = info.param.file;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

} // namespace
