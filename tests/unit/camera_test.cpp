// Cameras: clipping planes, field of view and magnification, their entries and the nodes that carry them.
#include "gltf.h"
#include "inprocess.h"
#include "support.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

namespace
{

using Json = nlohmann::ordered_json;

// nearClip and farClip hold the distance entered when that plane is enabled and nullopt when it is
// disabled; znear and zfar are what the camera must end up with once scale is applied.
struct CameraCase
{
  const char* what;
  int32_t projection;
  std::optional<double> nearClip, farClip; // clipping distance when enabled
  double scale;
  double znear, zfar;
};

class CameraTest : public vlmtest::InProcessHost
{
protected:
  // Adds a top-level camera that doc owns; projection 0 gives a perspective camera and 1 an
  // orthographic one, as ClippingPlanes checks.
  host::HostObject* AddCamera(const char* name, int32_t projection)
  {
    auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Camera);
    op->SetName(name);
    op->GetSettings()->SetInt32(vlm::CameraParameter::Projection, projection);
    return doc.InsertObject(std::move(op));
  }

  // The orthographic magnifications come from the render size, and a width of 0 makes them fail.
  void SetRenderSize(int32_t width, int32_t height)
  {
    doc.RenderData().GetSettings()->SetInt32(vlm::RenderParameter::Width, width);
    doc.RenderData().GetSettings()->SetInt32(vlm::RenderParameter::Height, height);
  }

  // Each call replaces camera, so the accessors below read the latest result.
  vlm::Result<void> Create(const host::HostObject* op, double scale = 1.0)
  {
    GLTFOptions options;
    options._scale = scale;
    return norvax::CreateCamera(camera, op, options, &doc);
  }

  // dynamic_cast to a reference throws std::bad_cast when camera is the other kind, failing the
  // test.
  const norvax::GLTFPerspectiveCamera& Perspective() const
  {
    return dynamic_cast<const norvax::GLTFPerspectiveCamera&>(*camera);
  }
  const norvax::GLTFOrthographicCamera& Orthographic() const
  {
    return dynamic_cast<const norvax::GLTFOrthographicCamera&>(*camera);
  }

  host::HostDocument doc;
  std::unique_ptr<norvax::GLTFCamera> camera;
};

TEST_F(CameraTest, ClippingPlanes)
{
  // Disabled planes give znear 0.01 for perspective, 0 for orthographic, and zfar 1e10. An enabled
  // distance is multiplied by scale: near 5 at scale 2 gives 10, far 300 gives 600. An enabled
  // near of 0 still gives 0.01 for perspective, since glTF needs znear above 0 there.
  const CameraCase cases[] = {
      {"perspective, clipping off", 0, std::nullopt, std::nullopt, 1.0, 0.01, 1e10},
      {"orthographic, clipping off", 1, std::nullopt, std::nullopt, 1.0, 0.0, 1e10},
      {"perspective, near 5, scale 2", 0, 5.0, std::nullopt, 2.0, 10.0, 1e10},
      {"orthographic, near 5, scale 2", 1, 5.0, std::nullopt, 2.0, 10.0, 1e10},
      {"perspective, near at 0", 0, 0.0, std::nullopt, 1.0, 0.01, 1e10},
      {"orthographic, near at 0", 1, 0.0, std::nullopt, 1.0, 0.0, 1e10},
      {"far 300, scale 2", 0, std::nullopt, 300.0, 2.0, 0.01, 600.0},
  };
  for (const CameraCase& c : cases)
  {
    host::HostObject* op = AddCamera(c.what, c.projection);
    vlm::Settings& data = *op->GetSettings();
    data.SetBool(vlm::CameraParameter::NearEnabled, c.nearClip.has_value());
    // A disabled plane still gets 7.0, so the expected values show that its distance is ignored.
    data.SetFloat(vlm::CameraParameter::Near, c.nearClip.value_or(7.0));
    data.SetBool(vlm::CameraParameter::FarEnabled, c.farClip.has_value());
    data.SetFloat(vlm::CameraParameter::Far, c.farClip.value_or(7.0));
    ASSERT_TRUE(Create(op, c.scale).IsOk()) << c.what;
    EXPECT_EQ(camera->_type, c.projection == 0 ? "perspective" : "orthographic") << c.what;
    EXPECT_DOUBLE_EQ(camera->_znear, c.znear) << c.what;
    EXPECT_DOUBLE_EQ(camera->_zfar, c.zfar) << c.what;
  }
}

