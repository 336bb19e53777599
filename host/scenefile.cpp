#include "scenefile.h"

#include "scene_morph.h"
#include "scenefile_json.h"
#include "scenefile_material.h"
#include "scenefile_rows.h"
#include "units.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <numbers>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <variant>

namespace host
{

namespace
{

// How deep children may nest below a top-level object.
constexpr int kMaxObjectDepth = 1000;
// How deep a valid value lies at most below its object (or the root): /tracks/0/keys/0/points/0 is an array 6 levels
// down. A refused value nested deeper is reported as such.
constexpr size_t kMaxValueDepth = 6;
// The frames a document may name: far beyond any animation, near enough that times stay exact.
constexpr int64_t kMaxFrame = 10'000'000;

std::string Quoted(std::string_view text)
{
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// Whole-number fields, so that times compare exactly; fractional frames to a thousandth.
vlm::Time FrameTime(double frame, int32_t fps)
{
  return vlm::Time(std::round(frame * 1000.0), fps * 1000.0).Reduced();
}

constexpr std::pair<std::string_view, int32_t> kObjectTypes[] = {{"null", vlm::ObjectType::Null},
                                                                 {"polygon", vlm::ObjectType::Polygon},
                                                                 {"camera", vlm::ObjectType::Camera},
                                                                 {"joint", vlm::ObjectType::Joint}};

constexpr std::pair<std::string_view, int32_t> kParameters[] = {{"position", vlm::ObjectParameter::Position},
                                                                {"rotation", vlm::ObjectParameter::Rotation},
                                                                {"scale", vlm::ObjectParameter::Scale},
                                                                {"points", vlm::TrackType::PointAnimation}};

// What a morph tag's tracks may key.
constexpr std::pair<std::string_view, int32_t> kStrengthParameters[] = {
    {"strength", vlm::PoseMorphParameter::Strength}};

constexpr std::pair<std::string_view, int32_t> kComponents[] = {
    {"x", vlm::VectorComponent::X}, {"y", vlm::VectorComponent::Y}, {"z", vlm::VectorComponent::Z}};

constexpr std::pair<std::string_view, vlm::CINTERPOLATION> kInterpolations[] = {{"spline", vlm::CINTERPOLATION::SPLINE},
                                                                                {"linear", vlm::CINTERPOLATION::LINEAR},
                                                                                {"step", vlm::CINTERPOLATION::STEP}};

constexpr std::pair<std::string_view, vlm::LengthUnitId> kUnitNames[] = {
    {kLengthUnits[0].name, kLengthUnits[0].unit}, {kLengthUnits[1].name, kLengthUnits[1].unit},
    {kLengthUnits[2].name, kLengthUnits[2].unit}, {kLengthUnits[3].name, kLengthUnits[3].unit},
    {kLengthUnits[4].name, kLengthUnits[4].unit}, {kLengthUnits[5].name, kLengthUnits[5].unit},
    {kLengthUnits[6].name, kLengthUnits[6].unit}, {kLengthUnits[7].name, kLengthUnits[7].unit},
    {kLengthUnits[8].name, kLengthUnits[8].unit}, {kLengthUnits[9].name, kLengthUnits[9].unit}};
static_assert(std::size(kUnitNames) == std::size(kLengthUnits));

// The members each kind of object may have, in the order messages list them.
#define VLM_OBJECT_MEMBERS                                                                                             \
  "type", "name", "position", "rotation", "rotationDegrees", "scale", "mode", "materials", "tracks", "children"
constexpr std::string_view kNullMembers[] = {VLM_OBJECT_MEMBERS};
constexpr std::string_view kPolygonMembers[] = {VLM_OBJECT_MEMBERS, "points", "polygons", "phong", "uvs",
                                                "weights",          "morphs"};
constexpr std::string_view kCameraMembers[] = {VLM_OBJECT_MEMBERS, "camera"};
#undef VLM_OBJECT_MEMBERS

std::span<const std::string_view> ObjectMembers(int32_t type)
{
  if (type == vlm::ObjectType::Polygon)
    return kPolygonMembers;
  if (type == vlm::ObjectType::Camera)
    return kCameraMembers;
  return kNullMembers;
}

// The name of a choice in scene documents.
template <typename T, size_t N> std::string_view ChoiceName(const std::pair<std::string_view, T> (&choices)[N], T value)
{
  for (const auto& [name, choice] : choices)
    if (choice == value)
      return name;
  return "unknown";
}

std::string_view DefaultName(int32_t type)
{
  switch (type)
  {
  case vlm::ObjectType::Polygon: return "Polygon";
  case vlm::ObjectType::Camera: return "Camera";
  case vlm::ObjectType::Joint: return "Joint";
  default: return "Null";
  }
}

// --- the document

// Reads a scene document into a host document, section by section. Each section's reader takes the value the path
// is at; the members of a scene object are read in document order, except for the few that need another member first.
class SceneReader
{
public:
  SceneReader(HostDocument& doc, std::string_view text)
      : _doc(doc), _text(text), _document(text, text, JsonPath(), kMaxValueDepth), _json(&_document)
  {
  }

  void Read()
  {
    JsonObject root = _json->Root();
    // The settings come first, as times and cameras depend on them.
    JsonValue value;
    if (_json->Find(root, "document", value))
    {
      _json->Path().Push("document");
      ReadSettings(value);
      _json->Path().Pop();
    }
    _json->Rewind(root);
    // The materials come before the objects, whose texture tags name them.
    if (_json->Find(root, "materials", value))
    {
      _json->Path().Push("materials");
      _materials = ReadMaterials(*_json, value, _doc);
      _json->Path().Pop();
    }
    _json->Rewind(root);
    constexpr std::string_view kMembers[] = {"document", "objects", "materials"};
    _json->Members(root, kMembers,
                   [this](size_t member, JsonValue& value)
                   {
                     if (member == 1)
                       ReadObjects(value, nullptr, 1);
                   });
    _json->ExpectEnd();
    for (const Pending& pending : _pendingWeights)
      ReadPending(pending, &SceneReader::ReadWeights);
    for (const Pending& pending : _pendingMorphs)
      ReadPending(pending, &SceneReader::ReadMorphs);
    _doc.Evaluate(true, false, false);
  }

private:
  // A member read once every object exists, as it names other objects: its text, read again by a reader of its own.
  struct Pending
  {
    HostObject* op;
    std::string_view text;
    JsonPath path;
    size_t nestingBase;
  };

  // What a scene object's members gave, for the checks between members.
  struct ObjectState
  {
    explicit ObjectState(HostObject& object) : op(object) {}

    HostObject& op;
    bool rotation = false;
    bool rotationDegrees = false;
    bool points = false;
    bool polygons = false;
    bool weights = false;
    bool morphs = false;
    // Members that need another member first, found before it.
    bool laterPolygons = false;
    bool laterUVs = false;
    bool laterTracks = false;
    // Polygons given as four indices whose last two are equal, for messages.
    std::vector<size_t> collapsed;
  };

  // --- settings

  void ReadSettings(JsonValue& value)
  {
    JsonObject object = _json->Object(value);
    std::optional<double> minFrame, maxFrame, frame;
    constexpr std::string_view kMembers[] = {"fps", "frame", "minFrame", "maxFrame", "unit", "render"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     switch (member)
                     {
                     case 0: _doc.SetFps(_json->IntegerIn(value, 1, 1000)); break;
                     case 1: frame = ReadFrame(value); break;
                     case 2: minFrame = ReadFrame(value); break;
                     case 3: maxFrame = ReadFrame(value); break;
                     case 4: _doc.GetSettings()->SetUnitScale(vlm::DocumentParameter::Unit, ReadUnit(value)); break;
                     default: ReadRender(value);
                     }
                   });
    if (maxFrame.value_or(90.0) < minFrame.value_or(0.0))
      _json->Fail("maxFrame", "expected a frame not before minFrame");
    _doc.SetMinTime(FrameTime(minFrame.value_or(0.0), _doc.GetFrameRate()));
    _doc.SetMaxTime(FrameTime(maxFrame.value_or(90.0), _doc.GetFrameRate()));
    _doc.SetTime(FrameTime(frame.value_or(0.0), _doc.GetFrameRate()));
  }

  // A frame within the bounds every frame of a document keeps.
  double ReadFrame(JsonValue& value)
  {
    const double frame = _json->Number(value);
    if (std::abs(frame) > static_cast<double>(kMaxFrame))
      _json->Fail("expected a frame from " + std::to_string(-kMaxFrame) + " to " + std::to_string(kMaxFrame));
    return frame;
  }

  vlm::UnitScaleData ReadUnit(JsonValue& value)
  {
    JsonObject object = _json->Object(value);
    vlm::UnitScaleData unit;
    bool named = false;
    constexpr std::string_view kMembers[] = {"scale", "unit"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     if (member == 0)
                       unit.scale = _json->Number(value);
                     else
                       unit.unit = _json->Choice(value, kUnitNames), named = true;
                   });
    if (!IsUnitScale(unit.scale))
      _json->Fail("scale", "expected a scale " + std::string(kUnitScaleRange));
    if (!named)
      _json->Fail("unit", "missing");
    return unit;
  }

