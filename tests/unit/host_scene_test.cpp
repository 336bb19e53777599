// The stand-in host's scene model, modeling commands and scene-document reader.
#include "scene.h"
#include "scenefile.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>

namespace
{

using host::HostDocument;
using host::HostObject;

// Tolerance for values computed wholly in double arithmetic, such as matrix entries built from
// sines and cosines of the same angles.
constexpr double kEps = 1e-12;

// The host keeps per-corner normals in Float32; the checks compare them in Float64 at that precision.
constexpr double kNormalEps = 1e-7;

// Widens each Float32 corner normal to a double vector so ExpectNear can compare it. The order is
// kept: the tests read corner c of polygon k at index k * 4 + c, so every polygon, triangles
// included, contributes four entries.
std::vector<vlm::Vector> PhongNormalsOf(const HostObject& op)
{
  std::vector<vlm::Vector> normals;
  for (const vlm::Vector32& n : op.GetPhongNormals())
    normals.push_back({n.x, n.y, n.z});
  return normals;
}

// Compares component by component with an absolute tolerance. Callers pass kNormalEps for normals
// that were rounded through Float32.
void ExpectNear(const vlm::Vector& actual, const vlm::Vector& expected, double eps = kEps)
{
  EXPECT_NEAR(actual.x, expected.x, eps);
  EXPECT_NEAR(actual.y, expected.y, eps);
  EXPECT_NEAR(actual.z, expected.z, eps);
}

// Treats xAxis, yAxis and zAxis as the matrix's columns and offset as its translation, so p maps
// to offset + p.x * xAxis + p.y * yAxis + p.z * zAxis. For example, identity axes with offset (10,
// 0, 0) take (1, 2, 3) to (11, 2, 3).
vlm::Vector Apply(const vlm::Matrix& m, const vlm::Vector& p)
{
  return {m.offset.x + m.xAxis.x * p.x + m.yAxis.x * p.y + m.zAxis.x * p.z,
          m.offset.y + m.xAxis.y * p.x + m.yAxis.y * p.y + m.zAxis.y * p.z,
          m.offset.z + m.xAxis.z * p.x + m.yAxis.z * p.y + m.zAxis.z * p.z};
}

// Right-handed rotation matrices as rows, to build the expected HPB rotation Ry(-H)·Rx(-P)·Rz(-B) independently.
using Mat3 = std::array<std::array<double, 3>, 3>;

// Row-by-column product. The value-initialized m starts at zero so the += sums are correct. In
// Mul(a, b) applied to a vector, b acts first.
Mat3 Mul(const Mat3& a, const Mat3& b)
{
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k)
        m[r][c] += a[r][k] * b[k][c];
  return m;
}

// Counterclockwise rotation about +X by a radians, in a right-handed frame.
Mat3 RotX(double a)
{
  return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}
// About +Y. Column 0 is (cos a, 0, -sin a), so RotY(-0.4) takes +X to (cos 0.4, 0, sin 0.4), the
// heading axis the first test expects.
Mat3 RotY(double a)
{
  return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}
// About +Z. It is applied innermost, for bank, in the expected HPB product.
Mat3 RotZ(double a)
{
  return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

// Column c is the image of the c-th basis axis, which is what the host's matrix stores in xAxis,
// yAxis or zAxis.
vlm::Vector Column(const Mat3& m, int c)
{
  return {m[0][c], m[1][c], m[2][c]};
}

// Builds a 2-unit cube centred on the origin: eight corners and six quads, whose polygon order
// gives face normals -Y, +Y, -Z, +Z, -X, +X (see faceNormals below). The Phong limit is taken in
// degrees and stored in radians, so 40 becomes about 0.698 rad.
std::unique_ptr<HostObject> MakeCube(double phongDegrees)
{
  auto cube = std::make_unique<HostObject>(vlm::ObjectType::Polygon);
  cube->SetName("Cube");
  cube->SetPoints({{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}});
  cube->SetPolygons({{0, 1, 5, 4}, {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}});
  // AddTag returns the added tag with its own type, so the angle limit can be set in the same
  // expression.
  cube->AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(phongDegrees * std::numbers::pi / 180.0);
  return cube;
}

// Returns a reference into the point tag's storage. The caller must pass an object that has had
// points set, because FindTag's result is dereferenced unchecked.
const std::vector<vlm::Vector>& PointsOf(const HostObject& op)
{
  return op.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
}

// Heading alone turns the object about Y. With all three angles, each axis of the local matrix is
// a column of Ry(-H)·Rx(-P)·Rz(-B) multiplied by its own scale component, and the offset is the
// position.
TEST(HostScene, LocalMatrixFollowsHpbConvention)
{
  HostObject op(vlm::ObjectType::Null);
  op.SetRelRot({0.4, 0.0, 0.0});
  const vlm::Matrix heading = op.GetLocalMatrix();
  // H = 0.4 gives xAxis ≈ (0.921, 0, 0.389) and zAxis ≈ (-0.389, 0, 0.921).
  ExpectNear(heading.xAxis, {std::cos(0.4), 0.0, std::sin(0.4)});
  ExpectNear(heading.zAxis, {-std::sin(0.4), 0.0, std::cos(0.4)});

  const double h = 0.3, p = -0.7, b = 1.1;
  op.SetRelRot({h, p, b});
  op.SetRelScale({2.0, 3.0, 4.0});
  op.SetRelPos({1.0, 2.0, 3.0});
  // Rz(-b) is the rightmost factor, so bank acts first on a local vector, then pitch, then
  // heading.
  const Mat3 r = Mul(Mul(RotY(-h), RotX(-p)), RotZ(-b));
  const vlm::Matrix local = op.GetLocalMatrix();
  // Scale multiplies whole columns, not rows: it is applied in the object's own frame before the
  // rotation.
  ExpectNear(local.xAxis, {Column(r, 0).x * 2.0, Column(r, 0).y * 2.0, Column(r, 0).z * 2.0});
  ExpectNear(local.yAxis, {Column(r, 1).x * 3.0, Column(r, 1).y * 3.0, Column(r, 1).z * 3.0});
  ExpectNear(local.zAxis, {Column(r, 2).x * 4.0, Column(r, 2).y * 4.0, Column(r, 2).z * 4.0});
  ExpectNear(local.offset, {1.0, 2.0, 3.0});
}

// A global matrix is the parent chain's local matrices applied innermost first. Reading a
// parameter component returns one number out of a vector parameter.
TEST(HostScene, GlobalMatrixComposesParentsAndParametersReadComponents)
{
  HostDocument doc;
  // Without a parent the object goes to the top level, and with one it becomes that object's
  // child. The document takes the unique_ptr and hands back a plain pointer.
  auto* parent = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  parent->SetRelPos({10.0, 0.0, 0.0});
  parent->SetRelRot({std::numbers::pi / 2, 0.0, 0.0});
  auto* child = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null), parent);
  child->SetRelPos({0.0, 0.0, 5.0});
  child->SetRelScale({2.0, 2.0, 2.0});
  auto* grandchild = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon), child);
  grandchild->SetRelPos({1.0, 2.0, 3.0});
  grandchild->SetRelRot({0.2, 0.5, -0.3});

  const vlm::Vector p{0.5, -1.5, 2.5};
  // p goes through grandchild, then child, then parent; the global matrix must give the same
  // point.
  ExpectNear(Apply(grandchild->GetGlobalMatrix(), p),
             Apply(parent->GetLocalMatrix(), Apply(child->GetLocalMatrix(), Apply(grandchild->GetLocalMatrix(), p))));
  // A quarter turn of heading takes the child's +Z offset to -X.
  ExpectNear(child->GetGlobalMatrix().offset, {5.0, 0.0, 0.0});
  // InsertObject sets both the document link and the parent link.
  EXPECT_EQ(grandchild->GetDocument(), &doc);
  EXPECT_EQ(grandchild->GetParent(), child);

  double value = 0.0;
  // Component Y of Rotation holds the second value given to SetRelRot, which is 0.5 here.
  ASSERT_TRUE(
      grandchild->GetParameterFloat(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::Y), value));
  EXPECT_EQ(value, 0.5);
  // With parameter id 906 the read fails.
  EXPECT_FALSE(grandchild->GetParameterFloat(host::ComponentId(906, vlm::VectorComponent::Y), value));
}