TEST_F(CameraTest, PerspectiveFieldOfView)
{
  host::HostObject* op = AddCamera("Lens", 0);
  // yfov takes the vertical angle, and the aspect ratio is tan(1.2 / 2) / tan(0.8 / 2), about
  // 0.684 / 0.423 = 1.618.
  op->GetSettings()->SetFloat(vlm::CameraParameter::Fov, 1.2);
  op->GetSettings()->SetFloat(vlm::CameraParameter::VerticalFov, 0.8);
  ASSERT_TRUE(Create(op).IsOk());
  EXPECT_DOUBLE_EQ(Perspective()._yfov, 0.8);
  EXPECT_DOUBLE_EQ(Perspective()._aspectRatio, std::tan(0.6) / std::tan(0.4));

  // Equal angles give an aspect ratio of 1.
  op->GetSettings()->SetFloat(vlm::CameraParameter::VerticalFov, 1.2);
  ASSERT_TRUE(Create(op).IsOk());
  EXPECT_DOUBLE_EQ(Perspective()._aspectRatio, 1.0);
}

TEST_F(CameraTest, OrthographicMagnification)
{
  // At 1920 by 1080, zoom 1 and scale 1 give xmag 512 and ymag 288 = 512 * 1080 / 1920.
  SetRenderSize(1920, 1080);
  host::HostObject* op = AddCamera("Top", 1);
  op->GetSettings()->SetFloat(vlm::CameraParameter::Zoom, 1.0);
  ASSERT_TRUE(Create(op).IsOk());
  EXPECT_FLOAT_EQ(static_cast<float>(Orthographic()._xmag), 512.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(Orthographic()._ymag), 288.0f);

  // Zoom 4 and scale 0.5 divide both by 8: 512 / 4 * 0.5 = 64 and 288 / 8 = 36.
  op->GetSettings()->SetFloat(vlm::CameraParameter::Zoom, 4.0);
  ASSERT_TRUE(Create(op, 0.5).IsOk());
  EXPECT_FLOAT_EQ(static_cast<float>(Orthographic()._xmag), 64.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(Orthographic()._ymag), 36.0f);
}

TEST_F(CameraTest, ViewsThatGlTFCannotHoldFailNamingTheCamera)
{
  struct Case
  {
    const char* name;
    int32_t projection;
    int32_t width;
    double zoom, verticalFov;
    // Only AspectRatioBelowFloat32 changes this, to 1e-46, which Float32 rounds to 0 (its smallest
    // subnormal is about 1.4e-45), so tan(fov / 2) / tan(0.4) cannot be written.
    double fov = 1.0;
  };
  // Also values that are finite here but 0 or beyond range once written as Float32.
  const Case cases[] = {
      {"NoWidth", 1, 0, 1.0, 0.8},
      {"NoZoom", 1, 1920, 0.0, 0.8},
      {"NegativeZoom", 1, 1920, -2.0, 0.8},
      {"ZoomBeyondFloat32", 1, 1920, 1e300, 0.8},
      {"ZoomBelowFloat32", 1, 1920, 1e-300, 0.8},
      {"NoVerticalFov", 0, 1920, 1.0, 0.0},
      {"VerticalFovBelowFloat32", 0, 1920, 1.0, 1e-46},
      {"AspectRatioBelowFloat32", 0, 1920, 1.0, 0.8, 1e-46},
  };
  for (const Case& c : cases)
  {
    // Only NoWidth has width 0; every case keeps height 1080.
    SetRenderSize(c.width, 1080);
    host::HostObject* op = AddCamera(c.name, c.projection);
    op->GetSettings()->SetFloat(vlm::CameraParameter::Zoom, c.zoom);
    op->GetSettings()->SetFloat(vlm::CameraParameter::VerticalFov, c.verticalFov);
    op->GetSettings()->SetFloat(vlm::CameraParameter::Fov, c.fov);
    vlm::Result<void> result = Create(op);
    ASSERT_FALSE(result.IsOk()) << c.name;
    // The message must name the camera as Camera "name".
    EXPECT_NE(result.GetError().GetMessage().find(std::string("Camera \"") + c.name + "\""), std::string::npos)
        << result.GetError().GetMessage();
  }
}