  void ReadRender(JsonValue& value)
  {
    JsonObject object = _json->Object(value);
    vlm::Settings& data = *_doc.RenderData().GetSettings();
    bool given[2] = {false, false};
    constexpr std::string_view kMembers[] = {"width", "height"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     data.SetInt32(member == 0 ? vlm::RenderParameter::Width : vlm::RenderParameter::Height,
                                   _json->IntegerIn(value, 1, 65536));
                     given[member] = true;
                   });
    for (size_t member = 0; member < 2; ++member)
      if (!given[member])
        _json->Fail(kMembers[member], "missing");
  }

  // --- objects

  // A list of objects ("objects" or an object's "children"); level counts the objects this list is in, plus one.
  void ReadObjects(JsonValue& value, HostObject* parent, int level)
  {
    JsonArray list = _json->Array(value);
    _json->Elements(list, [&](JsonValue& object, size_t) { ReadObject(object, parent, level); });
  }

  void ReadObject(JsonValue& value, HostObject* parent, int level)
  {
    if (level > kMaxObjectDepth + 1)
      _json->Fail("objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
    const size_t outerBase = _json->SetNestingBase(_json->Path().Size());
    JsonObject object = _json->Object(value);
    JsonValue typeValue;
    if (!_json->Find(object, "type", typeValue))
      _json->Fail("type", "missing");
    _json->Path().Push("type");
    const int32_t type = _json->Choice(typeValue, kObjectTypes);
    _json->Path().Pop();
    _json->Rewind(object);

    // Read apart from the document and inserted once complete, children into their parent as it is read, the tree
    // into the document once (which marks it evaluated): an object finds its document through all its parents, so
    // each of the host calls that reading makes would cost as much as the object is deep.
    auto made = std::make_unique<HostObject>(type);
    HostObject& op = *made;
    op.SetName(std::string(DefaultName(type)));
    ObjectState state(op);
    _json->Members(object, ObjectMembers(type),
                   [&](size_t, JsonValue& member) { ReadObjectMember(state, member, level); });
    ReadLaterMembers(state, object);
    _byName[op.GetName().Std()].push_back(&op);
    parent ? parent->InsertChild(std::move(made)) : _doc.InsertObject(std::move(made));
    _json->SetNestingBase(outerBase);
  }

  // The member the path is at.
  void ReadObjectMember(ObjectState& state, JsonValue& value, int level)
  {
    HostObject& op = state.op;
    const std::string_view member = MemberName();
    if (member == "name")
      op.SetName(std::string(_json->String(value)));
    else if (member == "position")
      op.SetRelPos(_json->Vector(value));
    else if (member == "rotation" || member == "rotationDegrees")
      ReadRotation(state, value, member == "rotationDegrees");
    else if (member == "scale")
      op.SetRelScale(_json->Vector(value));
    else if (member == "materials")
      ReadMaterialTags(*_json, value, op, _materials);
    else if (member == "mode")
      op.SetMode(0, _json->IntegerIn(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    else if (member == "children")
      ReadObjects(value, &op, level + 1);
    else if (member == "points")
      ReadPoints(state, value);
    else if (member == "polygons")
      state.points ? ReadPolygons(state, value) : void(state.laterPolygons = true);
    else if (member == "uvs")
      state.polygons ? ReadUVs(state, value) : void(state.laterUVs = true);
    else if (member == "phong")
      ReadPhong(op, value);
    else if (member == "weights")
      state.weights = true, _pendingWeights.push_back(MakePending(op, value));
    else if (member == "morphs")
      state.morphs = true, _pendingMorphs.push_back(MakePending(op, value));
    else if (member == "camera")
      ReadCamera(op, value);
    else if (member == "tracks")
      state.points || op.GetType() != vlm::ObjectType::Polygon ? ReadTracks(op, value) : void(state.laterTracks = true);
  }

  // Members that need another one, which came later in the document, and the checks between members.
  void ReadLaterMembers(ObjectState& state, JsonObject& object)
  {
    if (state.laterPolygons && !state.points)
      _json->Fail("polygons", "polygons need points");
    if (state.laterPolygons)
      ReadLater(object, "polygons", [&](JsonValue& value) { ReadPolygons(state, value); });
    if (state.laterUVs && !state.polygons)
      _json->Fail("uvs", "uvs need polygons");
    if (state.laterUVs)
      ReadLater(object, "uvs", [&](JsonValue& value) { ReadUVs(state, value); });
    if (state.laterTracks)
      ReadLater(object, "tracks", [&](JsonValue& value) { ReadTracks(state.op, value); });
    if (state.rotation && state.rotationDegrees)
      _json->Fail("rotationDegrees", "give either rotation or rotationDegrees, not both");
    if (state.weights && !state.points)
      _json->Fail("weights", "weights need points");
    if (state.morphs && !state.points)
      _json->Fail("morphs", "morphs need points");
  }

  template <typename Read> void ReadLater(JsonObject& object, std::string_view name, Read&& read)
  {
    _json->Rewind(object);
    JsonValue value;
    _json->Find(object, name, value);
    _json->Path().Push(name);
    read(value);
    _json->Path().Pop();
  }

  // The key of the member the path is at: one of the names given to Members, which outlive the path.
  std::string_view MemberName() const { return _json->Path().LastKey(); }

  void ReadRotation(ObjectState& state, JsonValue& value, bool degrees)
  {
    (degrees ? state.rotationDegrees : state.rotation) = true;
    vlm::Vector hpb = _json->Vector(value);
    if (degrees)
    {
      const double toRadians = std::numbers::pi / 180.0;
      hpb = {hpb.x * toRadians, hpb.y * toRadians, hpb.z * toRadians};
    }
    if (!state.rotation || !state.rotationDegrees)
      state.op.SetRelRot(hpb);
  }

  Pending MakePending(HostObject& op, JsonValue& value)
  {
    return {&op, _json->ObjectText(value), _json->Path(), _json->NestingBase()};
  }

  void ReadPending(const Pending& pending, void (SceneReader::*read)(HostObject&, JsonObject&))
  {
    JsonReader json(_text, pending.text, pending.path, kMaxValueDepth);
    json.SetNestingBase(pending.nestingBase);
    _json = &json;
    JsonObject object = json.Root();
    (this->*read)(*pending.op, object);
    _json = &_document;
  }

  // --- geometry

  void ReadPoints(ObjectState& state, JsonValue& value)
  {
    state.op.SetPoints(ReadPointRows(value));
    state.points = true;
  }

  // Rows of three numbers each.
  std::vector<vlm::Vector> ReadPointRows(JsonValue& value)
  {
    const char* text = _json->TextOf(value);
    JsonArray rows = _json->Array(value);
    // Counting first costs a pass over the tokens, far less than growing a large array step by step.
    const size_t count = _json->Count(rows);
    std::vector<vlm::Vector> points;
    ReserveOnHugePages(points, count);
    ReadVectorRowsOr(rows, text, count, points);
    return points;
  }

  // count rows of three numbers, room reserved in points: read from the text, or value by value when the text is
  // not in the plain form, which names the fault.
  void ReadVectorRowsOr(JsonArray& rows, const char* text, size_t count, std::vector<vlm::Vector>& points)
  {
    if (ReadVectorRows(text, count, points))
      return _json->PassOver(rows);
    points.clear();
    _json->Elements(rows, [&](JsonValue& row, size_t) { points.push_back(_json->Vector(row)); });
  }

  void ReadPolygons(ObjectState& state, JsonValue& value)
  {
    const size_t pointCount = state.op.FindTag<PointTag>(vlm::TagType::Points)->Data().size();
    const char* text = _json->TextOf(value);
    JsonArray rows = _json->Array(value);
    const size_t count = _json->Count(rows);
    std::vector<vlm::Polygon> polygons;
    ReserveOnHugePages(polygons, count);
    if (ReadPolygonRows(text, count, pointCount, polygons, state.collapsed))
      _json->PassOver(rows);
    else
      ReadPolygonsByValue(state, rows, pointCount, polygons);
    state.op.SetPolygons(std::move(polygons));
    state.polygons = true;
  }

  // The same value by value, which names a fault.
  void ReadPolygonsByValue(ObjectState& state, JsonArray& rows, size_t pointCount, std::vector<vlm::Polygon>& polygons)
  {
    polygons.clear();
    state.collapsed.clear();
    _json->Elements(rows,
                    [&](JsonValue& row, size_t k)
                    {
                      bool collapsed = false;
                      polygons.push_back(ReadPolygon(row, pointCount, collapsed));
                      if (collapsed)
                        state.collapsed.push_back(k);
                    });
  }

  // collapsed tells a triangle given as four indices whose last two are equal.
  vlm::Polygon ReadPolygon(JsonValue& value, size_t pointCount, bool& collapsed)
  {
    constexpr const char* kShape = "expected an array of 3 or 4 point indices";
    JsonArray row;
    if (value.get_array().get(row) != simdjson::SUCCESS)
    {
      _json->Refuse(value);
      _json->Fail(kShape);
    }
    int32_t index[4] = {0, 0, 0, 0};
    std::string problem;
    const JsonReader::RowCount count = _json->Row(row, 4,
                                                  [&](JsonValue& corner, size_t i)
                                                  {
                                                    int64_t point = 0;
                                                    if (!_json->TryInteger(corner, point, problem))
                                                      return false;
                                                    if (point < 0 || static_cast<uint64_t>(point) >= pointCount)
                                                    {
                                                      problem = "point index " + std::to_string(point) +
                                                                " is out of range (the object has " +
                                                                std::to_string(pointCount) + " points)";
                                                      return false;
                                                    }
                                                    index[i] = static_cast<int32_t>(point);
                                                    return true;
                                                  });
    if (count.count < 3 || count.count > 4)
      _json->Fail(kShape);
    if (count.refused != JsonReader::kNone)
      _json->Fail(count.refused, problem);
    collapsed = count.count == 4 && index[3] == index[2];
    return {index[0], index[1], index[2], count.count == 4 ? index[3] : index[2]};
  }

  void ReadUVs(ObjectState& state, JsonValue& value)
  {
    const std::vector<vlm::Polygon>& polygons = state.op.FindTag<PolygonTag>(vlm::TagType::Polygons)->Data();
    const char* text = _json->TextOf(value);
    JsonArray rows = _json->Array(value);
    std::vector<vlm::PolygonUVW> uvws;
    ReserveOnHugePages(uvws, polygons.size());
    if (ReadCornerRows(text, polygons, uvws))
      _json->PassOver(rows);
    else
      ReadUVsByValue(state, rows, polygons, uvws);
    state.op.AddTag(std::make_unique<UVWTag>(std::move(uvws)));
  }

  // The same value by value, which names a fault.
  void ReadUVsByValue(const ObjectState& state, JsonArray& rows, const std::vector<vlm::Polygon>& polygons,
                      std::vector<vlm::PolygonUVW>& uvws)
  {
    const std::string countFault =
        "expected an array of " + std::to_string(polygons.size()) + " entries, one per polygon";
    uvws.clear();
    _json->Elements(rows,
                    [&](JsonValue& row, size_t k)
                    {
                      if (k >= polygons.size())
                      {
                        _json->Path().Pop(); // the fault is the array's, not the row's
                        _json->Fail(countFault);
                      }
                      uvws.push_back(ReadCorners(state, row, k, polygons[k]));
                    });
    if (uvws.size() != polygons.size())
      _json->Fail(countFault);
  }

  // The corners' UVWs of polygon k.
  vlm::PolygonUVW ReadCorners(const ObjectState& state, JsonValue& value, size_t k, const vlm::Polygon& polygon)
  {
    const size_t cornerCount = polygon.IsTriangle() ? 3 : 4;
    vlm::Vector uv[4];
    JsonArray corners;
    JsonReader::RowCount count{0, JsonReader::kNone};
    if (value.get_array().get(corners) == simdjson::SUCCESS)
      count = _json->Row(corners, cornerCount,
                         [&](JsonValue& corner, size_t i)
                         {
                           double uvw[3] = {0.0, 0.0, 0.0};
                           size_t numbers = 0;
                           if (!_json->TryNumbers(corner, 2, 3, uvw, numbers))
                             return false;
                           uv[i] = {uvw[0], uvw[1], uvw[2]};
                           return true;
                         });
    else
      _json->Refuse(value);
    if (count.count != cornerCount)
    {
      const bool collapsed = cornerCount == 3 && std::binary_search(state.collapsed.begin(), state.collapsed.end(), k);
      _json->Fail("expected an array of " + std::to_string(cornerCount) + " corners, as polygon " + std::to_string(k) +
                  (collapsed ? " is a triangle: its last two indices are equal" : " has"));
    }
    if (count.refused != JsonReader::kNone)
      _json->Fail(count.refused, "expected an array of 2 or 3 numbers");
    return {uv[0], uv[1], uv[2], cornerCount == 4 ? uv[3] : uv[2]};
  }

  void ReadPhong(HostObject& op, JsonValue& value)
  {
    const double degrees = _json->Number(value);
    if (degrees < 0.0 || degrees > 180.0)
      _json->Fail("expected an angle in degrees from 0 to 180");
    op.AddTag(std::make_unique<PhongTag>())->SetAngleLimit(degrees * std::numbers::pi / 180.0);
  }

  // Absolute positions, one per point of an object with pointCount points.
  std::vector<vlm::Vector> ReadShape(JsonValue& value, size_t pointCount)
  {
    const char* text = _json->TextOf(value);
    JsonArray rows = _json->Array(value);
    if (_json->Count(rows) != pointCount)
    {
      _json->Refuse(rows);
      _json->Fail("expected an array of " + std::to_string(pointCount) + " points, one per point of the object");
    }
    std::vector<vlm::Vector> points;
    ReserveOnHugePages(points, pointCount);
    ReadVectorRowsOr(rows, text, pointCount, points);
    return points;
  }

  // --- cameras

  void ReadCamera(HostObject& op, JsonValue& value)
  {
    JsonObject object = _json->Object(value);
    vlm::Settings& data = *op.GetSettings();
    bool fovVertical = false;
    std::optional<double> nearClip, farClip;
    constexpr std::string_view kMembers[] = {"projection", "fov", "fovVertical", "near", "far", "zoom"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     switch (member)
                     {
                     case 0: data.SetInt32(vlm::CameraParameter::Projection, _json->IntegerIn(value, 0, 13)); break;
                     case 1: data.SetFloat(vlm::CameraParameter::Fov, ReadAngleBelowPi(value)); break;
                     case 2:
                       data.SetFloat(vlm::CameraParameter::VerticalFov, ReadAngleBelowPi(value));
                       fovVertical = true;
                       break;
                     case 3: nearClip = ReadLimited(value, false); break;
                     case 4: farClip = ReadLimited(value, true); break;
                     default: data.SetFloat(vlm::CameraParameter::Zoom, ReadLimited(value, true));
                     }
                   });
    if (!fovVertical)
      data.SetFloat(vlm::CameraParameter::VerticalFov, VerticalFov(data.GetFloat(vlm::CameraParameter::Fov)));
    if (nearClip)
    {
      data.SetBool(vlm::CameraParameter::NearEnabled, true);
      data.SetFloat(vlm::CameraParameter::Near, *nearClip);
    }
    if (farClip)
    {
      data.SetBool(vlm::CameraParameter::FarEnabled, true);
      data.SetFloat(vlm::CameraParameter::Far, *farClip);
    }
    if (nearClip && farClip && *farClip <= *nearClip)
      _json->Fail("far", "expected a far clipping distance greater than near");
  }

  // A number greater than 0, or at least 0.
  double ReadLimited(JsonValue& value, bool positive)
  {
    const double number = _json->Number(value);
    if (positive && number <= 0.0)
      _json->Fail("expected a number greater than 0");
    if (!positive && number < 0.0)
      _json->Fail("expected a number of at least 0");
    return number;
  }

  double ReadAngleBelowPi(JsonValue& value)
  {
    const double angle = _json->Number(value);
    if (angle <= 0.0 || angle >= std::numbers::pi)
      _json->Fail("expected an angle in radians between 0 and pi");
    return angle;
  }

  // The vertical field of view that matches a horizontal one on the document's picture.
  double VerticalFov(double horizontal)
  {
    const vlm::Settings& render = *_doc.RenderData().GetSettings();
    const double aspect =
        double(render.GetInt32(vlm::RenderParameter::Height)) / double(render.GetInt32(vlm::RenderParameter::Width));
    return 2.0 * std::atan(std::tan(horizontal * 0.5) * aspect);
  }

  // --- tracks

  void ReadTracks(HostObject& op, JsonValue& value)
  {
    JsonArray tracks = _json->Array(value);
    _json->Elements(tracks, [&](JsonValue& track, size_t) { ReadTrack(op, track); });
  }

  void ReadTrack(HostObject& op, JsonValue& value)
  {
    JsonObject track = _json->Object(value);
    JsonValue found;
    if (!_json->Find(track, "parameter", found))
      _json->Fail("parameter", "missing");
    _json->Path().Push("parameter");
    const int32_t parameter = _json->Choice(found, kParameters);
    _json->Path().Pop();
    std::optional<size_t> pointCount;
    vlm::ParameterId id = PointAnimationTrackId();
    std::string name = "points";
    if (parameter == vlm::TrackType::PointAnimation)
    {
      const auto* points = op.FindTag<PointTag>(vlm::TagType::Points);
      if (!points)
        _json->Fail("parameter", "point animation needs points");
      pointCount = points->Data().size();
    }
    else
    {
      _json->Rewind(track);
      if (!_json->Find(track, "component", found))
        _json->Fail("component", "missing");
      _json->Path().Push("component");
      const int32_t component = _json->Choice(found, kComponents);
      _json->Path().Pop();
      id = ComponentId(parameter, component);
      name = std::string(ChoiceName(kParameters, parameter)) + " " + std::string(ChoiceName(kComponents, component));
    }
    if (op.FindTrack(id))
      _json->Fail("a second track of " + name);
    HostCurve& curve = op.AddTrack(id)->EditCurve();
    _json->Rewind(track);
    bool keys = false;
    constexpr std::string_view kMembers[] = {"parameter", "component", "keys"};
    constexpr std::string_view kPointMembers[] = {"parameter", "keys"};
    _json->Members(track, pointCount ? std::span<const std::string_view>(kPointMembers) : kMembers,
                   [&](size_t, JsonValue& value)
                   {
                     if (MemberName() == "keys")
                       ReadKeys(curve, value, pointCount), keys = true;
                   });
    if (!keys)
      _json->Fail("keys", "missing");
  }

  // Keys with a value, or, given the object's point count, keys with points.
  void ReadKeys(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount)
  {
    constexpr const char* kShape = "expected an array of at least one key";
    JsonArray keys;
    if (value.get_array().get(keys) != simdjson::SUCCESS)
    {
      _json->Refuse(value);
      _json->Fail(kShape);
    }
    double previous = -std::numeric_limits<double>::infinity();
    const size_t count =
        _json->Elements(keys, [&](JsonValue& key, size_t) { previous = ReadKey(curve, key, pointCount, previous); });
    if (count == 0)
      _json->Fail(kShape);
  }

  // Returns the key's frame.
  double ReadKey(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount, double previous)
  {
    JsonObject key = _json->Object(value);
    std::optional<double> frame, number, in, out;
    vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::SPLINE;
    std::optional<std::vector<vlm::Vector>> points;
    constexpr std::string_view kMembers[] = {"frame", "value", "interpolation", "in", "out"};
    constexpr std::string_view kPointMembers[] = {"frame", "points", "interpolation"};
    _json->Members(key, pointCount ? std::span<const std::string_view>(kPointMembers) : kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     if (member == 0)
                       frame = ReadFrame(value);
                     else if (member == 2)
                       interpolation = _json->Choice(value, kInterpolations);
                     else if (member == 3)
                       in = _json->Number(value);
                     else if (member == 4)
                       out = _json->Number(value);
                     else if (pointCount)
                       points = ReadShape(value, *pointCount);
                     else
                       number = _json->Number(value);
                   });
    if (!frame)
      _json->Fail("frame", "missing");
    if (*frame <= previous)
      _json->Fail("frame", "expected a frame after the previous key's frame");
    if (!pointCount && !number)
      _json->Fail("value", "missing");
    HostKey* added = curve.AddKey(FrameTime(*frame, _doc.GetFrameRate()), number.value_or(0.0), interpolation);
    if (points)
      added->SetPoints(std::move(*points));
    // One given tangent makes the key smooth: the other side takes the same slope.
    if (in || out)
      added->SetTangents(in.value_or(*out), out.value_or(*in));
    return *frame;
  }

  // --- tags that name other objects

  void ReadMorphs(HostObject& op, JsonObject& object)
  {
    const std::vector<vlm::Vector>& points = op.FindTag<PointTag>(vlm::TagType::Points)->Data();
    auto tag = std::make_unique<PoseMorphTag>();
    vlm::Settings& data = *tag->GetSettings();
    tag->AddMorph("Base", 1.0);
    tag->SetMorphPoints(0, points);
    bool poses = false;
    bool tracks = false;
    constexpr std::string_view kMembers[] = {"strength", "morphPoints", "base", "poses", "tracks"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     switch (member)
                     {
                     case 0: data.SetFloat(vlm::PoseMorphParameter::Strength, _json->Number(value)); break;
                     case 1: data.SetBool(vlm::PoseMorphParameter::MorphPoints, _json->Bool(value)); break;
                     case 2: tag->SetMorphPoints(0, ReadShape(value, points.size())); break;
                     case 3:
                     {
                       JsonArray list = _json->Array(value);
                       _json->Elements(list, [&](JsonValue& pose, size_t) { ReadPose(*tag, pose, points.size()); });
                       poses = true;
                       break;
                     }
                     default: tracks = true; // they name poses, read once all are known
                     }
                   });
    if (!poses)
      _json->Fail("poses", "missing");
    if (tracks)
      ReadLater(object, "tracks",
                [&](JsonValue& value)
                {
                  JsonArray list = _json->Array(value);
                  _json->Elements(list, [&](JsonValue& track, size_t) { ReadStrengthTrack(*tag, track); });
                });
    tag->PrepareMorphs(&_doc);
    op.AddTag(std::move(tag));
  }

