// The morph-animated sample scenes exported through the loaded plug-in and read back with tinygltf: the mesh plus its
// targets at the weights sampled from the file with glTF's rules gives the host's evaluated points at every key time
// within the document's range.
#include "scene.h"
#include "scene_morph.h"
#include "scenefile.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace
{

using Points = std::vector<vlm::Vector>;

// In centimetres: Float32 rounding of positions and weights on the scenes' sheets of about 30 cm.
constexpr double kTolerance = 4e-5;

struct Case
{
  const char* scene;
  const char* file;
  bool pointAnimation; // the targets are the point-animation keys, not the morph tag's poses
  bool flip;
  const char* unit; // export unit; the scenes are in centimetres
  double unitScale;
  const char* interpolation; // of the weights
  bool bake = false;         // with two sub-steps per frame
};

void PrintTo(const Case& c, std::ostream* os)
{
  *os << c.file;
}

vlm::Vector Written(const vlm::Vector& p, const Case& c)
{
  return {p.x * c.unitScale, p.y * c.unitScale, (c.flip ? -p.z : p.z) * c.unitScale};
}

double Distance(const vlm::Vector& a, const vlm::Vector& b)
{
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

struct Earlier
{
  bool operator()(const vlm::Time& a, const vlm::Time& b) const { return a < b; }
};
// Exact times: a time in whole milliseconds would miss a frame and blend otherwise.
using TimeSet = std::set<vlm::Time, Earlier>;

// The key times of the object's point-animation track or of its morph tag's strength tracks.
TimeSet KeyTimes(const host::HostObject& op, bool pointAnimation)
{
  std::vector<const vlm::Curve*> curves;
  if (pointAnimation)
    curves.push_back(op.FindTrack(host::PointAnimationTrackId())->GetCurve());
  else
    for (const auto& track : op.FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph)->Tracks().All())
      curves.push_back(track->GetCurve());
  TimeSet times;
  for (const vlm::Curve* curve : curves)
    for (int32_t k = 0; k < curve->GetKeyCount(); ++k)
      times.insert(curve->GetKey(k)->GetTime());
  return times;
}

// The host's current state of op at time t: its points as the host evaluates them.
Points HostPoints(host::HostDocument& doc, host::HostObject& op, const vlm::Time& t)
{
  doc.SetTime(t);
  doc.Evaluate(true, false, false);
  vlm::CommandArguments arguments;
  arguments.doc = &doc;
  arguments.op = &op;
  EXPECT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, arguments));
  EXPECT_EQ(arguments.result.size(), 1u);
  std::unique_ptr<host::HostObject> state(static_cast<host::HostObject*>(arguments.result.at(0)));
  return state->FindTag<host::PointTag>(vlm::TagType::Points)->Data();
}

// The exported mesh's points: the morph tag's base, or the points at the document's frame.
Points MeshPoints(host::HostDocument& doc, host::HostObject& op, bool pointAnimation)
{
  if (pointAnimation)
    return HostPoints(doc, op, doc.GetTime());
  return *op.FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph)->BasePoints();
}

class MorphAnimationE2E : public ::testing::TestWithParam<Case>
{
};