// The clone carries the frame rate, objects, tags, weights and tracks. Edits, time changes and
// frees on the clone must not reach the original.
TEST(HostScene, CloneIsDeepAndIndependent)
{
  HostDocument doc;
  doc.SetFps(25);
  // The joint is inserted first, so in the clone the first object is the joint's copy and its next
  // object is the mesh's copy.
  auto* joint = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Joint));
  auto* mesh = doc.InsertObject(MakeCube(40.0));
  // One joint with weight 1.0 for each of the cube's eight points.
  mesh->AddTag(std::make_unique<host::WeightTag>())->AddJoint(*joint, std::vector<double>(8, 1.0));
  const vlm::ParameterId positionX = host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::X);
  mesh->AddTrack(positionX)->EditCurve().AddKey(vlm::Time(0.0), 1.0);

  // GetClone hands back a document that the test frees with FreeDocument once it has been edited.
  vlm::Document* clone = doc.GetClone();
  EXPECT_EQ(clone->GetFrameRate(), 25);
  auto* jointCopy = static_cast<HostObject*>(clone->GetFirstObject());
  auto* meshCopy = jointCopy->NextObject();
  ASSERT_NE(meshCopy, nullptr);
  ASSERT_NE(meshCopy, mesh);
  // Each document's weight tag names its own joint.
  auto* library = static_cast<vlm::WeightsLibrary*>(host::FindLibrary(vlm::WeightsLibrary::ID));
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->GetJoint(meshCopy->GetTag(vlm::TagType::Weights), 0, clone), jointCopy);
  EXPECT_EQ(library->GetJoint(mesh->GetTag(vlm::TagType::Weights), 0, &doc), joint);
  // An id with no registered library gives nullptr.
  EXPECT_EQ(host::FindLibrary(12345), nullptr);

  meshCopy->SetRelPos({7.0, 7.0, 7.0});
  // Data() gives write access to the copy's stored points.
  meshCopy->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[0] = {9.0, 9.0, 9.0};
  meshCopy->GetTag(vlm::TagType::Phong)->GetSettings()->SetBool(vlm::PhongParameter::UseAngleLimit, false);
  static_cast<host::HostTrack*>(meshCopy->FindTrack(positionX))->EditCurve().AddKey(vlm::Time(1.0), 2.0);
  clone->SetTime(vlm::Time(1.0));
  // After the joint copy is freed, the copy's weight tag resolves its joint to nullptr.
  host::FreeObject(jointCopy);
  EXPECT_EQ(library->GetJoint(meshCopy->GetTag(vlm::TagType::Weights), 0, clone), nullptr);
  host::FreeDocument(clone);

  // Every edit above went to the clone, so the original keeps its position, first point, Phong
  // setting, single key, time 0 and first object.
  ExpectNear(mesh->GetPosition(), {0.0, 0.0, 0.0});
  ExpectNear(PointsOf(*mesh)[0], {-1.0, -1.0, -1.0});
  EXPECT_TRUE(mesh->GetTag(vlm::TagType::Phong)->GetSettings()->GetBool(vlm::PhongParameter::UseAngleLimit));
  EXPECT_EQ(mesh->FindTrack(positionX)->GetCurve()->GetKeyCount(), 1);
  EXPECT_EQ(doc.GetTime().Get(), 0.0);
  EXPECT_EQ(doc.FirstObject(), joint);
}

