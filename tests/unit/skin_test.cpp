// Skins: joints in weight-tag order, inverse bind matrices, and the nodes that get a skin.
#include "gltf.h"
#include "inprocess.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

namespace
{

using Json = nlohmann::ordered_json;

// Fixture shared by every skin test. The helpers build objects in doc. Export or ExportBinary runs
// the exporter and parses its JSON into json. NodeIndex, Node, SkinView and InverseBindMatrices
// only read what the last export left in json and exporter, so they must run after it.
class SkinTest : public vlmtest::InProcessHost
{
protected:
  // A polygon object gets one triangle: a skin needs the mesh it deforms.
  host::HostObject* Add(int32_t type, const char* name, vlm::Vector position = {}, host::HostObject* parent = nullptr)
  {
    auto op = std::make_unique<host::HostObject>(type);
    op->SetName(name);
    op->SetRelPos(position);
    if (type == vlm::ObjectType::Polygon)
    {
      op->SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
      // The fourth index repeats the third, so the four-slot polygon covers only the triangle of
      // points 0, 1 and 2.
      op->SetPolygons({{0, 1, 2, 2}});
    }
    // doc takes ownership of the object. The returned pointer serves as the parent for later Add
    // calls and as a joint for Bind. A null parent puts the object at the top level, which the
    // tests use for joints in separate hierarchies.
    return doc.InsertObject(std::move(op), parent);
  }

  // Every joint weighs 1 on every point of the triangle.
  static void Bind(host::HostObject& skinned, std::initializer_list<const host::HostObject*> joints)
  {
    auto tag = std::make_unique<host::WeightTag>();
    // Three weights, one per triangle point. The order of the AddJoint calls is the order the
    // tests expect in the skin's joints array.
    for (const host::HostObject* joint : joints)
      tag->AddJoint(*joint, {1, 1, 1});
    skinned.AddTag(std::move(tag));
  }

  // Follows the skin index to its inverseBindMatrices accessor and then to that accessor's
  // bufferView. Use it only for a skin the last export wrote, since the const lookups expect every
  // key to exist.
  const Json& SkinView(size_t skin) const
  {
    const Json& accessor = json["accessors"][json["skins"][skin]["inverseBindMatrices"].get<size_t>()];
    return json["bufferViews"][accessor["bufferView"].get<size_t>()];
  }

  // Exports doc; the exporter stays for its binary buffer.
  vlm::Result<void> Export(GLTFOptions options)
  {
    // Each call replaces the previous exporter, and with it any binary buffer an earlier export
    // filled. Only Export runs, never WriteGLTF, so nothing is written under the file name.
    exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
    if (!exporter)
      return VLM_ERROR(UNEXPECTED, "no exporter");
    // On failure VLM_TRY returns the error at once, and json keeps whatever the previous export
    // left.
    VLM_TRY(exporter->Export());
    vlm::String text;
    VLM_TRY(app.GetCore().ConvertToJSON(*exporter->_jsonDoc, false, text));
    // ordered_json keeps the keys in the order the exporter wrote them.
    json = Json::parse(text.Std());
    return {};
  }

  // A failed ASSERT_TRUE here ends only this helper, because gtest fatal assertions return from
  // the function they are in; the calling test goes on.
  void ExportBinary(double scale = 1.0, bool flipZ = true)
  {
    GLTFOptions options;
    options._binary = true;
    options._scale = scale;
    options._flipZ = flipZ;
    vlm::Result<void> result = Export(options);
    ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  }

  // Linear search in which the first node with that name wins. A missing name records a failure
  // and gives -1.
  int NodeIndex(const std::string& name) const
  {
    for (size_t i = 0; i < json["nodes"].size(); ++i)
      if (json["nodes"][i]["name"] == name)
        return static_cast<int>(i);
    ADD_FAILURE() << "no node " << name;
    return -1;
  }

  const Json& Node(const std::string& name) const { return json["nodes"][static_cast<size_t>(NodeIndex(name))]; }