// glTF needs 0 <= znear < zfar (znear > 0 for a perspective camera); planes that don't fail with the camera's name.
TEST_F(CameraTest, ClippingPlanesThatGlTFCannotHoldFailNamingTheCamera)
{
  SetRenderSize(1920, 1080);
  // znear and zfar stay 0, since every case must fail. 1.0 and 1.00000001 differ as doubles but
  // both become 1.0f, as Float32 steps by about 1.2e-7 near 1. With near disabled a perspective
  // near is 0.01, above a far of 0.005.
  const CameraCase cases[] = {
      {"PerspectiveFarBeforeNear", 0, 5.0, 3.0, 1.0, 0, 0},
      {"PerspectiveFarAtNear", 0, 5.0, 5.0, 2.0, 0, 0},
      {"PerspectiveFarBeforeMinimumNear", 0, std::nullopt, 0.005, 1.0, 0, 0},
      {"PerspectiveFarNegative", 0, std::nullopt, -1.0, 1.0, 0, 0},
      {"OrthographicFarAtZero", 1, std::nullopt, 0.0, 1.0, 0, 0},
      {"OrthographicFarBeforeNear", 1, 5.0, 2.0, 1.0, 0, 0},
      {"OrthographicNearNegative", 1, -2.0, std::nullopt, 1.0, 0, 0},
      {"FarRoundsOntoNear", 1, 1.0, 1.00000001, 1.0, 0, 0},
  };
  for (const CameraCase& c : cases)
  {
    host::HostObject* op = AddCamera(c.what, c.projection);
    vlm::Settings& data = *op->GetSettings();
    data.SetFloat(vlm::CameraParameter::Zoom, 1.0);
    data.SetFloat(vlm::CameraParameter::Fov, 0.8);
    data.SetFloat(vlm::CameraParameter::VerticalFov, 0.8);
    data.SetBool(vlm::CameraParameter::NearEnabled, c.nearClip.has_value());
    data.SetFloat(vlm::CameraParameter::Near, c.nearClip.value_or(7.0));
    data.SetBool(vlm::CameraParameter::FarEnabled, c.farClip.has_value());
    data.SetFloat(vlm::CameraParameter::Far, c.farClip.value_or(7.0));
    vlm::Result<void> result = Create(op, c.scale);
    ASSERT_FALSE(result.IsOk()) << c.what;
    const std::string message = result.GetError().GetMessage();
    // Each message starts with the camera's name and then the near clipping value.
    EXPECT_TRUE(message.starts_with(std::string("Camera \"") + c.what + "\": near clipping at ")) << message;
  }
}

TEST_F(CameraTest, MissingObjectOrRenderData)
{
  // A null object fails with this exact message.
  EXPECT_EQ(Create(nullptr).GetError().GetMessage(), "Illegal argument: Condition op not fulfilled. ");
  host::HostObject* op = AddCamera("Top", 1);
  // Extract run directly makes its own checks: without a document there is no render data, and a
  // null object is an illegal argument.
  norvax::GLTFOrthographicCamera orthographic;
  EXPECT_EQ(orthographic.Extract(op, GLTFOptions{}, nullptr).GetError().GetMessage(),
            "Illegal state: Condition rd not fulfilled. ");
  EXPECT_EQ(orthographic.Extract(nullptr, GLTFOptions{}, &doc).GetError().GetMessage(),
            "Illegal argument: Condition op not fulfilled. ");
}

class CameraExportTest : public CameraTest
{
protected:
  // Builds the export in memory and parses its JSON; ordered_json keeps member order, which the
  // key order check relies on.
  Json Export(bool exportCameras)
  {
    GLTFOptions options;
    options._exportCameras = exportCameras;
    // No file is written: only Export runs, never WriteGLTF, and the JSON is read from _jsonDoc.
    std::unique_ptr<GLTFExporter> exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
    EXPECT_NE(exporter, nullptr);
    vlm::Result<void> result = exporter->Export();
    EXPECT_TRUE(result.IsOk()) << result.GetError().ToString();
    vlm::String text;
    EXPECT_TRUE(app.GetCore().ConvertToJSON(*exporter->_jsonDoc, false, text).IsOk());
    return Json::parse(text.Std());
  }
};

