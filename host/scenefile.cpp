/*
 * Reads a JSON scene document into a new HostDocument. LoadSceneDocument reads the whole file into
 * padded memory, and ParseSceneDocument copies the given text into padded memory. Both pass the
 * text to ReadSceneText, which runs SceneReader on a thread with a large stack. The first attempt
 * cuts out big row arrays found by FindRowArrays; if that attempt throws a JsonFault, the whole
 * text is read again with no cuts. SceneReader reads the settings, then the materials, then the
 * object tree depth first. Weights and morphs are kept as Pending text and read only after every
 * object exists, each with a JsonReader of its own. Faults are thrown as JsonFault and returned as
 * vlm errors that name the file.
 */
#include "scenefile.h"

#include "scene_morph.h"
#include "scenefile_json.h"
#include "scenefile_material.h"
#include "scenefile_reader.h"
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

// Pairs each name in kLengthUnits with its unit id, for Choice to match the "unit" member against.
// The static_assert below stops the build if kLengthUnits gains an entry that is not listed here.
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

// Polygon and Camera objects get extra members. Every other type, such as Null or Joint, gets only
// the shared list, so for example "points" on a Joint is outside the list passed to Members.
std::span<const std::string_view> ObjectMembers(int32_t type)
{
  if (type == vlm::ObjectType::Polygon)
    return kPolygonMembers;
  if (type == vlm::ObjectType::Camera)
    return kCameraMembers;
  return kNullMembers;
}

// The name an object keeps unless it has a "name" member; _byName groups objects under that name,
// so several objects may share it.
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

} // namespace

// _document parses _text.Parsed(), in which cut arrays are replaced by "[]", with an empty path.
// _text therefore has to be built before _document. _json starts at _document, and ReadPending
// points it elsewhere for a while.
SceneReader::SceneReader(HostDocument& doc, std::string_view text, std::span<const ArrayText> cuts)
    : _doc(doc), _text(text, cuts), _document(_text, _text.Parsed(), JsonPath(), kMaxValueDepth), _json(&_document)
{
}

// Find moves the object's on-demand cursor, so each Rewind puts it back before the next search.
// The Members pass that follows walks every member in order and checks the names. It skips
// "document" and "materials", which were read above, so that each part is read in the order its
// dependents need.
void SceneReader::Read()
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
                   // Index 1 of kMembers is "objects"; top-level objects have no parent and sit at
                   // level 1.
                   if (member == 1)
                     ReadObjects(value, nullptr, 1);
                 });
  _json->ExpectEnd();
  // Weights are read before morphs. Both wait until every object of the file is built and listed
  // in _byName.
  for (const Pending& pending : _pendingWeights)
    ReadPending(pending, &SceneReader::ReadWeights);
  for (const Pending& pending : _pendingMorphs)
    ReadPending(pending, &SceneReader::ReadMorphs);
  _doc.Evaluate(true, false, false);
}

// Frames stay plain numbers until all members are read and are converted only afterwards, so "fps"
// takes effect wherever it stands in the object. If a frame is missing, minFrame defaults to 0,
// maxFrame to 90 and frame to 0. The current frame is not checked against that range.
void SceneReader::ReadSettings(JsonValue& value)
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
  // The defaults count here too: {"minFrame": 100} alone fails, because maxFrame defaults to 90.
  if (maxFrame.value_or(90.0) < minFrame.value_or(0.0))
    _json->Fail("maxFrame", "expected a frame not before minFrame");
  _doc.SetMinTime(FrameTime(minFrame.value_or(0.0), _doc.GetFrameRate()));
  _doc.SetMaxTime(FrameTime(maxFrame.value_or(90.0), _doc.GetFrameRate()));
  _doc.SetTime(FrameTime(frame.value_or(0.0), _doc.GetFrameRate()));
}

// Fractional frames are accepted; only the magnitude is bounded by kMaxFrame.
double SceneReader::ReadFrame(JsonValue& value)
{
  const double frame = _json->Number(value);
  if (std::abs(frame) > static_cast<double>(kMaxFrame))
    _json->Fail("expected a frame from " + std::to_string(-kMaxFrame) + " to " + std::to_string(kMaxFrame));
  return frame;
}

// Both members are required. "unit" must be one of the names in kUnitNames, and the scale must
// pass IsUnitScale.
vlm::UnitScaleData SceneReader::ReadUnit(JsonValue& value)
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