  // A track of the overall strength, or of one pose's strength when it names the pose.
  void ReadStrengthTrack(PoseMorphTag& tag, JsonValue& value)
  {
    JsonObject track = _json->Object(value);
    JsonValue found;
    vlm::ParameterId id = OverallStrengthId();
    std::string name = "the overall strength";
    if (_json->Find(track, "pose", found))
    {
      _json->Path().Push("pose");
      const std::string pose(_json->String(found));
      id = MorphStrengthId(FindPose(tag, pose));
      name = "the strength of pose " + Quoted(pose);
      _json->Path().Pop();
    }
    if (tag.FindTrack(id))
      _json->Fail("a second track of " + name);
    _json->Rewind(track);
    if (!_json->Find(track, "parameter", found))
      _json->Fail("parameter", "missing");
    HostCurve& curve = tag.AddTrack(id)->EditCurve();
    _json->Rewind(track);
    bool keys = false;
    constexpr std::string_view kMembers[] = {"parameter", "pose", "keys"};
    _json->Members(track, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     if (member == 0)
                       _json->Choice(value, kStrengthParameters);
                     else if (member == 2)
                       ReadKeys(curve, value, std::nullopt), keys = true;
                   });
    if (!keys)
      _json->Fail("keys", "missing");
  }

  // The morph index of the pose of that unique name, for the value the path is at.
  int32_t FindPose(const PoseMorphTag& tag, const std::string& name)
  {
    int32_t found = 0;
    for (int32_t i = 1; i < tag.GetMorphCount(); ++i)
    {
      if (tag.GetMorph(i)->Name() != name)
        continue;
      if (found != 0)
        _json->Fail("pose name " + Quoted(name) + " is not unique");
      found = i;
    }
    if (found == 0)
      _json->Fail("unknown pose " + Quoted(name));
    return found;
  }

  void ReadPose(PoseMorphTag& tag, JsonValue& value, size_t pointCount)
  {
    JsonObject object = _json->Object(value);
    std::string name = "Pose";
    double strength = 0.0;
    std::optional<std::vector<vlm::Vector>> points;
    std::optional<std::string> target;
    constexpr std::string_view kMembers[] = {"name", "strength", "points", "target"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     switch (member)
                     {
                     case 0: name = _json->String(value); break;
                     case 1: strength = _json->Number(value); break;
                     case 2: points = ReadShape(value, pointCount); break;
                     default: target = _json->String(value);
                     }
                   });
    if (points && target)
      _json->Fail("target", "give either points or target, not both");
    if (!points && !target)
      _json->Fail("a pose needs points or a target");
    HostMorph& morph = tag.AddMorph(std::move(name), strength);
    if (points)
    {
      tag.SetMorphPoints(tag.GetMorphCount() - 1, std::move(*points));
      return;
    }
    _json->Path().Push("target");
    const HostObject& shape = FindNamed(*target, "target");
    const auto* targetPoints = shape.FindTag<PointTag>(vlm::TagType::Points);
    if (!targetPoints)
      _json->Fail("target " + Quoted(shape.GetName().Std()) + " has no points");
    if (targetPoints->Data().size() != pointCount)
      _json->Fail("expected a target with " + std::to_string(pointCount) + " points, " + Quoted(shape.GetName().Std()) +
                  " has " + std::to_string(targetPoints->Data().size()));
    morph.SetTarget(shape);
    _json->Path().Pop();
  }

  // The object of that unique name, for the value the path is at; what names the role in messages.
  HostObject& FindNamed(const std::string& name, const std::string& what)
  {
    auto found = _byName.find(name);
    if (found == _byName.end())
      _json->Fail("unknown " + what + " " + Quoted(name));
    if (found->second.size() > 1)
      _json->Fail(what + " name " + Quoted(name) + " is not unique");
    return *found->second.front();
  }

  void ReadWeights(HostObject& op, JsonObject& object)
  {
    JsonValue found;
    if (!_json->Find(object, "joints", found))
      _json->Fail("joints", "missing");
    _json->Path().Push("joints");
    const std::vector<HostObject*> joints = ReadJoints(found);
    _json->Path().Pop();
    _json->Rewind(object);
    const size_t pointCount = op.FindTag<PointTag>(vlm::TagType::Points)->Data().size();
    std::optional<std::vector<std::vector<double>>> perJoint;
    constexpr std::string_view kMembers[] = {"joints", "points"};
    _json->Members(object, kMembers,
                   [&](size_t member, JsonValue& value)
                   {
                     if (member == 1)
                       perJoint = ReadWeightRows(value, pointCount, joints.size());
                   });
    if (!perJoint)
      _json->Fail("points", "missing");
    auto tag = std::make_unique<WeightTag>();
    for (size_t j = 0; j < joints.size(); ++j)
      tag->AddJoint(*joints[j], std::move((*perJoint)[j]));
    op.AddTag(std::move(tag));
  }

  std::vector<HostObject*> ReadJoints(JsonValue& value)
  {
    JsonArray list = _json->Array(value);
    std::vector<HostObject*> joints;
    _json->Elements(list,
                    [&](JsonValue& name, size_t)
                    {
                      HostObject* joint = &FindNamed(std::string(_json->String(name)), "joint");
                      // A null object is allowed: it holds its weights, and an export leaves it out of the skin.
                      if (joint->GetType() != vlm::ObjectType::Joint && joint->GetType() != vlm::ObjectType::Null)
                        _json->Fail("expected a joint or null object, " + Quoted(joint->GetName().Std()) + " is a " +
                                    std::string(ChoiceName(kObjectTypes, joint->GetType())) + " object");
                      if (std::find(joints.begin(), joints.end(), joint) != joints.end())
                        _json->Fail("joint " + Quoted(joint->GetName().Std()) + " is listed twice");
                      joints.push_back(joint);
                    });
    return joints;
  }

  // Per joint, a weight per point.
  std::vector<std::vector<double>> ReadWeightRows(JsonValue& value, size_t pointCount, size_t jointCount)
  {
    JsonArray rows;
    const bool array = value.get_array().get(rows) == simdjson::SUCCESS;
    if (!array || _json->Count(rows) != pointCount)
    {
      array ? _json->Refuse(rows) : _json->Refuse(value);
      _json->Fail("expected an array of " + std::to_string(pointCount) + " entries, one per point");
    }
    std::vector<std::vector<double>> perJoint(jointCount, std::vector<double>(pointCount));
    _json->Elements(rows,
                    [&](JsonValue& row, size_t i)
                    {
                      const std::string shape =
                          "expected an array of " + std::to_string(jointCount) + " numbers, one per joint";
                      JsonArray weights;
                      if (row.get_array().get(weights) != simdjson::SUCCESS)
                      {
                        _json->Refuse(row);
                        _json->Fail(shape);
                      }
                      std::string problem;
                      const JsonReader::RowCount count =
                          _json->Row(weights, jointCount,
                                     [&](JsonValue& weight, size_t j)
                                     {
                                       double number = 0.0;
                                       if (!_json->TryNumber(weight, number))
                                         return problem = "expected a number", false;
                                       if (number < 0.0)
                                         return problem = "expected a number of at least 0", false;
                                       perJoint[j][i] = number;
                                       return true;
                                     });
                      if (count.count != jointCount)
                        _json->Fail(shape);
                      if (count.refused != JsonReader::kNone)
                      {
                        _json->Path().Push(count.refused);
                        _json->Fail(problem);
                      }
                    });
    return perJoint;
  }

  HostDocument& _doc;
  std::string_view _text;
  JsonReader _document;
  // The reader of the text being read: the document's, or one of a pending member's.
  JsonReader* _json;
  std::unordered_map<std::string, std::vector<HostObject*>> _byName;
  MaterialsByName _materials;
  std::vector<Pending> _pendingWeights;
  std::vector<Pending> _pendingMorphs;
};