TEST(HostScene, CurrentStateToObjectCopiesHierarchyOutsideTheDocument)
{
  HostDocument doc;
  auto* joint = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Joint));
  auto* root = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  auto* mesh = doc.InsertObject(MakeCube(40.0), root);
  mesh->AddTag(std::make_unique<host::WeightTag>())->AddJoint(*joint, std::vector<double>(8, 0.5));
  root->AddTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::Z))
      ->EditCurve()
      .AddKey(vlm::Time(0.0), 3.0);
  // AllocTag makes a tag that belongs to no object until InsertTag gives it to root.
  vlm::Tag* aux = host::AllocTag(vlm::TagType::Auxiliary);
  aux->SetName("glTFAuxTag");
  aux->GetNodeMaster()->GetRoot()->GetSettings()->SetVoid(1000, root);
  root->InsertTag(aux);

  vlm::CommandArguments data;
  data.doc = &doc;
  data.op = root;
  // The command reads doc and op from data and puts its output objects into data.result.
  ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, data));
  ASSERT_EQ(data.result.size(), 1u);
  vlm::SceneObject* copy = data.result[0];
  EXPECT_NE(copy, root);
  // The copy is detached: no document, parent or sibling. The test frees it with FreeObject at the
  // end.
  EXPECT_EQ(copy->GetDocument(), nullptr);
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetNextSibling(), nullptr);
  EXPECT_NE(copy->FindTrack(host::ComponentId(vlm::ObjectParameter::Scale, vlm::VectorComponent::Z)), nullptr);
  vlm::Tag* auxCopy = copy->GetFirstTag();
  ASSERT_NE(auxCopy, aux);
  EXPECT_EQ(auxCopy->GetName(), "glTFAuxTag");
  EXPECT_EQ(auxCopy->GetNodeMaster()->GetRoot()->GetSettings()->GetVoid(1000), root);

  vlm::SceneObject* meshCopy = copy->GetFirstChild();
  ASSERT_NE(meshCopy, nullptr);
  vlm::Tag* points = meshCopy->GetTag(vlm::TagType::Points);
  ASSERT_EQ(points->GetElementCount(), 8);
  // The copy's points are its own: changing them leaves the original's as they were.
  static_cast<HostObject*>(meshCopy)->FindTag<host::PointTag>(vlm::TagType::Points)->Data()[0].x = 42.0;
  EXPECT_EQ(PointsOf(*mesh)[0].x, -1.0);
  // 24 = 6 quads × 4 corners, from the Phong tag carried over to the copy.
  EXPECT_EQ(meshCopy->GetPhongNormals().size(), 24u);
  auto* library = static_cast<vlm::WeightsLibrary*>(host::FindLibrary(vlm::WeightsLibrary::ID));
  EXPECT_EQ(library->GetJointCount(meshCopy->GetTag(vlm::TagType::Weights)), 1);
  // The copied weight tag still resolves, through the original document, to the original joint.
  EXPECT_EQ(library->GetJoint(meshCopy->GetTag(vlm::TagType::Weights), 0, &doc), joint);
  EXPECT_EQ(library->GetWeight(meshCopy->GetTag(vlm::TagType::Weights), 0, 7), 0.5);
  // Index 8 is past the cube's points 0 to 7 and reads as weight 0.
  EXPECT_EQ(library->GetWeight(meshCopy->GetTag(vlm::TagType::Weights), 0, 8), 0.0);
  host::FreeObject(copy);

  // Without an object the command fails, and so does the unknown command id 12345.
  data.op = nullptr;
  EXPECT_FALSE(host::RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, data));
  EXPECT_FALSE(host::RunModelingCommand(12345, data));
}

TEST(HostScene, TriangulateSplitsQuadsAndCarriesUVs)
{
  HostObject op(vlm::ObjectType::Polygon);
  op.SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
  // The second polygon, {1, 4, 2, 2}, is already a triangle.
  op.SetPolygons({{0, 1, 2, 3}, {1, 4, 2, 2}});
  // Each UV equals its point's position, so after the split every corner's UV can be checked
  // against the point it indexes.
  const vlm::Vector u0{0, 0, 0}, u1{1, 0, 0}, u2{1, 1, 0}, u3{0, 1, 0}, u4{2, 0, 0};
  op.AddTag(std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{{u0, u1, u2, u3}, {u1, u4, u2, u2}}));
  op.AddTag(std::make_unique<host::PhongTag>());

  vlm::CommandArguments data;
  data.op = &op;
  ASSERT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::Triangulate, data));
  const auto* polygons = static_cast<const vlm::Polygon*>(op.GetTag(vlm::TagType::Polygons)->GetElements());
  ASSERT_EQ(op.GetTag(vlm::TagType::Polygons)->GetElementCount(), 3);
  // The quad splits along its 0-2 diagonal into {0, 1, 2, 2} and {0, 2, 3, 3}. These take the
  // quad's place, and the existing triangle follows them.
  const int32_t expected[3][4] = {{0, 1, 2, 2}, {0, 2, 3, 3}, {1, 4, 2, 2}};
  for (int k = 0; k < 3; ++k)
  {
    EXPECT_EQ(polygons[k].a, expected[k][0]);
    EXPECT_EQ(polygons[k].b, expected[k][1]);
    EXPECT_EQ(polygons[k].c, expected[k][2]);
    EXPECT_EQ(polygons[k].d, expected[k][3]);
  }
  // Each corner keeps the UV of its point.
  const auto* uvws = static_cast<const vlm::PolygonUVW*>(op.GetTag(vlm::TagType::UVW)->GetElements());
  ASSERT_EQ(op.GetTag(vlm::TagType::UVW)->GetElementCount(), 3);
  const std::vector<vlm::Vector>& points = PointsOf(op);
  for (int k = 0; k < 3; ++k)
  {
    ExpectNear(uvws[k].a, points[static_cast<size_t>(polygons[k].a)]);
    ExpectNear(uvws[k].b, points[static_cast<size_t>(polygons[k].b)]);
    ExpectNear(uvws[k].c, points[static_cast<size_t>(polygons[k].c)]);
  }
  const std::vector<vlm::Vector> normals = PhongNormalsOf(op);
  // 12 = 3 polygons × 4 corner slots. normals[4] is the first corner of {0, 2, 3}. All points lie
  // in z = 0, so the normal is ±Z, and the test expects +Z.
  ASSERT_EQ(normals.size(), 12u);
  ExpectNear(normals[4], {0.0, 0.0, 1.0}, kNormalEps);

  // An object with a point but no polygons cannot be triangulated, and the command reports
  // failure.
  HostObject bare(vlm::ObjectType::Polygon);
  bare.SetPoints({{0, 0, 0}});
  data.op = &bare;
  EXPECT_FALSE(host::RunModelingCommand(vlm::ModelingCommand::Triangulate, data));
}