// Width and height are written into the render settings as they are read, each from 1 to 65536.
// given is indexed by member position, so a missing member is reported under its own name.
void SceneReader::ReadRender(JsonValue& value)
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

void SceneReader::ReadObjects(JsonValue& value, HostObject* parent, int level)
{
  JsonArray list = _json->Array(value);
  _json->Elements(list, [&](JsonValue& object, size_t) { ReadObject(object, parent, level); });
}

// A top-level object is level 1, so this allows levels up to 1001, that is, 1000 levels of
// children below a top-level object.
void SceneReader::ReadObject(JsonValue& value, HostObject* parent, int level)
{
  if (level > kMaxObjectDepth + 1)
    _json->Fail("objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
  // The value-depth check counts from this object's path rather than from the root, so a deep
  // object tree does not count against the limit on value nesting. The outer base is put back at
  // the end.
  const size_t outerBase = _json->SetNestingBase(_json->Path().Size());
  JsonObject object = _json->Object(value);
  // The type is read first because it decides the permitted members, and it may appear after them.
  // The rewind then lets Members walk the object from its start.
  const int32_t type = ReadRequiredChoice(object, "type", kObjectTypes);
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
  // Registered after the members are read, so the "name" member counts. The pointer stays valid
  // after the move below, because moving a unique_ptr does not move the object.
  _byName[op.GetName().Std()].push_back(&op);
  parent ? parent->InsertChild(std::move(made)) : _doc.InsertObject(std::move(made));
  _json->SetNestingBase(outerBase);
}

// Members that need data not yet read are only flagged here: polygons before points, uvs before
// polygons, and tracks before points on a Polygon object. ReadLaterMembers reads them after the
// member walk. Weights and morphs are recorded as Pending and read at the end of Read.
void SceneReader::ReadObjectMember(ObjectState& state, JsonValue& value, int level)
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

// The order matters: polygons are read before uvs because ReadUVs reads the polygon tag. For
// example, with {"uvs", "polygons", "points"} both uvs and polygons are deferred, points is read,
// then polygons, then uvs.
void SceneReader::ReadLaterMembers(ObjectState& state, JsonObject& object)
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
  // The conflict is reported here rather than in ReadRotation, so it is named under
  // rotationDegrees whichever member came first.
  if (state.rotation && state.rotationDegrees)
    _json->Fail("rotationDegrees", "give either rotation or rotationDegrees, not both");
  if (state.weights && !state.points)
    _json->Fail("weights", "weights need points");
  if (state.morphs && !state.points)
    _json->Fail("morphs", "morphs need points");
}

// The vector is heading, pitch and bank. With degrees, 90 becomes pi/2, about 1.5708. When both
// members are given, only the first one is applied, and ReadLaterMembers then fails.
void SceneReader::ReadRotation(ObjectState& state, JsonValue& value, bool degrees)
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

// Keeps the object, the member's raw object text, its JSON pointer and the current nesting base. A
// later reader can then parse the text alone and still report faults at the same pointer and
// depth. Object() inside ObjectText already fails here if the value is not an object.
SceneReader::Pending SceneReader::MakePending(HostObject& op, JsonValue& value)
{
  return {&op, _json->ObjectText(value), _json->Path(), _json->NestingBase()};
}

// Parses the kept text with a fresh JsonReader and points _json at it, so every helper the member
// function calls reads that text. _json is pointed back at _document afterwards.
void SceneReader::ReadPending(const Pending& pending, void (SceneReader::*read)(HostObject&, JsonObject&))
{
  JsonReader json(_text, pending.text, pending.path, kMaxValueDepth);
  json.SetNestingBase(pending.nestingBase);
  _json = &json;
  JsonObject object = json.Root();
  (this->*read)(*pending.op, object);
  _json = &_document;
}

void SceneReader::ReadPoints(ObjectState& state, JsonValue& value)
{
  state.op.SetPoints(ReadPointRows(value));
  state.points = true;
}