TEST_F(CameraExportTest, EntriesInWalkOrderWithTheirNodes)
{
  SetRenderSize(1920, 1080);
  AddCamera("Main", 0)->GetSettings()->SetFloat(vlm::CameraParameter::VerticalFov, 0.5);
  AddCamera("Top", 1);
  // Projection 7 is neither perspective nor orthographic.
  AddCamera("Fisheye", 7);
  const Json json = Export(true);

  // Entries follow the order the cameras were added, each node pointing at its camera's index.
  ASSERT_EQ(json["cameras"].size(), 2u);
  EXPECT_EQ(json["nodes"].size(), 2u) << "a camera of another projection gives no node";
  EXPECT_EQ(json["nodes"][0]["name"], "Main");
  EXPECT_EQ(json["nodes"][0]["camera"], 0);
  EXPECT_EQ(json["nodes"][1]["name"], "Top");
  EXPECT_EQ(json["nodes"][1]["camera"], 1);

  const Json& perspective = json["cameras"][0];
  EXPECT_EQ(perspective["type"], "perspective");
  std::vector<std::string> keys;
  for (auto it = perspective["perspective"].begin(); it != perspective["perspective"].end(); ++it)
    keys.push_back(it.key());
  // The perspective members must appear in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"znear", "zfar", "aspectRatio", "yfov"}));
  EXPECT_EQ(perspective["perspective"]["yfov"].get<float>(), 0.5f);
  // A disabled far plane is written as 1e10.
  EXPECT_EQ(perspective["perspective"]["zfar"].get<float>(), 1e10f);

  const Json& orthographic = json["cameras"][1];
  EXPECT_EQ(orthographic["type"], "orthographic");
  EXPECT_EQ(orthographic["orthographic"]["znear"].get<float>(), 0.0f);
  // The same magnifications as in OrthographicMagnification at 1920 by 1080 and zoom 1.
  EXPECT_EQ(orthographic["orthographic"]["xmag"].get<float>(), 512.0f);
  EXPECT_EQ(orthographic["orthographic"]["ymag"].get<float>(), 288.0f);
  EXPECT_FALSE(orthographic.contains("perspective"));
}

TEST_F(CameraExportTest, CamerasOffGiveNoEntries)
{
  AddCamera("Main", 0);
  const Json json = Export(false);
  // With cameras off, not even an empty cameras or nodes array is written.
  EXPECT_FALSE(json.contains("cameras"));
  EXPECT_FALSE(json.contains("nodes"));
}

TEST_F(CameraExportTest, FailedCameraFailsTheExport)
{
  // Width 0 makes the orthographic camera fail as NoWidth does, and that failure ends the whole
  // export with the camera's name in the message.
  SetRenderSize(0, 1080);
  AddCamera("Broken", 1);
  GLTFOptions options;
  std::unique_ptr<GLTFExporter> exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
  ASSERT_NE(exporter, nullptr);
  vlm::Result<void> result = exporter->Export();
  ASSERT_FALSE(result.IsOk());
  EXPECT_NE(result.GetError().GetMessage().find("\"Broken\""), std::string::npos);
}

// Lays the axes out as columns and the offset as elements 12 to 14, the column-major order of glTF
// matrices, so a translation reads from elements 12 to 14.
vlmtest::Mat4 ToMat4(const vlm::Matrix& m)
{
  return {m.xAxis.x, m.xAxis.y, m.xAxis.z, 0, m.yAxis.x,  m.yAxis.y,  m.yAxis.z,  0,
          m.zAxis.x, m.zAxis.y, m.zAxis.z, 0, m.offset.x, m.offset.y, m.offset.z, 1};
}

// Adds a child that parent owns, with the given relative position, rotation and scale.
host::HostObject* AddChild(host::HostObject& parent, int32_t type, const char* name, vlm::Vector position,
                           vlm::Vector rotation = {}, vlm::Vector scale = {1, 1, 1})
{
  auto op = std::make_unique<host::HostObject>(type);
  op->SetName(name);
  op->SetRelPos(position);
  op->SetRelRot(rotation);
  op->SetRelScale(scale);
  return parent.InsertChild(std::move(op));
}

// Depth-first: each object is checked before its children, then its next sibling; the first object
// with the name is returned, which is enough here since names are unique.
const vlm::SceneObject* FindObject(const vlm::SceneObject* op, const std::string& name)
{
  for (; op; op = op->GetNextSibling())
  {
    if (op->GetName().Std() == name)
      return op;
    if (const vlm::SceneObject* found = FindObject(op->GetFirstChild(), name))
      return found;
  }
  return nullptr;
}

class CameraNodeTest : public CameraExportTest, public ::testing::WithParamInterface<bool>
{
};