TEST(HostScene, PhongNormalsFollowTheAngleLimit)
{
  // 40 degrees keeps the cube's 90-degree edges hard: every corner carries its face's normal.
  const std::unique_ptr<HostObject> hard = MakeCube(40.0);
  // The face normals in the order of MakeCube's polygons.
  const std::vector<vlm::Vector> faceNormals = {{0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
  std::vector<vlm::Vector> normals = PhongNormalsOf(*hard);
  ASSERT_EQ(normals.size(), 24u);
  // Corner c of polygon k is at k * 4 + c.
  for (size_t k = 0; k < 6; ++k)
    for (size_t c = 0; c < 4; ++c)
      ExpectNear(normals[k * 4 + c], faceNormals[k], kNormalEps);

  // 100 degrees smooths them: all corners at a point share the point's diagonal direction.
  const std::unique_ptr<HostObject> smooth = MakeCube(100.0);
  normals = PhongNormalsOf(*smooth);
  // A reference into smooth's polygon storage; noPhong reuses it below.
  const auto& polygons = smooth->FindTag<host::PolygonTag>(vlm::TagType::Polygons)->Data();
  for (size_t k = 0; k < 6; ++k)
  {
    const int32_t corners[4] = {polygons[k].a, polygons[k].b, polygons[k].c, polygons[k].d};
    for (size_t c = 0; c < 4; ++c)
    {
      const vlm::Vector& p = PointsOf(*smooth)[static_cast<size_t>(corners[c])];
      // 1/√3 normalizes a cube corner (±1, ±1, ±1), whose length is √3. For example, (1, 1, 1)
      // gives ≈ (0.577, 0.577, 0.577).
      const double s = 1.0 / std::sqrt(3.0);
      ExpectNear(normals[k * 4 + c], {p.x * s, p.y * s, p.z * s}, kNormalEps);
    }
  }

  HostObject noPhong(vlm::ObjectType::Polygon);
  // Same geometry as the cubes but with no Phong tag, which must give no normals at all.
  noPhong.SetPoints(PointsOf(*hard));
  noPhong.SetPolygons(polygons);
  EXPECT_TRUE(noPhong.GetPhongNormals().empty());
}

// A fan of triangles around point 0 folded upright along the X axis: the faces around the point meet at a right angle,
// more than the 80-degree limit, so each corner there takes the faces within the limit of its own face. Corners whose
// faces share a normal get one and the same normal, whichever half of the fan they lie in and however many faces
// lie around the point.
TEST(HostScene, PhongNormalsOfASharpPointFollowEachFace)
{
  // 400 faces put 200 in each half. The test needs count to be even so that count / 2 splits the
  // fan exactly.
  constexpr int count = 400;
  std::vector<vlm::Vector> points{{0, 0, 0}};
  std::vector<vlm::Polygon> polygons;
  for (int i = 0; i < count; ++i)
  {
    // Half a step off the axis, so that no rim point lies on the fold and every face is in one half.
    const double angle = 2.0 * std::numbers::pi * (i + 0.5) / count;
    const double z = std::sin(angle);
    // For sin ≥ 0 the rim point stays in the y = 0 plane. Otherwise it is mirrored into z = 0 with
    // y = -sin > 0. Faces 0 to 199 therefore lie in y = 0 and faces 200 to 399 in z = 0, except
    // the two that straddle.
    points.push_back(z < 0.0 ? vlm::Vector{std::cos(angle), -z, 0.0} : vlm::Vector{std::cos(angle), 0.0, z});
    // Each face is a triangle (centre, next rim point, this rim point) with the last index
    // repeated. Rim point i is stored at index 1 + i.
    polygons.push_back({0, 1 + (i + 1) % count, 1 + i, 1 + i});
  }
  HostObject fan(vlm::ObjectType::Polygon);
  fan.SetPoints(points);
  fan.SetPolygons(polygons);
  fan.AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(80.0 * std::numbers::pi / 180.0);
  const std::vector<vlm::Vector> normals = PhongNormalsOf(fan);
  ASSERT_EQ(normals.size(), polygons.size() * 4);
  // Faces wholly within a half: normal +Y in the flat half, +Z upright. The two faces that straddle the fold lean 45
  // degrees, within the limit of both halves, so they bend the halves' normals a little towards each other.
  const vlm::Vector flat = normals[4 * 2], upright = normals[4 * (count / 2 + 2)];
  ExpectNear(flat, {0, 1, 0}, 1e-2);
  ExpectNear(upright, {0, 0, 1}, 1e-2);
  // Each centre normal gains a small positive component towards the other half, from the
  // straddling faces.
  EXPECT_GT(upright.y, 0.0);
  EXPECT_GT(flat.z, 0.0);
  for (int k = 0; k < count; ++k)
  {
    SCOPED_TRACE(k);
    // Skips k = 198, 199, 398 and 399: faces 199 and 399 straddle the fold, and 198 and 398 share
    // a rim point with them.
    if (k % (count / 2) >= count / 2 - 2)
      continue; // a face across the fold, or one sharing a rim point with it
    const vlm::Vector& expected = k < count / 2 ? flat : upright;
    // Exact equality: every centre corner in one half sees the same set of faces within the limit,
    // so it must get bit-for-bit the same normal.
    EXPECT_EQ(normals[4 * k].x, expected.x);
    EXPECT_EQ(normals[4 * k].y, expected.y);
    EXPECT_EQ(normals[4 * k].z, expected.z);
    // A rim point touches two faces of one half: smooth there, the face's own normal.
    ExpectNear(normals[4 * k + 1], k < count / 2 ? vlm::Vector{0, 1, 0} : vlm::Vector{0, 0, 1}, 1e-9);
  }
}

TEST(HostScene, UnitScaleFactorIsTheRatioOfLengths)
{
  using U = vlm::LengthUnitId;
  // One conversion: a length in from, a length in to, and the expected from / to ratio.
  struct Case
  {
    vlm::UnitScaleData from, to;
    double factor;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Worked: 2 cm is 20 mm, so a from of 2 cm against a to of 1 mm gives 20.
  const Case cases[] = {
      {{1.0, U::CM}, {1.0, U::M}, 0.01},
      {{1.0, U::M}, {1.0, U::CM}, 100.0},
      {{2.0, U::CM}, {1.0, U::MM}, 20.0},
      {{1.0, U::INCH}, {1.0, U::CM}, 2.54},
      // Either side no length: no conversion.
      {{1.0, U::CM}, {0.0, U::M}, 1.0},
      {{1.0, U::CM}, {-2.0, U::M}, 1.0},
      {{inf, U::CM}, {1.0, U::M}, 1.0},
      {{1.0, U::CM}, {1.0, U(99)}, 1.0},
      // Lengths beyond a double whose ratio is not, and a ratio beyond a double: the true value, never 1.
      {{1e308, U::KM}, {1e308, U::M}, 1000.0},
      {{1e300, U::KM}, {1e-300, U::NM}, inf},
  };
  for (const Case& c : cases)
  {
    const double factor = host::UnitScaleFactor(c.from, c.to);
    // An infinity is compared exactly: with a tolerance of 1e-12 × inf, EXPECT_NEAR would subtract
    // inf from inf, get NaN, and fail.
    if (std::isinf(c.factor))
      EXPECT_EQ(factor, c.factor) << c.from.scale << " to " << c.to.scale;
    else
      EXPECT_NEAR(factor, c.factor, 1e-12 * c.factor) << c.from.scale << " to " << c.to.scale;
  }
}

TEST(HostScene, ExecutePassesSetsParametersFromTracks)
{
  HostDocument doc;
  auto* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  host::HostCurve& x =
      op->AddTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::X))->EditCurve();
  // Keys are at frames 0, 10 and 20 at 30 fps. The segment from frame 0 is linear, the one from
  // frame 10 is a step, and the last key uses the default interpolation.
  x.AddKey(vlm::Time(0.0, 30.0), 0.0, vlm::CINTERPOLATION::LINEAR);
  x.AddKey(vlm::Time(10.0, 30.0), 10.0, vlm::CINTERPOLATION::STEP);
  x.AddKey(vlm::Time(20.0, 30.0), 30.0);
  // Adding a key at a time that already has one returns the existing key, whose value stays 10.
  EXPECT_EQ(x.AddKey(vlm::Time(10.0, 30.0), 99.0)->GetValue(), 10.0);
  host::HostCurve& b =
      op->AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::Z))->EditCurve();
  b.AddKey(vlm::Time(0.0, 30.0), 1.5);

  const struct
  {
    double frame, x;
  } cases[] = {{-5.0, 0.0}, {5.0, 5.0}, {10.0, 10.0}, {15.0, 10.0}, {25.0, 30.0}};
  for (const auto& c : cases)
  {
    doc.SetTime(vlm::Time(c.frame, 30.0));
    ASSERT_TRUE(doc.Evaluate(true, true, true));
    EXPECT_NEAR(op->GetPosition().x, c.x, kEps) << "frame " << c.frame;
    // A curve with a single key gives its value, 1.5, at every time.
    EXPECT_EQ(op->GetRotation().z, 1.5);
  }
}