// If the value is a cut array whose row count matches required (when given), ReadVectorRows parses
// the original text directly. If that parse fails, the partial result is dropped and the rows are
// read value by value through ReadArray.
std::vector<vlm::Vector> SceneReader::ReadPointRows(JsonValue& value, std::optional<size_t> required)
{
  std::vector<vlm::Vector> points;
  if (const auto cut = _json->Cut(value); cut && (!required || cut->count == *required))
  {
    vlm::ReserveOnHugePages(points, cut->count);
    if (ReadVectorRows(cut->text.data(), cut->count, points))
      return points;
    points.clear();
  }
  ReadArray(value,
            [&](JsonArray& rows)
            {
              const size_t count = _json->Count(rows);
              if (required && count != *required)
              {
                // Refuse walks the whole array first, so invalid JSON inside it is reported as
                // such before the count fault.
                _json->Refuse(rows);
                _json->Fail("expected an array of " + std::to_string(*required) +
                            " points, one per point of the object");
              }
              vlm::ReserveOnHugePages(points, count);
              _json->Elements(rows, [&](JsonValue& row, size_t) { points.push_back(_json->Vector(row)); });
            });
  return points;
}

void SceneReader::ReadPolygons(ObjectState& state, JsonValue& value)
{
  // ReadObjectMember and ReadLaterMembers call this only once points are read, so the Points tag
  // exists here.
  const size_t pointCount = state.op.FindTag<PointTag>(vlm::TagType::Points)->Data().size();
  std::vector<vlm::Polygon> polygons;
  const auto cut = _json->Cut(value);
  if (cut)
    vlm::ReserveOnHugePages(polygons, cut->count);
  if (!cut || !ReadPolygonRows(cut->text.data(), cut->count, pointCount, polygons, state.collapsed))
    ReadArray(value, [&](JsonArray& rows) { ReadPolygonsByValue(state, rows, pointCount, polygons); });
  state.op.SetPolygons(std::move(polygons));
  state.polygons = true;
}

void SceneReader::ReadPolygonsByValue(ObjectState& state, JsonArray& rows, size_t pointCount,
                                      std::vector<vlm::Polygon>& polygons)
{
  // A failed fast parse may have filled polygons and collapsed partway, so both start over.
  polygons.clear();
  state.collapsed.clear();
  vlm::ReserveOnHugePages(polygons, _json->Count(rows));
  _json->Elements(rows,
                  [&](JsonValue& row, size_t k)
                  {
                    bool collapsed = false;
                    polygons.push_back(ReadPolygon(row, pointCount, collapsed));
                    if (collapsed)
                      state.collapsed.push_back(k);
                  });
}

// Accepts 3 or 4 indices below pointCount and stores a triangle with its third index repeated:
// [0,1,2] gives {0,1,2,2}. A quad such as [0,1,2,2] is stored the same way but marked collapsed,
// so ReadCorners can explain why it expects 3 corners. The shape fault is checked before the fault
// of any single index.
vlm::Polygon SceneReader::ReadPolygon(JsonValue& value, size_t pointCount, bool& collapsed)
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
                                                  // A negative index is rejected before the cast, so
                                                  // the unsigned comparison only sees values from zero
                                                  // up.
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

// Expects one entry per polygon, each with as many corners as that polygon has, and adds the
// result as a UVW tag. The fast path ReadCornerRows reads the original text of a cut array.
void SceneReader::ReadUVs(ObjectState& state, JsonValue& value)
{
  const std::vector<vlm::Polygon>& polygons = state.op.FindTag<PolygonTag>(vlm::TagType::Polygons)->Data();
  std::vector<vlm::PolygonUVW> uvws;
  const auto cut = _json->Cut(value);
  if (cut)
    vlm::ReserveOnHugePages(uvws, polygons.size());
  if (!cut || !ReadCornerRows(cut->text.data(), polygons, uvws))
    ReadArray(value, [&](JsonArray& rows) { ReadUVsByValue(state, rows, polygons, uvws); });
  state.op.AddTag(std::make_unique<UVWTag>(std::move(uvws)));
}

