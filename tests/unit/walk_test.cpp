// The scene walk: which objects become nodes, in which order, with which transforms.
#include "gltf.h"
#include "inprocess.h"

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace
{

using nlohmann::json;

// Fixture that fills doc, runs GLTFExporter over it and parses the resulting JSON. Tests can then
// inspect nodes, scenes and skins as written.
class WalkTest : public vlmtest::InProcessHost
{
protected:
  // Converts the exporter's _jsonDoc to text through the core, then parses it with nlohmann::json.
  json Export(GLTFOptions options = {})
  {
    auto exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
    EXPECT_NE(exporter, nullptr);
    vlm::Result<void> exported = exporter->Export();
    // The error text is built only when the export failed.
    EXPECT_TRUE(exported.IsOk()) << (exported ? "" : exported.GetError().ToString());
    vlm::String text;
    EXPECT_TRUE(app.GetCore().ConvertToJSON(*exporter->_jsonDoc, false, text).IsOk());
    return json::parse(text.Std());
  }

  static std::unique_ptr<host::HostObject> Object(int32_t type, const char* name)
  {
    auto op = std::make_unique<host::HostObject>(type);
    op->SetName(name);
    return op;
  }

  // Adds a track under vector id 903. HasVectorTrack and HasTransformTracks look tracks up by this
  // first id.
  static void AddPositionTrack(host::HostObject& op)
  {
    op.AddTrack(vlm::ParameterId({903, vlm::DataType::Vector}, {1001, vlm::DataType::Real}));
  }

  // Recreated for each test, so indices start fresh.
  host::HostDocument doc;
};

// A Null that has only a transform, with a child Null that has nothing, gives no node at all. The
// output then has no "nodes" key.
TEST_F(WalkTest, NullParentWithTransformAloneIsRemoved)
{
  auto parent = Object(vlm::ObjectType::Null, "moved");
  parent->SetRelPos({1, 2, 3});
  parent->InsertChild(Object(vlm::ObjectType::Null, "child at rest"));
  doc.InsertObject(std::move(parent));
  EXPECT_FALSE(Export().contains("nodes"));
}

// Nodes are numbered in pre-order after the empty Nulls are dropped: a=0, b=1, c=2, d=3, e=4. The
// roots are therefore 0 and 4.
TEST_F(WalkTest, PreOrderIndicesWithoutGaps)
{
  // a(b(empty, c), empty2, d), e: the empty nulls vanish and leave no gap.
  auto a = Object(vlm::ObjectType::Null, "a");
  host::HostObject* b = a->InsertChild(Object(vlm::ObjectType::Null, "b"));
  b->InsertChild(Object(vlm::ObjectType::Null, "empty"));
  b->InsertChild(Object(vlm::ObjectType::Joint, "c"));
  a->InsertChild(Object(vlm::ObjectType::Null, "empty2"));
  a->InsertChild(Object(vlm::ObjectType::Joint, "d"));
  doc.InsertObject(std::move(a));
  doc.InsertObject(Object(vlm::ObjectType::Joint, "e"));
  const json gltf = Export();
  std::vector<std::string> names;
  for (const json& node : gltf["nodes"])
    names.push_back(node["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(gltf["scenes"][0]["nodes"], json::array({0, 4}));
  EXPECT_EQ(gltf["nodes"][0]["children"], json::array({1, 3}));
  EXPECT_EQ(gltf["nodes"][1]["children"], json::array({2}));
  // A leaf gets no "children" key, not an empty array.
  EXPECT_FALSE(gltf["nodes"][2].contains("children"));
}

// An identity rotation with a track still writes all three transform keys. The rotation is pinned
// as w = -1, which is the identity written as -q.
TEST_F(WalkTest, IdentityWithPositionTrackGetsTransformKeys)
{
  auto joint = Object(vlm::ObjectType::Joint, "tracked");
  joint->SetRelScale({2, 3, 4});
  AddPositionTrack(*joint);
  doc.InsertObject(std::move(joint));
  GLTFOptions options;
  options._flipZ = false;
  const json node = Export(options)["nodes"][0];
  EXPECT_EQ(node["translation"], json::array({0.0, 0.0, 0.0}));
  EXPECT_EQ(node["rotation"], json::array({0.0, 0.0, 0.0, -1.0}));
  EXPECT_EQ(node["scale"], json::array({2.0, 3.0, 4.0}));
}

// At rest and without tracks, a node carries no transform keys.
TEST_F(WalkTest, IdentityWithoutTracksHasNoTransformKeys)
{
  doc.InsertObject(Object(vlm::ObjectType::Joint, "still"));
  const json node = Export()["nodes"][0];
  EXPECT_FALSE(node.contains("translation"));
  EXPECT_FALSE(node.contains("rotation"));
  EXPECT_FALSE(node.contains("scale"));
}

// With the default Z flip and _scale 0.01, (1, 2, 3) becomes (0.01, 0.02, -0.03). The scale is
// written untouched.
TEST_F(WalkTest, FlipAndUnitScaleOnTranslationOnly)
{
  auto joint = Object(vlm::ObjectType::Joint, "moved");
  joint->SetRelPos({1, 2, 3});
  joint->SetRelScale({5, 6, 7});
  doc.InsertObject(std::move(joint));
  GLTFOptions options;
  options._scale = 0.01;
  const json node = Export(options)["nodes"][0];
  EXPECT_EQ(node["translation"], json::array({0.01, 0.02, -0.03}));
  EXPECT_EQ(node["scale"], json::array({5.0, 6.0, 7.0}));
}

// The rotation matrix (columns) of a glTF quaternion x, y, z, w.
vlm::Matrix QuaternionMatrix(const json& q)
{
  // Expects a unit quaternion. The identity (0, 0, 0, ±1) gives unit axes.
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  vlm::Matrix m;
  m.xAxis = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
  m.yAxis = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
  m.zAxis = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  return m;
}

// Compares only the three axes; offsets are checked separately by the callers.
void ExpectAxesNear(const vlm::Matrix& a, const vlm::Matrix& b, double tolerance)
{
  const vlm::Vector* axesA[] = {&a.xAxis, &a.yAxis, &a.zAxis};
  const vlm::Vector* axesB[] = {&b.xAxis, &b.yAxis, &b.zAxis};
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_NEAR(axesA[i]->x, axesB[i]->x, tolerance) << "axis " << i;
    EXPECT_NEAR(axesA[i]->y, axesB[i]->y, tolerance) << "axis " << i;
    EXPECT_NEAR(axesA[i]->z, axesB[i]->z, tolerance) << "axis " << i;
  }
}

// Without flip, the exporter must add a half turn about Y to the camera's rotation. With flip, Z
// is mirrored on both sides and no half turn is added.
TEST_F(WalkTest, CameraHalfTurnOnlyWithoutFlip)
{
  host::HostObject* camera = doc.InsertObject(Object(vlm::ObjectType::Camera, "camera"));
  camera->SetRelRot({0.3, 0.2, 0.1});
  for (bool flip : {false, true})
  {
    vlm::ValueArray t, r, s;
    ASSERT_TRUE(ExtractNodeTRS(camera, t, r, s, 1.0, flip).IsOk());
    json rotation = json::array();
    for (const vlm::DataValue& v : r)
      rotation.push_back(v.As<float>());
    const vlm::Matrix rotationOnly = HPBToMatrix(camera->GetRotation(), 6);
    const vlm::Matrix expected = flip ? Multiply(MakeZMirrorMatrix(), Multiply(rotationOnly, MakeZMirrorMatrix()))
                                      : Multiply(rotationOnly, RotationAboutY(3.141592653589793));
    ExpectAxesNear(QuaternionMatrix(rotation), expected, 1e-6);
  }
  vlm::ValueArray t, r, s;
  // A null object fails the precondition check of ExtractNodeTRS.
  EXPECT_EQ(ExtractNodeTRS(nullptr, t, r, s, 1.0, true).GetError().GetMessage(),
            "Illegal argument: Condition op not fulfilled. ");
}

// One track under vector id 905 counts as a transform track but not as a 903 track. IsAnimated
// reports it only when a document is given.
TEST_F(WalkTest, TransformTracksAreFoundPerComponent)
{
  host::HostObject op(vlm::ObjectType::Null);
  EXPECT_FALSE(HasTransformTracks(&op));
  op.AddTrack(vlm::ParameterId({905, vlm::DataType::Vector}, {1002, vlm::DataType::Real}));
  EXPECT_TRUE(HasVectorTrack(&op, 905));
  EXPECT_FALSE(HasVectorTrack(&op, 903));
  EXPECT_TRUE(HasTransformTracks(&op));
  EXPECT_FALSE(HasVectorTrack(nullptr, 903));
  EXPECT_TRUE(IsAnimated(&op, &doc));
  EXPECT_FALSE(IsAnimated(&op, nullptr));
}

} // namespace

namespace
{

// The node matrix T * R * S of a written node, in host matrix layout.
vlm::Matrix NodeMatrix(const json& node)
{
  // Scaling the axes one by one gives R × S. Setting the offset then adds T, so the result is T ×
  // R × S.
  vlm::Matrix m = QuaternionMatrix(node["rotation"]);
  const json& s = node["scale"];
  const json& t = node["translation"];
  const auto scaled = [](vlm::Vector v, double f) { return vlm::Vector{v.x * f, v.y * f, v.z * f}; };
  m.xAxis = scaled(m.xAxis, s[0]);
  m.yAxis = scaled(m.yAxis, s[1]);
  m.zAxis = scaled(m.zAxis, s[2]);
  m.offset = {t[0], t[1], t[2]};
  return m;
}

// However the exporter splits a negative scale between rotation and scale, the rebuilt matrix must
// equal the host's local matrix.
TEST_F(WalkTest, NegativeScalesKeepTheObjectsMatrix)
{
  const vlm::Vector scales[] = {{-1, 2, 1}, {1, -1, 1}, {-1, -1, -1}, {2, 3, 4}, {1, 1, -0.5}};
  for (const vlm::Vector& scale : scales)
  {
    // A separate document per scale keeps the joint at nodes[0].
    host::HostDocument scene;
    auto joint = Object(vlm::ObjectType::Joint, "scaled");
    joint->SetRelPos({1, 2, 3});
    joint->SetRelRot({0.3, 0.2, 0.1});
    joint->SetRelScale(scale);
    // Taken before the move, since joint no longer owns the object afterwards.
    const vlm::Matrix expected = joint->GetLocalMatrix();
    scene.InsertObject(std::move(joint));
    GLTFOptions options;
    options._flipZ = false;
    auto exporter = GLTFExporter::Create(&scene, vlm::Filename("unused.gltf"), options);
    ASSERT_TRUE(exporter->Export().IsOk());
    vlm::String text;
    ASSERT_TRUE(app.GetCore().ConvertToJSON(*exporter->_jsonDoc, false, text).IsOk());
    const vlm::Matrix written = NodeMatrix(json::parse(text.Std())["nodes"][0]);
    ExpectAxesNear(written, expected, 1e-6);
    EXPECT_NEAR(written.offset.z, expected.offset.z, 1e-6);
  }
}

// A weight tag on a polygon object that has points but no polygons gives neither a skin nor a node
// "skin" key.
TEST_F(WalkTest, WeightTagWithoutMeshGivesNoSkin)
{
  host::HostObject* joint = doc.InsertObject(Object(vlm::ObjectType::Joint, "joint"));
  auto shapeless = Object(vlm::ObjectType::Polygon, "no polygons");
  shapeless->SetPoints({{0, 0, 0}, {1, 0, 0}});
  auto tag = std::make_unique<host::WeightTag>();
  tag->AddJoint(*joint, {1.0, 1.0});
  shapeless->AddTag(std::move(tag));
  doc.InsertObject(std::move(shapeless));
  const json gltf = Export();
  EXPECT_FALSE(gltf.contains("skins"));
  for (const json& node : gltf["nodes"])
    EXPECT_FALSE(node.contains("skin")) << node.dump();
}

} // namespace

namespace
{

std::unique_ptr<host::HostObject> Triangle(const char* name)
{
  auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
  op->SetName(name);
  op->SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // The fourth index repeats the third, so the polygon has three distinct corners.
  op->SetPolygons({{0, 1, 2, 2}});
  return op;
}

// The Null stays because its child is a mesh. It carries no mesh itself, and the child gets mesh
// 0.
TEST_F(WalkTest, NullParentStaysForItsPolygonChild)
{
  auto parent = Object(vlm::ObjectType::Null, "parent");
  parent->InsertChild(Triangle("child"));
  doc.InsertObject(std::move(parent));
  const json gltf = Export();
  ASSERT_EQ(gltf["nodes"].size(), 2u);
  EXPECT_EQ(gltf["nodes"][0]["children"], json::array({1}));
  EXPECT_FALSE(gltf["nodes"][0].contains("mesh"));
  EXPECT_EQ(gltf["nodes"][1]["mesh"], 0);
}

// With projection value 2, no glTF camera is written. The camera with a child stays as a plain
// parent node, and the lone one is dropped, leaving two nodes.
TEST_F(WalkTest, OtherProjectionsAreOnlyParents)
{
  auto camera = Object(vlm::ObjectType::Camera, "fisheye");
  camera->GetSettings()->SetInt32(vlm::CameraParameter::Projection, 2);
  camera->InsertChild(Triangle("child"));
  doc.InsertObject(std::move(camera));
  doc.InsertObject(Object(vlm::ObjectType::Camera, "alone fisheye"))
      ->GetSettings()
      ->SetInt32(vlm::CameraParameter::Projection, 2);
  const json gltf = Export();
  EXPECT_FALSE(gltf.contains("cameras"));
  ASSERT_EQ(gltf["nodes"].size(), 2u);
  EXPECT_EQ(gltf["nodes"][0]["name"], "fisheye");
  EXPECT_FALSE(gltf["nodes"][0].contains("camera"));
}

// Points without polygons give no mesh, so the object gives no node.
TEST_F(WalkTest, PolygonObjectWithoutPolygonsIsNoNode)
{
  auto op = Object(vlm::ObjectType::Polygon, "points only");
  op->SetPoints({{0, 0, 0}});
  doc.InsertObject(std::move(op));
  EXPECT_FALSE(Export().contains("nodes"));
}

} // namespace

namespace
{

// name names the instantiated test. unitScale goes to _scale, and setUp builds the scene.
struct BeyondFloat32Case
{
  const char* name;
  double unitScale;
  std::function<void(host::HostDocument&)> setUp;
  std::string named; // the object the error names
};

// Lets gtest print the case by its name rather than by its bytes.
void PrintTo(const BeyondFloat32Case& c, std::ostream* os)
{
  *os << c.name;
}

class BeyondFloat32Test : public vlmtest::InProcessHostWithParam<BeyondFloat32Case>
{
};

// Finite scene values that leave Float32's range once written would put numbers into the file that JSON can't hold:
// the export fails and names the object they came from.
TEST_P(BeyondFloat32Test, ExportFailsNamingTheObject)
{
  const BeyondFloat32Case& c = GetParam();
  host::HostDocument doc;
  c.setUp(doc);
  GLTFOptions options;
  options._scale = c.unitScale;
  auto exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
  vlm::Result<void> result = exporter->Export();
  ASSERT_FALSE(result.IsOk());
  const std::string message = result.GetError().GetMessage();
  // The message must quote the object's name and mention Float32.
  EXPECT_NE(message.find("\"" + c.named + "\""), std::string::npos) << message;
  EXPECT_NE(message.find("Float32"), std::string::npos) << message;
}

// Returns a pointer to the object now owned by doc, so setUp can change it further.
host::HostObject* Insert(host::HostDocument& doc, std::unique_ptr<host::HostObject> op, vlm::Vector position,
                         vlm::Vector scale = {1, 1, 1})
{
  op->SetRelPos(position);
  op->SetRelScale(scale);
  return doc.InsertObject(std::move(op));
}

INSTANTIATE_TEST_SUITE_P(
    Walk, BeyondFloat32Test,
    ::testing::Values(BeyondFloat32Case{"Translation", 1.0,
                                        [](host::HostDocument& doc) {
                                          // 1e39 is beyond the largest Float32 value, about
                                          // 3.4e38.
                                          Insert(doc, Triangle("Far"), {1e39, 0, 0});
                                        },
                                        "Far"},
                      BeyondFloat32Case{"TranslationInTheUnit", 1e12,
                                        [](host::HostDocument& doc) {
                                          // 1e30 fits in Float32, but multiplied by the unit scale
                                          // 1e12 it becomes 1e42, which does not.
                                          Insert(doc, Triangle("Far"), {0, 0, 1e30});
                                        },
                                        "Far"},
                      BeyondFloat32Case{"Scale", 1.0,
                                        [](host::HostDocument& doc) {
                                          Insert(doc, Triangle("Huge"), {0, 0, 0}, {1, 1e40, 1});
                                        },
                                        "Huge"},
                      BeyondFloat32Case{
                          "MeshPoint", 1.0,
                          [](host::HostDocument& doc) {
                            // One mesh point lies beyond Float32.
                            Insert(doc, Triangle("Spike"), {0, 0, 0})->SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1e39, 0}});
                          },
                          "Spike"},
                      BeyondFloat32Case{"InverseBindMatrix", 1.0,
                                        [](host::HostDocument& doc)
                                        {
                                          // The joint's x scale of 1e-40 inverts to about 1e40.
                                          // The error names the skinned body "Body", not the joint
                                          // "Flat".
                                          host::HostObject* body = Insert(doc, Triangle("Body"), {0, 0, 0});
                                          host::HostObject* joint =
                                              Insert(doc, std::make_unique<host::HostObject>(vlm::ObjectType::Joint),
                                                     {0, 0, 0}, {1e-40, 1, 1});
                                          joint->SetName("Flat");
                                          auto tag = std::make_unique<host::WeightTag>();
                                          tag->AddJoint(*joint, {1, 1, 1});
                                          body->AddTag(std::move(tag));
                                        },
                                        "Body"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