TEST(HostScene, TagsAndObjectsLinkAndFree)
{
  HostDocument doc;
  // Three top-level objects, with one child inserted under b.
  auto* a = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  auto* b = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  auto* c = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null));
  doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Null), b);
  // Freeing b takes its child with it and links a straight to c.
  host::FreeObject(b);
  EXPECT_EQ(a->GetNextSibling(), c);
  EXPECT_EQ(c->NextObject(), nullptr);
  host::FreeObject(a);
  // Freeing the first object makes its next sibling the document's first object.
  EXPECT_EQ(doc.FirstObject(), c);
  doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Camera));
  // The camera's projection reads 0; the null object's reads -1.
  EXPECT_EQ(c->GetNextSibling()->GetProjection(), 0);
  EXPECT_EQ(c->GetProjection(), -1);

  // AllocTag with type 5616 gives a tag that belongs to no object until it is inserted.
  vlm::Tag* first = host::AllocTag(5616);
  vlm::Tag* second = host::AllocTag(vlm::TagType::Phong);
  c->InsertTag(second);
  // Inserting with no anchor puts the tag at the front of the list, so first ends up ahead of
  // second.
  c->InsertTag(first);
  vlm::Tag* third = host::AllocTag(5616);
  // With an anchor, the tag goes right after it: first, third, second.
  c->InsertTag(third, first);
  EXPECT_EQ(c->GetFirstTag(), first);
  EXPECT_EQ(first->GetNextSibling(), third);
  EXPECT_EQ(third->GetNextSibling(), second);
  // The second argument is a 0-based index among tags of that type, so index 1 is the second 5616
  // tag.
  EXPECT_EQ(c->GetTag(5616, 1), third);
  EXPECT_EQ(third->GetObject(), c);
  // FreeTag unlinks the tag, so the list closes up and index 1 of type 5616 no longer exists.
  host::FreeTag(third);
  EXPECT_EQ(first->GetNextSibling(), second);
  EXPECT_EQ(c->GetTag(5616, 1), nullptr);
}

// --- scene documents

vlm::Result<std::unique_ptr<HostDocument>> Parse(const std::string& text)
{
  // Every error message starts with the file name passed here; "/tmp" is passed as the last
  // argument.
  return host::ParseSceneDocument(text, "bad.json", "/tmp");
}