vlm::Error SceneFileError(const std::string& name, const std::string& problem)
{
  return VLM_ERROR(ILLEGALARGUMENT, name + ": " + problem);
}

// Runs work on a thread of its own whose stack holds the reader's recursion through objects nested 1000 deep in any
// build (sanitizers make each level's frames many times larger); the stack's pages are used only as far as needed.
template <typename Work> void RunWithLargeStack(Work&& work)
{
  constexpr size_t kStack = size_t(256) << 20;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStack);
  pthread_t thread;
  auto run = [](void* argument) -> void*
  {
    (*static_cast<Work*>(argument))();
    return nullptr;
  };
  const bool started = pthread_create(&thread, &attributes, run, &work) == 0;
  pthread_attr_destroy(&attributes);
  if (!started)
  {
    work();
    return;
  }
  pthread_join(thread, nullptr);
}

// text is followed by simdjson::SIMDJSON_PADDING readable bytes.
vlm::Result<std::unique_ptr<HostDocument>> ReadSceneText(std::string_view text, const std::string& name,
                                                         const std::string& folder)
{
  auto doc = std::make_unique<HostDocument>();
  doc->SetName(std::filesystem::path(name).filename().string());
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder)));
  std::optional<JsonFault> fault;
  std::exception_ptr failure;
  RunWithLargeStack(
      [&]
      {
        try
        {
          SceneReader(*doc, text).Read();
        }
        catch (const JsonFault& caught)
        {
          fault = caught;
        }
        catch (...)
        {
          failure = std::current_exception();
        }
      });
  if (failure)
    std::rethrow_exception(failure);
  if (fault)
    return VLM_ERROR(ILLEGALARGUMENT, fault->Message(name));
  return doc;
}

