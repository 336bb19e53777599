// The reader of scene documents, its sections split over scenefile.cpp (document, objects, geometry) and
// scenefile_tags.cpp (cameras, tracks, and tags that name other objects).
#pragma once

#include "scene.h"
#include "scene_morph.h"
#include "scenefile_json.h"
#include "scenefile_material.h"
#include "scenefile_rows.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host
{

// What both parts of the reader name.

inline std::string Quoted(std::string_view text)
{
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// How deep a valid value lies at most below its object (or the root): /tracks/0/keys/0/points/0 is an array 6 levels
// down. A refused value nested deeper is reported as such.
inline constexpr size_t kMaxValueDepth = 6;

// The frames a document may name: far beyond any animation, near enough that times stay exact.
inline constexpr int64_t kMaxFrame = 10'000'000;

// Whole-number fields, so that times compare exactly; fractional frames to a thousandth.
inline vlm::Time FrameTime(double frame, int32_t fps)
{
  return vlm::Time(std::round(frame * 1000.0), fps * 1000.0).Reduced();
}

// FrameTime at one rate, for a document's many keys: the divisor that reduces a whole frame's time is looked up by the
// frame's remainder, where a reduction takes several integer divisions.
class FrameTimes
{
public:
  explicit FrameTimes(int32_t fps);
  int32_t Rate() const { return _fps; }
  // A frame within the bounds of a document's frames.
  vlm::Time operator()(double frame) const;

private:
  int32_t _fps;
  double _inverse;
  // By a frame's remainder: its greatest common divisor with the rate, in thousandths.
  std::vector<double> _divisors;
};

inline constexpr std::pair<std::string_view, int32_t> kObjectTypes[] = {{"null", vlm::ObjectType::Null},
                                                                        {"polygon", vlm::ObjectType::Polygon},
                                                                        {"camera", vlm::ObjectType::Camera},
                                                                        {"joint", vlm::ObjectType::Joint}};

inline constexpr std::pair<std::string_view, int32_t> kParameters[] = {{"position", vlm::ObjectParameter::Position},
                                                                       {"rotation", vlm::ObjectParameter::Rotation},
                                                                       {"scale", vlm::ObjectParameter::Scale},
                                                                       {"points", vlm::TrackType::PointAnimation}};

// What a morph tag's tracks may key.
inline constexpr std::pair<std::string_view, int32_t> kStrengthParameters[] = {
    {"strength", vlm::PoseMorphParameter::Strength}};

inline constexpr std::pair<std::string_view, int32_t> kComponents[] = {
    {"x", vlm::VectorComponent::X}, {"y", vlm::VectorComponent::Y}, {"z", vlm::VectorComponent::Z}};

inline constexpr std::pair<std::string_view, vlm::CINTERPOLATION> kInterpolations[] = {
    {"spline", vlm::CINTERPOLATION::SPLINE},
    {"linear", vlm::CINTERPOLATION::LINEAR},
    {"step", vlm::CINTERPOLATION::STEP}};

// The name of a choice in scene documents.
template <typename T, size_t N> std::string_view ChoiceName(const std::pair<std::string_view, T> (&choices)[N], T value)
{
  for (const auto& [name, choice] : choices)
    if (choice == value)
      return name;
  return "unknown";
}

// Reads a scene document into a host document, section by section. Each section's reader takes the value the path
// is at; the members of a scene object are read in document order, except for the few that need another member first.
class SceneReader
{
public:
  // text is followed by simdjson::SIMDJSON_PADDING readable bytes; the cut arrays are read from it (see DocumentText).
  SceneReader(HostDocument& doc, std::string_view text, std::span<const ArrayText> cuts);
  void Read();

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

  void ReadSettings(JsonValue& value);
  // A frame within the bounds every frame of a document keeps.
  double ReadFrame(JsonValue& value);
  vlm::UnitScaleData ReadUnit(JsonValue& value);
  void ReadRender(JsonValue& value);

  // --- objects

  // A list of objects ("objects" or an object's "children"); level counts the objects this list is in, plus one.
  void ReadObjects(JsonValue& value, HostObject* parent, int level);
  void ReadObject(JsonValue& value, HostObject* parent, int level);
  // The member the path is at.
  void ReadObjectMember(ObjectState& state, JsonValue& value, int level);
  // Members that need another one, which came later in the document, and the checks between members.
  void ReadLaterMembers(ObjectState& state, JsonObject& object);
  template <typename Read> void ReadLater(JsonObject& object, std::string_view name, Read&& read)
  {
    _json->Rewind(object);
    JsonValue value;
    _json->Find(object, name, value);
    _json->Path().Push(name);
    read(value);
    _json->Path().Pop();
  }
  // The member name of object, which must be there, naming one of the choices; name outlives the path.
  template <typename T, size_t N>
  T ReadRequiredChoice(JsonObject& object, std::string_view name, const std::pair<std::string_view, T> (&choices)[N])
  {
    JsonValue value;
    if (!_json->Find(object, name, value))
      _json->Fail(name, "missing");
    _json->Path().Push(name);
    const T choice = _json->Choice(value, choices);
    _json->Path().Pop();
    return choice;
  }
  // The key of the member the path is at: one of the names given to Members, which outlive the path.
  std::string_view MemberName() const { return _json->Path().LastKey(); }
  void ReadRotation(ObjectState& state, JsonValue& value, bool degrees);
  Pending MakePending(HostObject& op, JsonValue& value);
  void ReadPending(const Pending& pending, void (SceneReader::*read)(HostObject&, JsonObject&));

  // --- geometry

  void ReadPoints(ObjectState& state, JsonValue& value);
  // Calls read(JsonArray&) with the value's array, read by a reader of its own when it was cut out of the parsed text.
  template <typename ReadRows> void ReadArray(JsonValue& value, ReadRows&& read);
  // Rows of three numbers each: positions, one per point of an object with required points when that is given.
  std::vector<vlm::Vector> ReadPointRows(JsonValue& value, std::optional<size_t> required = std::nullopt);
  void ReadPolygons(ObjectState& state, JsonValue& value);
  // The same value by value, which names a fault.
  void ReadPolygonsByValue(ObjectState& state, JsonArray& rows, size_t pointCount, std::vector<vlm::Polygon>& polygons);
  // collapsed tells a triangle given as four indices whose last two are equal.
  vlm::Polygon ReadPolygon(JsonValue& value, size_t pointCount, bool& collapsed);
  void ReadUVs(ObjectState& state, JsonValue& value);
  // The same value by value, which names a fault.
  void ReadUVsByValue(const ObjectState& state, JsonArray& rows, const std::vector<vlm::Polygon>& polygons,
                      std::vector<vlm::PolygonUVW>& uvws);
  // The corners' UVWs of polygon k.
  vlm::PolygonUVW ReadCorners(const ObjectState& state, JsonValue& value, size_t k, const vlm::Polygon& polygon);
  void ReadPhong(HostObject& op, JsonValue& value);

  // --- cameras

  void ReadCamera(HostObject& op, JsonValue& value);
  // A number greater than 0, or at least 0.
  double ReadLimited(JsonValue& value, bool positive);
  double ReadAngleBelowPi(JsonValue& value);
  // The vertical field of view that matches a horizontal one on the document's picture.
  double VerticalFov(double horizontal);

  // --- tracks

  void ReadTracks(HostObject& op, JsonValue& value);
  void ReadTrack(HostObject& op, JsonValue& value);
  // Keys with a value, or, given the object's point count, keys with points.
  void ReadKeys(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount);
  // Keys with a value from the text of a cut array; false, with no key added, when they are not all plain and sound.
  bool ReadKeysFromText(HostCurve& curve, const DocumentText::CutArray& cut);
  // Returns the key's frame.
  double ReadKey(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount, double previous);
  void AddKey(HostCurve& curve, const KeyFields& key, std::optional<std::vector<vlm::Vector>> points);

  // --- tags that name other objects

  void ReadMorphs(HostObject& op, JsonObject& object);
  // A track of the overall strength, or of one pose's strength when it names the pose.
  void ReadStrengthTrack(PoseMorphTag& tag, JsonValue& value);
  // The morph index of the pose of that unique name, for the value the path is at.
  int32_t FindPose(const PoseMorphTag& tag, const std::string& name);
  void ReadPose(PoseMorphTag& tag, JsonValue& value, size_t pointCount);
  // The object of that unique name, for the value the path is at; what names the role in messages.
  HostObject& FindNamed(const std::string& name, const std::string& what);
  void ReadWeights(HostObject& op, JsonObject& object);
  std::vector<HostObject*> ReadJoints(JsonValue& value);
  // Per joint, a weight per point.
  std::vector<std::vector<double>> ReadWeightRows(JsonValue& value, size_t pointCount, size_t jointCount);
  // The weights of one point, one per joint.
  void ReadWeightRow(JsonValue& value, size_t point, std::vector<std::vector<double>>& perJoint);

  HostDocument& _doc;
  DocumentText _text;
  JsonReader _document;
  // The reader of the text being read: the document's, or one of a pending member's.
  JsonReader* _json;
  std::unordered_map<std::string, std::vector<HostObject*>> _byName;
  MaterialsByName _materials;
  // The keys of the curves read whole.
  KeyPages _keyPages;
  std::optional<FrameTimes> _keyTimes;
  std::vector<Pending> _pendingWeights;
  std::vector<Pending> _pendingMorphs;
};

template <typename ReadRows> void SceneReader::ReadArray(JsonValue& value, ReadRows&& read)
{
  const auto cut = _json->Cut(value);
  if (!cut)
  {
    JsonArray array = _json->Array(value);
    return read(array);
  }
  JsonReader reader(_text, cut->text, _json->Path(), kMaxValueDepth);
  reader.SetNestingBase(_json->NestingBase());
  JsonReader* const outer = std::exchange(_json, &reader);
  JsonArray array = reader.RootArray();
  read(array);
  _json = outer;
}

} // namespace host