void SceneReader::ReadUVsByValue(const ObjectState& state, JsonArray& rows, const std::vector<vlm::Polygon>& polygons,
                                 std::vector<vlm::PolygonUVW>& uvws)
{
  const std::string countFault =
      "expected an array of " + std::to_string(polygons.size()) + " entries, one per polygon";
  // Cleared because a failed fast parse may have left entries behind.
  uvws.clear();
  _json->Elements(rows,
                  [&](JsonValue& row, size_t k)
                  {
                    // An entry past the last polygon fails at once. With 4 polygons, the fifth
                    // entry fails with "expected an array of 4 entries, one per polygon".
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

// A value that is not an array is refused and leaves a count of 0, which fails the corner check.
// Each corner takes 2 or 3 numbers; a missing w stays 0.
vlm::PolygonUVW SceneReader::ReadCorners(const ObjectState& state, JsonValue& value, size_t k,
                                         const vlm::Polygon& polygon)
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
    // binary_search needs state.collapsed in ascending order, which holds because polygons are
    // visited by increasing k. For example, a polygon given as [4,5,6,6] with 4 corners gives
    // "expected an array of 3 corners, as polygon k is a triangle: its last two indices are
    // equal".
    const bool collapsed = cornerCount == 3 && std::binary_search(state.collapsed.begin(), state.collapsed.end(), k);
    _json->Fail("expected an array of " + std::to_string(cornerCount) + " corners, as polygon " + std::to_string(k) +
                (collapsed ? " is a triangle: its last two indices are equal" : " has"));
  }
  if (count.refused != JsonReader::kNone)
    _json->Fail(count.refused, "expected an array of 2 or 3 numbers");
  return {uv[0], uv[1], uv[2], cornerCount == 4 ? uv[3] : uv[2]};
}

// The limit is stored in radians: 180 degrees becomes pi.
void SceneReader::ReadPhong(HostObject& op, JsonValue& value)
{
  const double degrees = _json->Number(value);
  if (degrees < 0.0 || degrees > 180.0)
    _json->Fail("expected an angle in degrees from 0 to 180");
  op.AddTag(std::make_unique<PhongTag>())->SetAngleLimit(degrees * std::numbers::pi / 180.0);
}

namespace
{

// The message reads "name: problem", as in "scenes/x.json: no such file".
vlm::Error SceneFileError(const std::string& name, const std::string& problem)
{
  return VLM_ERROR(ILLEGALARGUMENT, name + ": " + problem);
}

// Runs work on a thread of its own whose stack holds the reader's recursion through objects nested 1000 deep in any
// build (sanitizers make each level's frames many times larger); the stack's pages are used only as far as needed.
template <typename Work> void RunWithLargeStack(Work&& work)
{
  // 256 MiB of stack. If the thread cannot be created, the work runs on the calling thread
  // instead. work is passed by address, which holds because the join below waits for it. work must
  // not let an exception out of the thread, so ReadSceneText's work catches everything and carries
  // it back.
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
  // Some editors start a JSON file with a byte order mark, which a reader may ignore; places count from after it.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  // read builds a fresh document each time, so a second attempt drops whatever the first attempt
  // built. The text must be followed by SIMDJSON_PADDING readable bytes, which JsonText provides.
  std::unique_ptr<HostDocument> doc;
  const auto read = [&](std::span<const ArrayText> cuts)
  {
    doc = std::make_unique<HostDocument>();
    doc->SetName(std::filesystem::path(name).filename().string());
    doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder)));
    SceneReader(*doc, text, cuts).Read();
  };
  std::optional<JsonFault> fault;
  std::exception_ptr failure;
  RunWithLargeStack(
      [&]
      {
        try
        {
          try
          {
            read(FindRowArrays(text));
          }
          catch (const JsonFault&)
          {
            // Faults are named by their place in the file, and found in the order of the document, in the whole text.
            read({});
          }
        }
        catch (const JsonFault& caught)
        {
          // A fault from the second, uncut read; the first attempt's fault is discarded.
          fault = caught;
        }
        catch (...)
        {
          // Any other exception is carried out of the worker thread and rethrown on the calling
          // thread after the join.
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
  // ENOENT and ENOTDIR both mean the path names nothing that can be opened, and they share one
  // message.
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
  // The buffer is sized from fstat. A read that returns 0 before that size means the file shrank.
  // An empty regular file reads as zero bytes, which the parser then reports as having no JSON
  // value.
  const size_t size = problem.empty() ? static_cast<size_t>(status.st_size) : 0;
  auto text = std::make_unique<JsonText>(size);
  for (size_t done = 0; problem.empty() && done < size;)
  {
    const ssize_t count = read(file, text->Data() + done, size - done);
    // A read interrupted by a signal is simply retried.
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
  // Copied into a JsonText so that the parser finds padding after the text.
  return ReadSceneText(JsonText(text), name, folder);
}

vlm::Result<std::unique_ptr<HostDocument>> LoadSceneDocument(const std::string& path)
{
  auto text = ReadWholeFile(path);
  if (const auto* problem = std::get_if<std::string>(&text))
    return SceneFileError(path, *problem);
  std::error_code error;
  // If absolute() fails, it returns an empty path, so the folder becomes the empty string.
  const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
  return ReadSceneText(*std::get<std::unique_ptr<JsonText>>(text), path, folder.lexically_normal().string());
}

} // namespace host