TEST_P(MorphAnimationE2E, MorphedVerticesFollowTheHostsPoints)
{
  const Case c = GetParam();
  vlmtest::LoadedHost loaded;
  ASSERT_TRUE(loaded.IsLoaded());
  auto loadedDoc = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/" + c.scene);
  ASSERT_TRUE(loadedDoc.IsOk()) << loadedDoc.GetError().GetMessage();
  host::HostDocument& doc = *loadedDoc.GetValue();
  host::HostObject& op = *doc.FirstObject();
  const std::string path = vlmtest::OutputPath("morph_animation/" + std::string(c.file));
  std::filesystem::remove(path);
  host::SettingTexts settings = {{"GLTFEXPORTER_FLIPZ", c.flip ? "true" : "false"},
                                 {"GLTFEXPORTER_SCALE", c.unit},
                                 {"GLTFEXPORTER_BINARY", std::string(c.file).ends_with(".glb") ? "true" : "false"}};
  if (c.pointAnimation)
    settings.push_back({"GLTFEXPORTER_MORPHS", "GLTFEXPORTER_MORPHS_POINTANIMATION"});
  if (c.bake)
    settings.insert(settings.end(), {{"GLTFEXPORTER_BAKE", "true"}, {"GLTFEXPORTER_SUBSTEPS", "2"}});
  ASSERT_EQ(loaded.Export(&doc, path, settings), 0);

  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.meshes.size(), 1u);
  ASSERT_EQ(model.animations.size(), 1u);
  const tinygltf::Primitive& primitive = model.meshes[0].primitives[0];
  const Points base = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  std::vector<Points> deltas;
  for (const auto& target : primitive.targets)
    deltas.push_back(vlmtest::AccessorVectors(model, target.at("POSITION")));
  ASSERT_GE(deltas.size(), 2u);

  // The weights channel, and the translation channel that shares its time origin: the document's first frame.
  vlmtest::Sampler weights;
  const double start = doc.GetMinTime().Get(), end = doc.GetMaxTime().Get();
  std::set<std::string> paths;
  for (const tinygltf::AnimationChannel& channel : model.animations[0].channels)
  {
    paths.insert(channel.target_path);
    const tinygltf::AnimationSampler& sampler = model.animations[0].samplers[size_t(channel.sampler)];
    const std::vector<float> input = vlmtest::AccessorFloats(model, sampler.input);
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(input.front(), 0.0f) << channel.target_path;
    if (channel.target_path == "translation")
    {
      EXPECT_FLOAT_EQ(input.back(), float(end - start));
    }
    if (channel.target_path != "weights")
      continue;
    weights = vlmtest::ReadSampler(model, sampler, deltas.size());
    const size_t rows = sampler.interpolation == "CUBICSPLINE" ? 3 : 1;
    EXPECT_EQ(weights.output.size(), input.size() * rows * deltas.size());
  }
  EXPECT_EQ(paths, (std::set<std::string>{"translation", "weights"}));
  EXPECT_EQ(weights.interpolation, c.interpolation);
  ASSERT_FALSE(weights.input.empty());

  // The scenes' points are far apart, so a vertex's position names its point.
  const Points meshPoints = MeshPoints(doc, op, c.pointAnimation);
  std::vector<size_t> pointOf(base.size());
  for (size_t v = 0; v < base.size(); ++v)
  {
    for (size_t p = 1; p < meshPoints.size(); ++p)
      if (Distance(Written(meshPoints[p], c), base[v]) < Distance(Written(meshPoints[pointOf[v]], c), base[v]))
        pointOf[v] = p;
    ASSERT_LT(Distance(Written(meshPoints[pointOf[v]], c), base[v]), kTolerance * c.unitScale) << "vertex " << v;
  }

  TimeSet times = KeyTimes(op, c.pointAnimation);
  times.insert({doc.GetMinTime(), doc.GetMaxTime()});
  // Point keys blend linearly, as the weights do: between the keys too.
  if (c.pointAnimation)
  {
    const std::vector<vlm::Time> keyTimes(times.begin(), times.end());
    for (size_t k = 0; k + 1 < keyTimes.size(); ++k)
      times.insert(vlm::Time::FromSeconds((keyTimes[k].Get() + keyTimes[k + 1].Get()) / 2));
  }
  size_t checked = 0;
  for (const vlm::Time& time : times)
  {
    const double t = time.Get();
    if (t < start || t > end)
      continue;
    ++checked;
    const Points expected = HostPoints(doc, op, time);
    for (size_t v = 0; v < base.size(); ++v)
    {
      vlm::Vector shown = base[v];
      for (size_t l = 0; l < deltas.size(); ++l)
      {
        const double w = weights.At(t - start, l);
        shown = {shown.x + w * deltas[l][v].x, shown.y + w * deltas[l][v].y, shown.z + w * deltas[l][v].z};
      }
      EXPECT_LT(Distance(shown, Written(expected[pointOf[v]], c)), kTolerance * c.unitScale)
          << weights.interpolation << " at " << t << " s, vertex " << v;
    }
  }
  EXPECT_GE(checked, c.pointAnimation ? 7u : 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, MorphAnimationE2E,
    ::testing::Values(
        Case{"morph_animated.json", "morph_animated.gltf", false, true, "cm", 1.0, "CUBICSPLINE"},
        Case{"morph_animated.json", "morph_animated_m.glb", false, false, "1 m", 0.01, "CUBICSPLINE"},
        Case{"morph_animated.json", "morph_animated_baked.gltf", false, true, "cm", 1.0, "LINEAR", true},
        Case{"morph_animated_points.json", "morph_animated_points.gltf", true, true, "cm", 1.0, "LINEAR"},
        Case{"morph_animated_points.json", "morph_animated_points_mm.glb", true, false, "mm", 10.0, "LINEAR"},
        Case{"morph_animated_points.json", "morph_animated_points_baked.glb", true, true, "cm", 1.0, "LINEAR", true}));

} // namespace