TEST(SceneFile, ReadsTheDemoScene)
{
  // VLM_SOURCE_DIR is supplied at build time, so this reads the scene file kept in the source
  // tree.
  const std::string path = std::string(VLM_SOURCE_DIR) + "/scenes/hierarchy.json";
  auto loaded = host::LoadSceneDocument(path);
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  HostDocument& doc = *loaded.GetValue();
  // The document's Folder setting is the scene file's own directory, in normalized form.
  EXPECT_EQ(doc.GetSettings()->GetFilename(vlm::DocumentParameter::Folder).GetString().Std(),
            std::filesystem::path(VLM_SOURCE_DIR "/scenes").lexically_normal().string());

  HostObject* rig = doc.FirstObject();
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->GetType(), vlm::ObjectType::Null);
  EXPECT_NEAR(rig->GetRotation().x, std::numbers::pi / 6, kEps);
  HostObject* cube = rig->FirstChild();
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->GetName(), "Cube");
  EXPECT_EQ(cube->GetTag(vlm::TagType::Polygons)->GetElementCount(), 6);
  EXPECT_EQ(cube->GetTag(vlm::TagType::UVW)->GetElementCount(), 6);
  ASSERT_NE(cube->FirstChild(), nullptr);
  EXPECT_EQ(cube->FirstChild()->GetName(), "Pyramid");

  HostObject* hip = rig->NextObject();
  ASSERT_NE(hip, nullptr);
  ASSERT_NE(hip->FirstChild(), nullptr);
  EXPECT_EQ(hip->FirstChild()->GetType(), vlm::ObjectType::Joint);
  HostObject* column = hip->NextObject();
  ASSERT_NE(column, nullptr);
  auto* library = static_cast<vlm::WeightsLibrary*>(host::FindLibrary(vlm::WeightsLibrary::ID));
  const vlm::Tag* weights = column->GetTag(vlm::TagType::Weights);
  ASSERT_EQ(library->GetJointCount(weights), 2);
  // Joint index 1 of the column's weights resolves to hip's first child, and its weight at point 4
  // is 0.5.
  EXPECT_EQ(library->GetJoint(weights, 1, &doc), hip->FirstChild());
  EXPECT_EQ(library->GetWeight(weights, 1, 4), 0.5);
}

TEST(SceneFile, ReadsSettingsTracksAndCameras)
{
  // The text sets 24 fps, frames 0 to 48, current frame 12, a unit of 2 m, an 800 × 400 render, a
  // camera and an animated null.
  auto loaded = Parse(R"({
    "document": {"fps": 24, "minFrame": 0, "maxFrame": 48, "frame": 12,
                 "unit": {"scale": 2, "unit": "m"}, "render": {"width": 800, "height": 400}},
    "objects": [
      {"type": "camera", "name": "Cam", "camera": {"projection": 1, "fov": 1.2, "near": 5, "zoom": 2}},
      {"type": "null", "rotationDegrees": [90, 0, 0], "mode": 1, "tracks": [
        {"parameter": "position", "component": "y", "keys": [
          {"frame": 0, "value": 0, "interpolation": "linear"}, {"frame": 24, "value": 48}]}]}
    ]})");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  HostDocument& doc = *loaded.GetValue();
  EXPECT_EQ(doc.GetFrameRate(), 24);
  EXPECT_EQ(doc.GetTime().GetFrame(24), 12);
  // Times are in seconds: frame 48 at 24 fps is 2.0.
  EXPECT_EQ(doc.GetMaxTime().Get(), 2.0);
  const vlm::UnitScaleData* unit = doc.GetSettings()->GetUnitScale(vlm::DocumentParameter::Unit);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->scale, 2.0);
  EXPECT_EQ(unit->unit, vlm::LengthUnitId::M);
  EXPECT_EQ(doc.GetRenderSettings()->GetSettings()->GetInt32(vlm::RenderParameter::Width), 800);

  HostObject* camera = doc.FirstObject();
  EXPECT_EQ(camera->GetProjection(), 1);
  double fov = 0.0, fovVertical = 0.0;
  ASSERT_TRUE(camera->GetParameterFloat(vlm::ParameterId({vlm::CameraParameter::Fov, vlm::DataType::Real}), fov));
  // The vertical field of view is derived from the horizontal one and the render's aspect 400 /
  // 800, so the tangents of the half angles keep that ratio, 0.5.
  ASSERT_TRUE(camera->GetParameterFloat(vlm::ParameterId({vlm::CameraParameter::VerticalFov, vlm::DataType::Real}),
                                        fovVertical));
  EXPECT_EQ(fov, 1.2);
  EXPECT_NEAR(std::tan(fovVertical / 2) / std::tan(fov / 2), 0.5, kEps);
  // Giving near turns its clipping on. Far is absent, so far clipping stays off.
  EXPECT_TRUE(camera->GetSettings()->GetBool(vlm::CameraParameter::NearEnabled));
  EXPECT_FALSE(camera->GetSettings()->GetBool(vlm::CameraParameter::FarEnabled));
  EXPECT_EQ(camera->GetSettings()->GetFloat(vlm::CameraParameter::Zoom), 2.0);

  // The document opens evaluated at its frame: halfway along the linear key.
  HostObject* animated = camera->NextObject();
  // An object with no name takes a default name, "Null" for a null object.
  EXPECT_EQ(animated->GetName(), "Null");
  // Worked: at frame 12, halfway from frame 0 with value 0 to frame 24 with value 48, y is 24.
  EXPECT_NEAR(animated->GetPosition().y, 24.0, kEps);
  EXPECT_EQ(animated->GetMode(0), 1);
  const vlm::Curve* curve =
      animated->FindTrack(host::ComponentId(vlm::ObjectParameter::Position, vlm::VectorComponent::Y))->GetCurve();
  ASSERT_EQ(curve->GetKeyCount(), 2);
  // A key with no interpolation given reads as SPLINE.
  EXPECT_EQ(curve->GetKey(1)->GetInterpolation(), vlm::CINTERPOLATION::SPLINE);
  EXPECT_EQ(curve->GetKey(1)->GetTime().GetFrame(24), 24);
}