// The whole file in one read; an error message for anything but a regular file.
std::variant<std::unique_ptr<JsonText>, std::string> ReadWholeFile(const std::string& path)
{
  // Not blocking keeps a FIFO from waiting for a writer; it changes nothing for a regular file.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0)
    return errno == ENOENT || errno == ENOTDIR ? std::string("no such file")
                                               : "cannot be read: " + std::string(std::strerror(errno));
  struct stat status = {};
  std::string problem;
  if (fstat(file, &status) != 0)
    problem = "cannot be read: " + std::string(std::strerror(errno));
  else if (S_ISDIR(status.st_mode))
    problem = "is a folder, not a scene document";
  else if (S_ISFIFO(status.st_mode))
    problem = "is a FIFO (named pipe), not a scene document";
  else if (!S_ISREG(status.st_mode))
    problem = "is not a regular file";
  const size_t size = problem.empty() ? static_cast<size_t>(status.st_size) : 0;
  auto text = std::make_unique<JsonText>(size);
  for (size_t done = 0; problem.empty() && done < size;)
  {
    const ssize_t count = read(file, text->Data() + done, size - done);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      problem = count < 0 ? "cannot be read: " + std::string(std::strerror(errno)) : "changed while being read";
    else
      done += static_cast<size_t>(count);
  }
  close(file);
  if (!problem.empty())
    return problem;
  return text;
}

} // namespace

vlm::Result<std::unique_ptr<HostDocument>> ParseSceneDocument(const std::string& text, const std::string& name,
                                                              const std::string& folder)
{
  return ReadSceneText(JsonText(text), name, folder);
}

vlm::Result<std::unique_ptr<HostDocument>> LoadSceneDocument(const std::string& path)
{
  auto text = ReadWholeFile(path);
  if (const auto* problem = std::get_if<std::string>(&text))
    return SceneFileError(path, *problem);
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
  return ReadSceneText(*std::get<std::unique_ptr<JsonText>>(text), path, folder.lexically_normal().string());
}

} // namespace host