// glTF cameras look down -Z, the host's down +Z. Every node must end up where the host has its object (mirrored with
// the flip); without the flip a camera node alone turns half about its Y, and its children do not turn with it.
TEST_P(CameraNodeTest, NodesStayWhereTheHostHasThem)
{
  // Runs once unflipped and once with _flipZ set.
  const bool flip = GetParam();
  AddCamera("Still", 0);
  host::HostObject* moved = AddCamera("Moved", 0);
  moved->SetRelPos({0, 0, 1});
  AddChild(*moved, vlm::ObjectType::Joint, "Child", {3, 0, 10});
  auto rig = std::make_unique<host::HostObject>(vlm::ObjectType::Null);
  rig->SetName("Rig");
  rig->SetRelPos({5, 2, -3});
  rig->SetRelRot({0.4, 0.1, 0});
  // Turned is a camera under a rotated null; Hand and Finger hang below it, and so does Inner,
  // another camera turned about X.
  host::HostObject* turned =
      AddChild(*doc.InsertObject(std::move(rig)), vlm::ObjectType::Camera, "Turned", {1, 2, 3}, {0.3, -0.2, 0.5});
  host::HostObject* hand = AddChild(*turned, vlm::ObjectType::Joint, "Hand", {-2, 1, 4}, {0.1, 0.2, 0.3}, {1, 2, 1});
  AddChild(*hand, vlm::ObjectType::Joint, "Finger", {0, 1, 0});
  AddChild(*turned, vlm::ObjectType::Camera, "Inner", {0, 0, 2}, {1.0, 0, 0});

  GLTFOptions options;
  options._flipZ = flip;
  const std::string path = vlmtest::OutputPath(flip ? "camera/nodes_flipped.gltf" : "camera/nodes.gltf");
  std::unique_ptr<GLTFExporter> exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
  vlm::Result<void> result = exporter->Export();
  if (result)
    result = exporter->WriteGLTF();
  ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  // Eight objects become nodes: Still, Moved, Child, Rig, Turned, Hand, Finger and Inner; four of
  // them are cameras.
  ASSERT_EQ(model.nodes.size(), 8u);
  ASSERT_EQ(model.cameras.size(), 4u);

  const std::vector<vlmtest::Mat4> globals = vlmtest::NodeGlobalMatrices(model);
  // mirror * global * mirror gives the host's global matrix in mirrored space; unflipped, the
  // identity leaves it as it is.
  const vlm::Matrix mirror = flip ? MakeZMirrorMatrix() : vlm::Matrix{};
  for (size_t i = 0; i < model.nodes.size(); ++i)
  {
    const tinygltf::Node& node = model.nodes[i];
    const vlm::SceneObject* op = FindObject(doc.GetFirstObject(), node.name);
    ASSERT_NE(op, nullptr) << node.name;
    EXPECT_EQ(node.camera >= 0, op->GetType() == vlm::ObjectType::Camera) << node.name;
    vlm::Matrix expected = Multiply(mirror, Multiply(op->GetGlobalMatrix(), mirror));
    // Without the flip each camera node also carries a half turn about Y.
    if (op->GetType() == vlm::ObjectType::Camera && !flip)
      expected = Multiply(expected, RotationAboutY(std::numbers::pi));
    const vlmtest::Mat4 want = ToMat4(expected);
    for (size_t k = 0; k < 16; ++k)
      EXPECT_NEAR(globals[i][k], want[k], 1e-5 * std::max(1.0, std::abs(want[k]))) << node.name << " element " << k;
  }
  // The camera at (0, 0, 1) with its child at (3, 0, 10): the child is at (3, 0, 11), or (3, 0, -11) mirrored.
  const auto child =
      std::find_if(model.nodes.begin(), model.nodes.end(), [](const auto& n) { return n.name == "Child"; });
  ASSERT_NE(child, model.nodes.end());
  // The node's index in model.nodes picks its global matrix.
  const vlmtest::Mat4& world = globals[static_cast<size_t>(child - model.nodes.begin())];
  EXPECT_NEAR(world[12], 3.0, 1e-6);
  EXPECT_NEAR(world[13], 0.0, 1e-6);
  EXPECT_NEAR(world[14], flip ? -11.0 : 11.0, 1e-6);
  // A camera at the identity still needs its half turn without the flip, and nothing with it.
  EXPECT_EQ(model.nodes[0].name, "Still");
  // Without the flip the first camera still needs a rotation for its half turn, even at the
  // identity.
  EXPECT_EQ(model.nodes[0].rotation.empty(), flip);
}

INSTANTIATE_TEST_SUITE_P(Flip, CameraNodeTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Flipped" : "Unflipped"); });

} // namespace