TEST(SceneFile, ErrorsNameTheFileAndTheJsonPath)
{
  // Four points and one quad, shared by the cases that need valid geometry.
  const std::string quad = R"("points": [[0,0,0],[1,0,0],[1,1,0],[0,1,0]], "polygons": [[0,1,2,3]])";
  const struct
  {
    std::string text;
    std::string message;
  } cases[] = {
      {R"([1, 2])", "bad.json: /: expected an object"},
      {R"({"objects": [{"type": "null"}, {"type": "cube"}]})",
       R"(bad.json: /objects/1/type: expected "null", "polygon", "camera" or "joint")"},
      {R"({"objects": [{"name": "x"}]})", "bad.json: /objects/0/type: missing"},
      {R"({"objects": [{"type": "null", "rotaton": [0,0,0]}]})",
       "bad.json: /objects/0/rotaton: unknown member (known here: type, name, position, rotation, rotationDegrees, "
       "scale, mode, materials, tracks, children)"},
      {R"({"objects": [{"type": "null", "children": [{"type": "polygon", "points": [[0,0,0],[1,0,0],[1,1,0],[1,2]]}]}]})",
       "bad.json: /objects/0/children/0/points/3: expected an array of 3 numbers"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0]], "polygons": [[0,0,1]]}]})",
       "bad.json: /objects/0/polygons/0/2: point index 1 is out of range (the object has 1 points)"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0]], "polygons": [[0,0]]}]})",
       "bad.json: /objects/0/polygons/0: expected an array of 3 or 4 point indices"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0]], "polygons": [[0,0,0.5]]}]})",
       "bad.json: /objects/0/polygons/0/2: expected an integer"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0]], "polygons": [[0,0,18446744073709551615]]}]})",
       "bad.json: /objects/0/polygons/0/2: integer too large"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0], [1, "a", {"b": [1, 2]}]]}]})",
       "bad.json: /objects/0/points/1: expected an array of 3 numbers"},
      {R"({"objects": [{"type": "polygon", "points": 5}]})", "bad.json: /objects/0/points: expected an array"},
      {R"({"objects": [{"type": "null", "points": []}]})",
       "bad.json: /objects/0/points: unknown member (known here: type, name, position, rotation, rotationDegrees, "
       "scale, mode, materials, tracks, children)"},
      {R"({"objects": [{"type": "polygon", )" + quad + R"(, "uvs": [[[0,0],[1,0],[1,1]]]}]})",
       "bad.json: /objects/0/uvs/0: expected an array of 4 corners, as polygon 0 has"},
      {R"({"objects": [{"type": "polygon", )" + quad + R"(, "phong": 200}]})",
       "bad.json: /objects/0/phong: expected an angle in degrees from 0 to 180"},
      {R"({"objects": [{"type": "joint", "name": "J"}, {"type": "polygon", )" + quad +
           R"(, "weights": {"joints": ["J", "K"], "points": [[1,0],[1,0],[1,0],[1,0]]}}]})",
       R"(bad.json: /objects/1/weights/joints/1: unknown joint "K")"},
      {R"({"objects": [{"type": "joint", "name": "J"}, {"type": "polygon", )" + quad +
           R"(, "weights": {"joints": ["J"], "points": [[1],[1],[1]]}}]})",
       "bad.json: /objects/1/weights/points: expected an array of 4 entries, one per point"},
      {R"({"objects": [{"type": "camera", "name": "C"}, {"type": "polygon", )" + quad +
           R"(, "weights": {"joints": ["C"], "points": [[1],[1],[1],[1]]}}]})",
       R"(bad.json: /objects/1/weights/joints/0: expected a joint or null object, "C" is a camera object)"},
      {R"({"objects": [{"type": "polygon", "name": "P", )" + quad +
           R"(, "weights": {"joints": ["P"], "points": [[1],[1],[1],[1]]}}]})",
       R"(bad.json: /objects/0/weights/joints/0: expected a joint or null object, "P" is a polygon object)"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0],[1,0,0],[1,1,0]], "polygons": [[0,1,2,2]],
         "uvs": [[[0,0],[1,0],[1,1],[0,1]]]}]})",
       "bad.json: /objects/0/uvs/0: expected an array of 3 corners, as polygon 0 is a triangle: its last two indices "
       "are equal"},
      {R"({"objects": [{"type": "camera", "camera": {"near": 10, "far": 10}}]})",
       "bad.json: /objects/0/camera/far: expected a far clipping distance greater than near"},
      {R"({"objects": [{"type": "camera", "camera": {"far": 5, "near": 6.5}}]})",
       "bad.json: /objects/0/camera/far: expected a far clipping distance greater than near"},
      {R"({"objects": [{"type": "null", "tracks": [{"parameter": "position", "component": "w", "keys": []}]}]})",
       R"(bad.json: /objects/0/tracks/0/component: expected "x", "y" or "z")"},
      {R"({"objects": [{"type": "null", "tracks": [{"parameter": "scale", "component": "x",
         "keys": [{"frame": 3, "value": 1}, {"frame": 3, "value": 2}]}]}]})",
       "bad.json: /objects/0/tracks/0/keys/1/frame: expected a frame after the previous key's frame"},
      {R"({"document": {"fps": 0}})", "bad.json: /document/fps: expected an integer from 1 to 1000"},
      {R"({"document": {"minFrame": 10, "maxFrame": 5}})",
       "bad.json: /document/maxFrame: expected a frame not before minFrame"},
      {R"({"document": {"unit": {"unit": "parsec"}}})",
       R"(bad.json: /document/unit/unit: expected "km", "m", "cm", "mm", "um", "nm", "mi", "yd", "ft" or "in")"},
      {R"({"document": {"unit": {"scale": 0, "unit": "m"}}})",
       "bad.json: /document/unit/scale: expected a scale from 1e-12 to 1e12"},
      {R"({"document": {"unit": {"scale": 2e12, "unit": "m"}}})",
       "bad.json: /document/unit/scale: expected a scale from 1e-12 to 1e12"},
      {R"({"document": {"unit": {"scale": 5e-13, "unit": "m"}}})",
       "bad.json: /document/unit/scale: expected a scale from 1e-12 to 1e12"},
      {R"({"document": {"maxFrame": 1e8}})",
       "bad.json: /document/maxFrame: expected a frame from -10000000 to 10000000"},
      {R"({"document": {"frame": -10000001}})",
       "bad.json: /document/frame: expected a frame from -10000000 to 10000000"},
      {R"({"objects": [{"type": "null", "tracks": [{"parameter": "scale", "component": "x",
         "keys": [{"frame": 0, "value": 1}, {"frame": 1e300, "value": 2}]}]}]})",
       "bad.json: /objects/0/tracks/0/keys/1/frame: expected a frame from -10000000 to 10000000"},
      {R"({"document": {"output": "/etc/passwd"}})",
       "bad.json: /document/output: unknown member (known here: fps, frame, minFrame, maxFrame, unit, render)"},
      // Keys in pointers are escaped: "~" as "~0", "/" as "~1".
      {R"({"document": {"a/b~c": 1}})",
       "bad.json: /document/a~1b~0c: unknown member (known here: fps, frame, minFrame, maxFrame, unit, render)"},
      {R"({"objects": [{"type": "null", "position": [1e999, 0, 0]}]})",
       "bad.json: /objects/0/position: invalid JSON at line 1, column 44: number too large for a double"},
      {R"({"objects": [)", "bad.json: invalid JSON at line 1, column 14: the text ends before the document does"},
  };
  // Each text must fail with exactly its message; on a pass the text is printed to show which case
  // it was.
  for (const auto& c : cases)
  {
    auto result = Parse(c.text);
    ASSERT_FALSE(result.IsOk()) << c.text;
    EXPECT_EQ(result.GetError().GetMessage(), c.message);
  }
}