  // The inverse bind matrices of a skin of a binary export, sixteen floats each.
  std::vector<float> InverseBindMatrices(const Json& skin) const
  {
    const Json& accessor = json["accessors"][skin["inverseBindMatrices"].get<size_t>()];
    const Json& view = json["bufferViews"][accessor["bufferView"].get<size_t>()];
    // The floats start at the view's offset into the GLB buffer plus the accessor's offset within
    // the view. Because it reads _glbBuffer, this is valid only after a binary export.
    const size_t offset = view["byteOffset"].get<size_t>() + accessor["byteOffset"].get<size_t>();
    // Count times sixteen: three matrices give 48 floats, or 192 bytes. glTF stores each matrix
    // column-major, so floats 12 to 14 of a matrix are its translation.
    std::vector<float> values(accessor["count"].get<size_t>() * 16);
    EXPECT_LE(offset + values.size() * sizeof(float), exporter->_glbBuffer._data.size());
    std::memcpy(values.data(), exporter->_glbBuffer._data.data() + offset, values.size() * sizeof(float));
    return values;
  }

  host::HostDocument doc;
  // Kept past Export so that InverseBindMatrices can read its _glbBuffer.
  std::unique_ptr<GLTFExporter> exporter;
  Json json;
};

TEST_F(SkinTest, JointsInWeightTagOrderWithOneMatrixEach)
{
  host::HostObject* shoulder = Add(vlm::ObjectType::Joint, "Shoulder");
  host::HostObject* elbow = Add(vlm::ObjectType::Joint, "Elbow", {10, 0, 0}, shoulder);
  host::HostObject* wrist = Add(vlm::ObjectType::Joint, "Wrist", {10, 0, 0}, elbow);
  host::HostObject* arm = Add(vlm::ObjectType::Polygon, "Arm");
  // The joints are bound out of hierarchy order, so the joints array must follow the tag, not the
  // tree.
  Bind(*arm, {wrist, shoulder, elbow});
  ExportBinary();

  ASSERT_EQ(json["skins"].size(), 1u);
  const Json& skin = json["skins"][0];
  EXPECT_EQ(skin["joints"], Json::array({NodeIndex("Wrist"), NodeIndex("Shoulder"), NodeIndex("Elbow")}));
  EXPECT_EQ(Node("Arm")["skin"], 0);
  const Json& accessor = json["accessors"][skin["inverseBindMatrices"].get<size_t>()];
  EXPECT_EQ(accessor["type"], "MAT4");
  // 5126 is glTF's FLOAT component type.
  EXPECT_EQ(accessor["componentType"], 5126);
  EXPECT_EQ(accessor["count"], 3);
  const Json& view = json["bufferViews"][accessor["bufferView"].get<size_t>()];
  EXPECT_EQ(view["buffer"], 0);
  // Three matrices of sixteen four-byte floats.
  EXPECT_EQ(view["byteLength"], 3 * 64);
  // Inverse bind matrices are neither vertex nor index data, so glTF gives their view no target
  // and no stride.
  EXPECT_FALSE(view.contains("target"));
  EXPECT_FALSE(view.contains("byteStride"));
  // The wrist lies 20 along X from the arm, so its inverse bind matrix moves back by 20.
  const std::vector<float> matrices = InverseBindMatrices(skin);
  // Float 12 is the X translation of the first matrix, which belongs to Wrist, the first joint: 0
  // for Shoulder, plus 10 for Elbow, plus 10 for Wrist gives 20.
  EXPECT_FLOAT_EQ(matrices[12], -20.0f);
  EXPECT_FLOAT_EQ(matrices[15], 1.0f);
  // One diagnostic line for each of the three joints.
  EXPECT_EQ(std::count_if(diagnostics.begin(), diagnostics.end(),
                          [](const std::string& line)
                          { return line.find("Inverse bind matrix") != std::string::npos; }),
            3);
}

TEST_F(SkinTest, JointWithWeightTagIsOnlyAJoint)
{
  host::HostObject* root = Add(vlm::ObjectType::Joint, "Root");
  host::HostObject* tip = Add(vlm::ObjectType::Joint, "Tip", {0, 5, 0}, root);
  // Tip is itself a joint, so its weight tag makes no skin, and the export writes no skins array
  // at all.
  Bind(*tip, {root});
  ExportBinary();
  EXPECT_FALSE(json.contains("skins"));
  EXPECT_FALSE(Node("Tip").contains("skin"));
}

TEST_F(SkinTest, NullObjectsAndMissingJointsAreLeftOut)
{
  // Locator is a null and never becomes a joint. OnlyNulls binds only Locator; Mixed binds
  // Locator, an object outside doc, and a real joint, of which only the last remains.
  host::HostObject* locator = Add(vlm::ObjectType::Null, "Locator", {1, 0, 0});
  host::HostObject* onlyNulls = Add(vlm::ObjectType::Polygon, "OnlyNulls");
  Bind(*onlyNulls, {locator});
  host::HostObject* joint = Add(vlm::ObjectType::Joint, "Joint", {0, 3, 0});
  host::HostObject outside(vlm::ObjectType::Joint); // in no document: the tag's slot resolves to nothing
  host::HostObject* mixed = Add(vlm::ObjectType::Polygon, "Mixed");
  Bind(*mixed, {locator, &outside, joint});
  ExportBinary();

  EXPECT_FALSE(Node("OnlyNulls").contains("skin")) << "a weight tag of null objects makes no skin";
  // OnlyNulls makes no skin, so Mixed's skin gets index 0.
  ASSERT_EQ(json["skins"].size(), 1u);
  EXPECT_EQ(Node("Mixed")["skin"], 0);
  EXPECT_EQ(json["skins"][0]["joints"], Json::array({NodeIndex("Joint")}));
  // One joint is left, so there is one matrix of sixteen floats.
  EXPECT_EQ(InverseBindMatrices(json["skins"][0]).size(), 16u);
}

TEST_F(SkinTest, JointOutsideTheExportedHierarchyFails)
{
  host::HostObject* box = Add(vlm::ObjectType::Polygon, "Box");
  host::HostObject* skinned = Add(vlm::ObjectType::Polygon, "Skinned");
  // The bound "joint" Box is a polygon. The export fails with a generic condition message, and the
  // object's name shows only in the last diagnostic line.
  Bind(*skinned, {box});
  GLTFOptions options;
  vlm::Result<void> result = Export(options);
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetMessage(), "Illegal state: Condition entry not fulfilled. ");
  EXPECT_NE(diagnostics.back().find("\"Box\""), std::string::npos) << diagnostics.back();
}