// levels objects, each the only child of the one before.
std::string NestedObjects(int levels)
{
  // Builds levels - 1 null objects, each with a children array, around one innermost null. For
  // example, 2 levels gives {"objects": [{"type": "null", "children": [{"type": "null"}]}]}.
  std::string text = R"({"objects": [)";
  for (int i = 1; i < levels; ++i)
    text += R"({"type": "null", "children": [)";
  text += R"({"type": "null"})";
  for (int i = 1; i < levels; ++i)
    text += "]}";
  return text + "]}";
}

TEST(SceneFile, DeepHierarchiesAndMissingFilesAreErrors)
{
  // Children nest 1000 levels below a top-level object, no deeper.
  auto deepest = Parse(NestedObjects(1001));
  ASSERT_TRUE(deepest.IsOk()) << deepest.GetError().GetMessage();
  HostObject* op = deepest.GetValue()->FirstObject();
  int levels = 0;
  for (; op->FirstChild(); op = op->FirstChild())
    ++levels;
  // levels counts child links below the top object.
  EXPECT_EQ(levels, 1000);
  // 1002 objects and 100000 objects both fail at the same pointer, the 1001st children level.
  for (int objects : {1002, 100000})
  {
    auto result = Parse(NestedObjects(objects));
    ASSERT_FALSE(result.IsOk());
    std::string where = "/objects/0";
    for (int i = 1; i < 1002; ++i)
      where += "/children/0";
    EXPECT_EQ(result.GetError().GetMessage(), "bad.json: " + where + ": objects nest deeper than 1000 levels");
  }

  // The message names the path exactly as it was given.
  auto missing = host::LoadSceneDocument("no/such/scene.json");
  ASSERT_FALSE(missing.IsOk());
  EXPECT_EQ(missing.GetError().GetMessage(), "no/such/scene.json: no such file");
}

// Arrays nested 100,000 deep anywhere in a document are errors naming where, never a crash: geometry rows are cut off
// below their deepest valid level, other values are refused while the document is parsed.
TEST(SceneFile, DeeplyNestedValuesAreErrors)
{
  // An array of arrays nested 100,000 deep, with balanced brackets.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string triangle = R"("points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2]])";
  // The common ending of every message where a value is refused for its nesting alone.
  const std::string tooDeep = ": nested deeper than any value of a scene document";
  const struct
  {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"objects": [{"type": "polygon", "points": )" + deep + "}]}",
       "bad.json: /objects/0/points/0: expected an array of 3 numbers"},
      {R"({"objects": [{"type": "polygon", "points": [[0,0,0]], "polygons": [)" + deep + "]}]}",
       "bad.json: /objects/0/polygons/0: expected an array of 3 or 4 point indices"},
      {R"({"objects": [{"type": "polygon", )" + triangle + R"(, "uvs": [[[0,0],[1,0],)" + deep + "]]}]}",
       "bad.json: /objects/0/uvs/0/2: expected an array of 2 or 3 numbers"},
      {R"({"objects": [{"type": "polygon", )" + triangle + R"(, "morphs": {"poses": [{"points": )" + deep + "}]}}]}",
       "bad.json: /objects/0/morphs/poses/0/points/0/0/0" + tooDeep},
      {R"({"objects": [{"type": "null", "children": [{"type": "null", "extra": )" + deep + "}]}]}",
       "bad.json: /objects/0/children/0/extra/0/0/0/0/0/0" + tooDeep},
      {R"({"document": {"fps": 30, "unit": )" + deep + "}}", "bad.json: /document/unit/0/0/0/0/0" + tooDeep},
      {deep, "bad.json: /0/0/0/0/0/0/0" + tooDeep},
  };
  // Each case must fail with its message; the message is printed if a case is accepted.
  for (const auto& c : cases)
  {
    auto result = Parse(c.text);
    ASSERT_FALSE(result.IsOk()) << c.message;
    EXPECT_EQ(result.GetError().GetMessage(), c.message);
  }
}

} // namespace