// underOneNull puts both joints under a new null, and underTheMesh puts them under Body itself.
// When neither is set they stay at the top level, the one case that fails.
struct RootCase
{
  const char* name;
  bool underOneNull;
  bool underTheMesh;
};

// gtest calls PrintTo to show a parameter, so failures print the case's name instead of its bytes.
void PrintTo(const RootCase& c, std::ostream* os)
{
  *os << c.name;
}

class CommonRootTest : public SkinTest, public ::testing::WithParamInterface<RootCase>
{
};

// glTF needs one node above all joints of a skin: joints in two separate hierarchies fail the export, naming the
// skinned object and two of the joints; joints that meet in any node, a null or the mesh itself, are fine.
TEST_P(CommonRootTest, JointsWithoutCommonAncestorFailNamingThem)
{
  const RootCase& c = GetParam();
  host::HostObject* body = Add(vlm::ObjectType::Polygon, "Body");
  // Picks the joints' parent: the null, the mesh, or none.
  host::HostObject* rig = c.underOneNull ? Add(vlm::ObjectType::Null, "Rig") : c.underTheMesh ? body : nullptr;
  host::HostObject* left = Add(vlm::ObjectType::Joint, "Left", {-2, 0, 0}, rig);
  // LeftTip is not in the tag; the error still names the two bound joints.
  Add(vlm::ObjectType::Joint, "LeftTip", {0, 2, 0}, left);
  host::HostObject* right = Add(vlm::ObjectType::Joint, "Right", {2, 0, 0}, rig);
  Bind(*body, {left, right});
  GLTFOptions options;
  // A real output file, so that the passing cases can be reloaded by tinygltf.
  const std::string path = vlmtest::OutputPath(std::string("skin/joints_") + c.name + ".gltf");
  exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
  vlm::Result<void> result = exporter->Export();
  // In the apart case both joints are top-level, with no node above both.
  if (!rig)
  {
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetMessage(), "Skinned object \"Body\": its joints \"Left\" and \"Right\" have no "
                                              "common ancestor, which a glTF skin needs");
    return;
  }
  ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  // The file is written only when Export succeeded; tinygltf then confirms that it loads with one
  // skin.
  ASSERT_TRUE(exporter->WriteGLTF().IsOk());
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  EXPECT_EQ(model.skins.size(), 1u);
}

// Test names come from each case's name, for example the suffix apart.
INSTANTIATE_TEST_SUITE_P(Skin, CommonRootTest,
                         ::testing::Values(RootCase{"apart", false, false}, RootCase{"under_a_null", true, false},
                                           RootCase{"under_the_mesh", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BindCase
{
  double scale;
  bool flipZ;
  vlm::Vector jointOffset;       // from the skinned object
  std::array<float, 3> expected; // the written matrix's fourth column
};

class BindMatrixTest : public SkinTest, public ::testing::WithParamInterface<BindCase>
{
};

TEST_P(BindMatrixTest, Offset)
{
  const BindCase& c = GetParam();
  // The mesh is off the origin, so a translation that ignored the mesh's place would show in every
  // case.
  const vlm::Vector at{3, -4, 5};
  host::HostObject* body = Add(vlm::ObjectType::Polygon, "Body", at);
  Bind(*body, {Add(vlm::ObjectType::Joint, "Joint",
                   {at.x + c.jointOffset.x, at.y + c.jointOffset.y, at.z + c.jointOffset.z})});
  ExportBinary(c.scale, c.flipZ);
  const std::vector<float> matrix = InverseBindMatrices(json["skins"][0]);
  ASSERT_EQ(matrix.size(), 16u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(matrix[12 + i], c.expected[i], 1e-6) << "component " << i;
  EXPECT_EQ(matrix[15], 1.0f);
}

// Translations are relative to the mesh. With offset (0, 1, 0) at scale 2 the joint lies 2 above
// the mesh, so the inverse moves down by 2. With the flip on, offset z 1 becomes -1 and the
// inverse gives +1; with the flip off it gives -1. A zero offset gives zero at any scale.
INSTANTIATE_TEST_SUITE_P(Skin, BindMatrixTest,
                         ::testing::Values(BindCase{2.0, true, {0, 0, 0}, {0, 0, 0}},
                                           BindCase{2.0, true, {0, 1, 0}, {0, -2, 0}},
                                           BindCase{1.0, true, {0, 0, 1}, {0, 0, 1}},
                                           BindCase{1.0, false, {0, 0, 1}, {0, 0, -1}}));

TEST_F(SkinTest, FlipOffKeepsRotationUnmirrored)
{
  host::HostObject* body = Add(vlm::ObjectType::Polygon, "Body");
  host::HostObject* joint = Add(vlm::ObjectType::Joint, "Joint");
  // Only the joint turns. Body and joint stay at the origin, so the matrix has no translation to
  // mix in.
  joint->SetRelRot({0.5, 0.0, 0.0});
  Bind(*body, {joint});
  ExportBinary(1.0, false);
  const std::vector<float> matrix = InverseBindMatrices(json["skins"][0]);
  ASSERT_EQ(matrix.size(), 16u);
  // The inverse of a heading of 0.5 is its transpose: its first column is the joint's X axis read across.
  const vlm::Matrix rotation = joint->GetGlobalMatrix();
  EXPECT_NEAR(matrix[0], rotation.xAxis.x, 1e-6);
  EXPECT_NEAR(matrix[1], rotation.yAxis.x, 1e-6);
  EXPECT_NEAR(matrix[2], rotation.zAxis.x, 1e-6);

  // A second export replaces exporter and json, while rotation still holds the host matrix.
  ExportBinary(1.0, true);
  const std::vector<float> mirrored = InverseBindMatrices(json["skins"][0]);
  // Float 2 is the z row of the first column, and mirroring z negates it.
  EXPECT_NEAR(mirrored[2], -rotation.zAxis.x, 1e-6) << "the flip mirrors the rotation";
}

// file names both the output and the test. meshScale scales Body, and unitScale and flipZ go into
// the export options.
struct BindPoseCase
{
  const char* file;
  vlm::Vector meshScale;
  std::optional<vlm::Vector> rigScale; // the joints sit under a turned null of this scale
  double unitScale;
  bool flipZ;
};

void PrintTo(const BindPoseCase& c, std::ostream* os)
{
  *os << c.file;
}

class BindPoseTest : public SkinTest, public ::testing::WithParamInterface<BindPoseCase>
{
};

// At the bind pose, every vertex skinned by the written joints and inverse bind matrices lies where the host has its
// point, also when a non-uniform scale shears the joints' matrices relative to the mesh.
TEST_P(BindPoseTest, SkinnedVerticesLieWhereTheHostHasThePoints)
{
  const BindPoseCase& c = GetParam();
  host::HostObject* rig = nullptr;
  if (c.rigScale)
  {
    // The rig is placed, turned and scaled, so the joints' global matrices carry its non-uniform
    // scale.
    rig = Add(vlm::ObjectType::Null, "Rig", {-1, 0, 2});
    rig->SetRelRot({0.3, 0.2, 0});
    rig->SetRelScale(*c.rigScale);
  }
  host::HostObject* root = Add(vlm::ObjectType::Joint, "Root", {0, -1, 0}, rig);
  root->SetRelRot({0.2, 0, 0.1});
  host::HostObject* mid = Add(vlm::ObjectType::Joint, "Mid", {0, 3, 1}, root);
  mid->SetRelRot({0, 0.4, 0});
  host::HostObject* tip = Add(vlm::ObjectType::Joint, "Tip", {0, 3, 0}, mid);
  tip->SetRelRot({0.3, 0, -0.2});
  // Body is also moved, turned and scaled, so its bind pose is far from identity.
  host::HostObject* body = Add(vlm::ObjectType::Polygon, "Body", {1, 2, 3});
  body->SetRelRot({0.5, 0.3, -0.2});
  body->SetRelScale(c.meshScale);
  // Eight points in four rows of two along Y, joined by three quads into a strip.
  const std::vector<vlm::Vector> points = {{-1, 0, 0}, {1, 0, 0.5}, {1, 3, 0}, {-1, 3, -0.5},
                                           {-1, 6, 1}, {1, 6, 0},   {1, 9, 2}, {-1, 9, 0}};
  body->SetPoints(points);
  body->SetPolygons({{0, 1, 2, 3}, {3, 2, 5, 4}, {4, 5, 6, 7}});
  auto tag = std::make_unique<host::WeightTag>();
  // For each point the three joints' weights sum to 1; point 4, for example, has 0.2 + 0.7 + 0.1.
  tag->AddJoint(*root, {1, 1, 0.6, 0.5, 0.2, 0, 0, 0});
  tag->AddJoint(*mid, {0, 0, 0.4, 0.5, 0.7, 0.5, 0.3, 0.1});
  tag->AddJoint(*tip, {0, 0, 0, 0, 0.1, 0.5, 0.7, 0.9});
  body->AddTag(std::move(tag));

  GLTFOptions options;
  options._scale = c.unitScale;
  options._flipZ = c.flipZ;
  const std::string path = vlmtest::OutputPath(std::string("skin/") + c.file);
  exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
  vlm::Result<void> result = exporter->Export();
  // WriteGLTF runs only when Export succeeded, so the assertion reports whichever step failed
  // first.
  if (result)
    result = exporter->WriteGLTF();
  ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));

  const auto node =
      std::find_if(model.nodes.begin(), model.nodes.end(), [](const auto& n) { return n.name == "Body"; });
  ASSERT_NE(node, model.nodes.end());
  ASSERT_GE(node->skin, 0);
  const tinygltf::Skin& skin = model.skins.at(static_cast<size_t>(node->skin));
  const tinygltf::Primitive& primitive = model.meshes.at(static_cast<size_t>(node->mesh)).primitives.at(0);
  const std::vector<vlm::Vector> vertices = vlmtest::AccessorVectors(model, primitive.attributes.at("POSITION"));
  const std::vector<uint32_t> joints = vlmtest::AccessorIndices(model, primitive.attributes.at("JOINTS_0"));
  const std::vector<float> weights = vlmtest::AccessorFloats(model, primitive.attributes.at("WEIGHTS_0"));
  const std::vector<float> inverseBinds = vlmtest::AccessorFloats(model, skin.inverseBindMatrices);
  // Global matrices of the loaded nodes, indexed like model.nodes, since skin.joints holds node
  // indices.
  const std::vector<vlmtest::Mat4> globals = vlmtest::NodeGlobalMatrices(model);
  // Without normals and UVs no point is split: vertex i is point i.
  ASSERT_EQ(vertices.size(), points.size());
  // glTF's JOINTS_0 and WEIGHTS_0 hold four entries per vertex.
  ASSERT_EQ(joints.size(), 4 * points.size());
  ASSERT_EQ(weights.size(), 4 * points.size());
  ASSERT_EQ(inverseBinds.size(), 16 * skin.joints.size());

  const vlm::Matrix global = body->GetGlobalMatrix();
  for (size_t i = 0; i < points.size(); ++i)
  {
    const vlm::Vector& p = points[i];
    // want is the host's world position of point i: the offset plus each axis weighted by the
    // point's matching coordinate.
    vlm::Vector want{global.offset.x + global.xAxis.x * p.x + global.yAxis.x * p.y + global.zAxis.x * p.z,
                     global.offset.y + global.xAxis.y * p.x + global.yAxis.y * p.y + global.zAxis.y * p.z,
                     global.offset.z + global.xAxis.z * p.x + global.yAxis.z * p.y + global.zAxis.z * p.z};
    // Then the unit scale and the optional z mirror from the options are applied, so want is in
    // the file's space.
    want = {want.x * c.unitScale, want.y * c.unitScale, (c.flipZ ? -want.z : want.z) * c.unitScale};
    std::array<double, 3> skinned{};
    // Linear blend skinning: each of the four slots adds weight × (the joint's global matrix × its
    // inverse bind matrix) × vertex. A slot of weight 0 adds nothing, whichever joint it names.
    for (size_t k = 0; k < 4; ++k)
    {
      // A skin-local joint index, which skin.joints maps to a node index.
      const size_t joint = joints[4 * i + k];
      vlmtest::Mat4 inverseBind;
      std::copy_n(inverseBinds.begin() + static_cast<std::ptrdiff_t>(16 * joint), 16, inverseBind.begin());
      const vlmtest::Mat4 m =
          vlmtest::MultiplyMat4(globals.at(static_cast<size_t>(skin.joints.at(joint))), inverseBind);
      const vlm::Vector& v = vertices[i];
      for (size_t r = 0; r < 3; ++r)
        skinned[r] += weights[4 * i + k] * (m[r] * v.x + m[4 + r] * v.y + m[8 + r] * v.z + m[12 + r]);
    }
    // A relative tolerance with a floor: a point 200 from the origin allows 0.002, and a point
    // within 1 of it allows 1e-5.
    const double tolerance = 1e-5 * std::max(1.0, std::hypot(want.x, want.y, want.z));
    EXPECT_NEAR(skinned[0], want.x, tolerance) << "point " << i;
    EXPECT_NEAR(skinned[1], want.y, tolerance) << "point " << i;
    EXPECT_NEAR(skinned[2], want.z, tolerance) << "point " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Skin, BindPoseTest,
    ::testing::Values(BindPoseCase{"scaled_mesh.gltf", {3, 1, 0.5}, std::nullopt, 1.0, true},
                      BindPoseCase{"scaled_mesh_unflipped.gltf", {3, 1, 0.5}, std::nullopt, 1.0, false},
                      BindPoseCase{"scaled_rig.gltf", {1, 1, 1}, vlm::Vector{2, 1, 1}, 1.0, true},
                      BindPoseCase{"scaled_rig_unflipped.gltf", {1, 1, 1}, vlm::Vector{2, 1, 1}, 1.0, false},
                      BindPoseCase{"scaled_both_in_m.gltf", {0.5, 2, 1.5}, vlm::Vector{1, 0.5, 3}, 0.01, true}),
    [](const ::testing::TestParamInfo<BindPoseCase>& info)
    {
      std::string name = info.param.file;
      // The test name is the file name up to its first dot, for example scaled_mesh.
      return name.substr(0, name.find('.'));
    });

// The skin is built after the walk, so its matrices follow the mesh's bytes, which follow what the buffer held.
TEST_F(SkinTest, BinaryViewStartsWhereTheBufferEnded)
{
  host::HostObject* body = Add(vlm::ObjectType::Polygon, "Body");
  Bind(*body, {Add(vlm::ObjectType::Joint, "Joint")});
  GLTFOptions options;
  options._binary = true;
  exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.glb"), options);
  ASSERT_NE(exporter, nullptr);
  // Eight bytes are already in the buffer before the export, so the mesh's first view must start
  // at 8.
  exporter->_glbBuffer._data.assign(8, 0);
  exporter->_glbBuffer._byteLength = 8;
  ASSERT_TRUE(exporter->Export().IsOk());
  vlm::String text;
  ASSERT_TRUE(app.GetCore().ConvertToJSON(*exporter->_jsonDoc, false, text).IsOk());
  json = Json::parse(text.Std());
  EXPECT_EQ(json["bufferViews"][0]["byteOffset"], 8);
  const Json& view = SkinView(0);
  EXPECT_EQ(view["buffer"], 0);
  // One joint means one 64-byte matrix. It is placed last, so it ends where the buffer ends after
  // the export.
  EXPECT_EQ(view["byteOffset"], exporter->_glbBuffer._byteLength - 64);
  EXPECT_EQ(view["byteLength"], 64);
}

TEST_F(SkinTest, TextOutputGivesEachSkinItsOwnBufferInWalkOrder)
{
  host::HostObject* joint = Add(vlm::ObjectType::Joint, "Joint");
  // Both meshes bind the same joint, yet each gets a skin of its own, numbered in the order the
  // meshes were added.
  for (const char* name : {"First", "Second"})
    Bind(*Add(vlm::ObjectType::Polygon, name), {joint});
  GLTFOptions options;
  ASSERT_TRUE(Export(options).IsOk());
  ASSERT_EQ(json["skins"].size(), 2u);
  EXPECT_EQ(Node("First")["skin"], 0);
  EXPECT_EQ(Node("Second")["skin"], 1);
  // The two meshes' buffers, then one per skin.
  ASSERT_EQ(json["buffers"].size(), 4u);
  const std::string prefix = "data:application/octet-stream;base64,";
  for (size_t i = 0; i < 2; ++i)
  {
    const Json& view = SkinView(i);
    // So skin i's view lies in buffer 2 + i, at offset 0 of that buffer.
    EXPECT_EQ(view["buffer"], 2 + i);
    EXPECT_EQ(view["byteOffset"], 0);
    const Json& buffer = json["buffers"][2 + i];
    EXPECT_EQ(buffer["byteLength"], 64);
    const std::string uri = buffer["uri"].get<std::string>();
    EXPECT_TRUE(uri.starts_with(prefix)) << uri;
    // 64 bytes are 21 groups of three plus one byte, padded to 22 groups of four characters.
    EXPECT_EQ(uri.size(), prefix.size() + 88) << "64 bytes are 88 Base64 characters";
  }
}

} // namespace
