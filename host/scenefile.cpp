#include "scenefile.h"

#include "jsonpath.h"
#include "scene_morph.h"
#include "units.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace host
{

namespace
{

using Json = nlohmann::json;

// How deep children may nest below a top-level object.
constexpr int kMaxObjectDepth = 1000;
// How deep a valid value lies at most below its object (or the root): /tracks/0/keys/0/points/0 is an array 6 levels
// down. Deeper values are refused while the document is parsed, so that no deep tree is ever built or walked.
constexpr int kMaxValueDepth = 6;
// The frames a document may name: far beyond any animation, near enough that times stay exact.
constexpr int64_t kMaxFrame = 10'000'000;

std::string Quoted(std::string_view text)
{
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// --- values

void ExpectObject(const Json& value, const JsonPointer& at)
{
  if (!value.is_object())
    Fail(at, "expected an object");
}

void ExpectArray(const Json& value, const JsonPointer& at)
{
  if (!value.is_array())
    Fail(at, "expected an array");
}

// Rejects members the format doesn't know, so that a misspelt key is not silently ignored.
void CheckMembers(const Json& object, const JsonPointer& at, const std::vector<std::string_view>& known)
{
  for (const auto& [key, value] : object.items())
  {
    if (std::find(known.begin(), known.end(), key) != known.end())
      continue;
    std::string list;
    for (std::string_view name : known)
      list += (list.empty() ? "" : ", ") + std::string(name);
    Fail(at / key, "unknown member (known here: " + list + ")");
  }
}

const Json* Member(const Json& object, std::string_view key)
{
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& Required(const Json& object, const JsonPointer& at, std::string_view key)
{
  const Json* value = Member(object, key);
  if (!value)
    Fail(at / key, "missing");
  return *value;
}

double ReadNumber(const Json& value, const JsonPointer& at)
{
  if (!value.is_number())
    Fail(at, "expected a number");
  const double number = value.get<double>();
  if (!std::isfinite(number))
    Fail(at, "expected a finite number");
  return number;
}

double ReadPositive(const Json& value, const JsonPointer& at)
{
  const double number = ReadNumber(value, at);
  if (number <= 0.0)
    Fail(at, "expected a number greater than 0");
  return number;
}

double ReadNonNegative(const Json& value, const JsonPointer& at)
{
  const double number = ReadNumber(value, at);
  if (number < 0.0)
    Fail(at, "expected a number of at least 0");
  return number;
}

int64_t ReadInteger(const Json& value, const JsonPointer& at)
{
  if (!value.is_number_integer())
    Fail(at, "expected an integer");
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    Fail(at, "integer too large");
  return value.get<int64_t>();
}

int32_t ReadIntegerIn(const Json& value, const JsonPointer& at, int64_t min, int64_t max)
{
  const int64_t number = ReadInteger(value, at);
  if (number < min || number > max)
    Fail(at, "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return static_cast<int32_t>(number);
}

bool ReadBool(const Json& value, const JsonPointer& at)
{
  if (!value.is_boolean())
    Fail(at, "expected true or false");
  return value.get<bool>();
}

std::string ReadString(const Json& value, const JsonPointer& at)
{
  if (!value.is_string())
    Fail(at, "expected a string");
  return value.get<std::string>();
}

// An array of minCount to maxCount numbers; a wrong shape is reported on the array, a bad number on the number.
void ReadNumbers(const Json& value, const JsonPointer& at, size_t minCount, size_t maxCount, double* out)
{
  const bool shaped = value.is_array() && value.size() >= minCount && value.size() <= maxCount &&
                      std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_number(); });
  if (!shaped)
  {
    const std::string count =
        minCount == maxCount ? std::to_string(minCount) : std::to_string(minCount) + " or " + std::to_string(maxCount);
    Fail(at, "expected an array of " + count + " numbers");
  }
  for (size_t i = 0; i < value.size(); ++i)
  {
    out[i] = value[i].get<double>();
    if (!std::isfinite(out[i]))
      Fail(at / i, "expected a finite number");
  }
}

vlm::Vector ReadVector(const Json& value, const JsonPointer& at)
{
  double xyz[3];
  ReadNumbers(value, at, 3, 3, xyz);
  return {xyz[0], xyz[1], xyz[2]};
}

vlm::Time FrameTime(double frame, int32_t fps)
{
  return vlm::Time(frame, static_cast<double>(fps));
}

// "expected "a", "b" or "c"".
[[noreturn]] void FailChoice(const JsonPointer& at, const std::vector<std::string_view>& names)
{
  std::string list;
  for (size_t i = 0; i < names.size(); ++i)
    list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + Quoted(names[i]);
  Fail(at, "expected " + list);
}

// Reads the value of a member that names one of several choices.
template <typename T, size_t N>
T ReadChoice(const Json& value, const JsonPointer& at, const std::pair<std::string_view, T> (&choices)[N])
{
  if (value.is_string())
    for (const auto& [name, choice] : choices)
      if (value.get_ref<const std::string&>() == name)
        return choice;
  std::vector<std::string_view> names;
  for (const auto& choice : choices)
    names.push_back(choice.first);
  FailChoice(at, names);
}

vlm::LengthUnitId ReadUnitName(const Json& value, const JsonPointer& at)
{
  if (const LengthUnit* unit = value.is_string() ? FindUnit(value.get_ref<const std::string&>()) : nullptr)
    return unit->unit;
  std::vector<std::string_view> names;
  for (const LengthUnit& unit : kLengthUnits)
    names.push_back(unit.name);
  FailChoice(at, names);
}

// A frame within the bounds every frame of a document keeps.
double ReadFrameNumber(const Json& value, const JsonPointer& at)
{
  const double frame = ReadNumber(value, at);
  if (std::abs(frame) > static_cast<double>(kMaxFrame))
    Fail(at, "expected a frame from " + std::to_string(-kMaxFrame) + " to " + std::to_string(kMaxFrame));
  return frame;
}

constexpr std::pair<std::string_view, int32_t> kObjectTypes[] = {{"null", vlm::ObjectType::Null},
                                                                 {"polygon", vlm::ObjectType::Polygon},
                                                                 {"camera", vlm::ObjectType::Camera},
                                                                 {"joint", vlm::ObjectType::Joint}};

constexpr std::pair<std::string_view, int32_t> kParameters[] = {{"position", vlm::ObjectParameter::Position},
                                                                {"rotation", vlm::ObjectParameter::Rotation},
                                                                {"scale", vlm::ObjectParameter::Scale},
                                                                {"points", vlm::TrackType::PointAnimation}};

constexpr std::pair<std::string_view, int32_t> kComponents[] = {
    {"x", vlm::VectorComponent::X}, {"y", vlm::VectorComponent::Y}, {"z", vlm::VectorComponent::Z}};

constexpr std::pair<std::string_view, vlm::CINTERPOLATION> kInterpolations[] = {{"spline", vlm::CINTERPOLATION::SPLINE},
                                                                                {"linear", vlm::CINTERPOLATION::LINEAR},
                                                                                {"step", vlm::CINTERPOLATION::STEP}};

std::vector<std::string_view> ObjectMembers(int32_t type)
{
  std::vector<std::string_view> members = {"type",  "name", "position", "rotation", "rotationDegrees",
                                           "scale", "mode", "tracks",   "children"};
  if (type == vlm::ObjectType::Polygon)
    members.insert(members.end(), {"points", "polygons", "phong", "uvs", "weights", "morphs"});
  if (type == vlm::ObjectType::Camera)
    members.push_back("camera");
  return members;
}

// The name of an object type in scene documents.
std::string_view TypeName(int32_t type)
{
  for (const auto& [name, objectType] : kObjectTypes)
    if (objectType == type)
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

// --- compact geometry arrays

// A geometry array of a scene object ("points", "polygons", "uvs") kept as its tokens and numbers instead of as a JSON
// tree, which takes many times the memory for a large mesh. Its rows come back as small JSON values one at a time, so
// they are read and checked like any other value.
class CompactArray
{
public:
  enum Token : uint8_t
  {
    ARRAY_BEGIN,
    ARRAY_END,
    INTEGER,
    UNSIGNED,
    FLOAT,
    STRING,
    BOOLEAN,
    NULL_VALUE,
    SKIPPED, // an object, or an array deeper than any row's values: nothing a row may hold
  };

  // How deep arrays nest in a valid row: a row of uvs holds corners, which hold numbers. Depth 0 is the geometry array
  // itself, whose elements are the rows.
  static constexpr int kMaxRowDepth = 2;

  size_t size() const { return _rowTokens.size(); }
  Json operator[](size_t row) const
  {
    size_t token = _rowTokens[row];
    size_t number = _rowNumbers[row];
    return Value(token, number);
  }

  // Recording, in document order, at the depth of the token.
  void Add(Token token, int depth)
  {
    if (depth == 1 && token != ARRAY_END)
    {
      _rowTokens.push_back(_tokens.size());
      _rowNumbers.push_back(_numbers.size());
    }
    _tokens.push_back(token);
  }
  void AddNumber(Token kind, uint64_t bits, int depth)
  {
    Add(kind, depth);
    _numbers.push_back(bits);
  }

private:
  // Recursive, but only as deep as the recorded arrays nest: kMaxRowDepth levels.
  Json Value(size_t& token, size_t& number) const
  {
    switch (_tokens[token++])
    {
    case ARRAY_BEGIN:
    {
      Json array = Json::array();
      while (_tokens[token] != ARRAY_END)
        array.push_back(Value(token, number));
      ++token;
      return array;
    }
    case INTEGER: return std::bit_cast<int64_t>(_numbers[number++]);
    case UNSIGNED: return _numbers[number++];
    case FLOAT: return std::bit_cast<double>(_numbers[number++]);
    case STRING: return std::string();
    case BOOLEAN: return false;
    case SKIPPED: return Json::object();
    default: return nullptr;
    }
  }

  std::vector<uint8_t> _tokens;
  std::vector<uint64_t> _numbers;
  std::vector<size_t> _rowTokens;
  std::vector<size_t> _rowNumbers;
};

// Builds the JSON tree of a scene document from the parser's events. The geometry arrays of scene objects go to
// compact arrays instead; the tree holds a binary value in their place (JSON text has none) whose subtype is the
// compact array's index. Values nested deeper than a valid document nests are refused here, before any deep tree
// exists.
class SceneBuilder
{
public:
  SceneBuilder(Json& root, std::vector<CompactArray>& compact) : _root(root), _compact(compact) {}

  bool null() { return Scalar(nullptr, CompactArray::NULL_VALUE); }
  bool boolean(bool value) { return Scalar(value, CompactArray::BOOLEAN); }
  bool number_integer(Json::number_integer_t value)
  {
    return Number(value, CompactArray::INTEGER, std::bit_cast<uint64_t>(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) { return Number(value, CompactArray::UNSIGNED, value); }
  bool number_float(Json::number_float_t value, const Json::string_t&)
  {
    return Number(value, CompactArray::FLOAT, std::bit_cast<uint64_t>(value));
  }
  bool string(Json::string_t& value) { return Scalar(std::move(value), CompactArray::STRING); }
  bool binary(Json::binary_t& value) { return Scalar(Json::binary(value), CompactArray::NULL_VALUE); }

  bool start_object(size_t)
  {
    if (_recording)
      return Skip();
    const bool sceneObject = !_frames.empty() && _frames.back().kind == Kind::OBJECT_LIST;
    Open(Json::object(), sceneObject ? Kind::SCENE_OBJECT : Kind::OTHER);
    return true;
  }
  bool key(Json::string_t& key)
  {
    if (!_recording)
      _frames.back().key = std::move(key);
    return true;
  }
  bool end_object()
  {
    if (_recording)
      --_skipDepth;
    else
      _frames.pop_back();
    return true;
  }

  bool start_array(size_t)
  {
    if (_recording)
    {
      if (_skipDepth > 0 || _depth > CompactArray::kMaxRowDepth)
        return Skip();
      _compact.back().Add(CompactArray::ARRAY_BEGIN, _depth++);
      return true;
    }
    if (IsGeometryMember())
    {
      _compact.emplace_back();
      _recording = true;
      _depth = 1;
      return true;
    }
    const bool objectList =
        !_frames.empty() && ((_frames.size() == 1 && _frames.back().key == "objects") ||
                             (_frames.back().kind == Kind::SCENE_OBJECT && _frames.back().key == "children"));
    Open(Json::array(), objectList ? Kind::OBJECT_LIST : Kind::OTHER);
    return true;
  }
  bool end_array()
  {
    if (!_recording)
    {
      _frames.pop_back();
      return true;
    }
    if (_skipDepth > 0)
    {
      --_skipDepth;
      return true;
    }
    if (--_depth > 0)
    {
      _compact.back().Add(CompactArray::ARRAY_END, _depth);
      return true;
    }
    _recording = false;
    Insert(Json::binary({}, _compact.size() - 1));
    return true;
  }

  template <typename Exception> bool parse_error(size_t, const std::string&, const Exception& error) { throw error; }

private:
  enum class Kind
  {
    OTHER,
    OBJECT_LIST,  // the top-level "objects" or an object's "children"
    SCENE_OBJECT, // an element of an object list
  };
  struct Frame
  {
    Json* value;
    Kind kind;
    std::string key;     // the member being read, for an object
    int depth = 0;       // below the nearest scene object, or below the root
    int objectDepth = 0; // the scene objects this frame is in, itself included
  };

  bool IsGeometryMember() const
  {
    if (_frames.empty() || _frames.back().kind != Kind::SCENE_OBJECT)
      return false;
    const std::string& key = _frames.back().key;
    return key == "points" || key == "polygons" || key == "uvs";
  }

  // Starts an object or an array, unless it lies deeper than any in a valid document.
  void Open(Json container, Kind kind)
  {
    Frame frame{nullptr, kind, {}};
    if (!_frames.empty())
    {
      const Frame& parent = _frames.back();
      frame.depth = kind == Kind::SCENE_OBJECT ? 0 : parent.depth + 1;
      frame.objectDepth = parent.objectDepth + (kind == Kind::SCENE_OBJECT ? 1 : 0);
    }
    if (frame.objectDepth > kMaxObjectDepth + 1)
      Fail(NextPointer(), "objects nest deeper than " + std::to_string(kMaxObjectDepth) + " levels");
    if (frame.depth > kMaxValueDepth)
      Fail(NextPointer(), "nested deeper than any value of a scene document");
    frame.value = &Insert(std::move(container));
    _frames.push_back(std::move(frame));
  }

  // The pointer of the value about to be inserted.
  JsonPointer NextPointer() const
  {
    JsonPointer at;
    for (size_t i = 0; i < _frames.size(); ++i)
    {
      const Frame& frame = _frames[i];
      const bool open = i + 1 < _frames.size(); // its last element is an open frame itself
      at = frame.value->is_array() ? at / (frame.value->size() - (open ? 1 : 0)) : at / frame.key;
    }
    return at;
  }

  // Places a value in the container being built, or makes it the root; returns where it went.
  Json& Insert(Json value)
  {
    if (_frames.empty())
    {
      _root = std::move(value);
      return _root;
    }
    Frame& frame = _frames.back();
    if (frame.value->is_array())
    {
      frame.value->push_back(std::move(value));
      return frame.value->back();
    }
    Json& member = (*frame.value)[frame.key];
    member = std::move(value);
    return member;
  }

  bool Scalar(Json value, CompactArray::Token token)
  {
    if (!_recording)
      Insert(std::move(value));
    else if (_skipDepth == 0)
      _compact.back().Add(token, _depth);
    return true;
  }

  template <typename T> bool Number(T value, CompactArray::Token token, uint64_t bits)
  {
    if (!_recording)
      Insert(value);
    else if (_skipDepth == 0)
      _compact.back().AddNumber(token, bits, _depth);
    return true;
  }

  // An object or a too deep array inside a geometry array stands as one token; what it holds is passed over.
  bool Skip()
  {
    if (_skipDepth++ == 0)
      _compact.back().Add(CompactArray::SKIPPED, _depth);
    return true;
  }

  Json& _root;
  std::vector<CompactArray>& _compact;
  std::vector<Frame> _frames;
  bool _recording = false;
  int _depth = 0;        // of the geometry array being recorded
  size_t _skipDepth = 0; // of objects and arrays passed over inside it
};

// The rows of an array: a JSON array, or a compact geometry array.
class Rows
{
public:
  explicit Rows(const Json& value) : _json(&value) {}
  explicit Rows(const CompactArray& compact) : _compact(&compact) {}

  bool IsArray() const { return _compact || _json->is_array(); }
  size_t size() const { return _compact ? _compact->size() : _json->size(); }
  Json operator[](size_t row) const { return _compact ? (*_compact)[row] : (*_json)[row]; }

private:
  const Json* _json = nullptr;
  const CompactArray* _compact = nullptr;
};

void ExpectArray(const Rows& value, const JsonPointer& at)
{
  if (!value.IsArray())
    Fail(at, "expected an array");
}

// --- the document

class SceneReader
{
public:
  SceneReader(HostDocument& doc, const std::vector<CompactArray>& compact) : _doc(doc), _compact(compact) {}

  void Read(const Json& root)
  {
    const JsonPointer at;
    ExpectObject(root, at);
    CheckMembers(root, at, {"document", "objects"});
    if (const Json* settings = Member(root, "document"))
      ReadSettings(*settings, at / "document");
    if (const Json* objects = Member(root, "objects"))
      ReadObjects(*objects, at / "objects");
    for (const Pending& pending : _pendingWeights)
      ReadWeights(*pending.op, *pending.value, pending.at);
    for (const Pending& pending : _pendingMorphs)
      ReadMorphs(*pending.op, *pending.value, pending.at);
    _doc.Evaluate(true, false, false);
  }

private:
  // A member read once every object exists, as it names other objects.
  struct Pending
  {
    HostObject* op;
    const Json* value;
    JsonPointer at;
  };

  void ReadSettings(const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"fps", "frame", "minFrame", "maxFrame", "unit", "render"});
    vlm::Settings& data = *_doc.GetSettings();
    if (const Json* fps = Member(value, "fps"))
      _doc.SetFps(ReadIntegerIn(*fps, at / "fps", 1, 1000));
    const double minFrame = ReadFrame(value, at, "minFrame", 0.0);
    const double maxFrame = ReadFrame(value, at, "maxFrame", 90.0);
    if (maxFrame < minFrame)
      Fail(at / "maxFrame", "expected a frame not before minFrame");
    _doc.SetMinTime(FrameTime(minFrame, _doc.GetFrameRate()));
    _doc.SetMaxTime(FrameTime(maxFrame, _doc.GetFrameRate()));
    _doc.SetTime(FrameTime(ReadFrame(value, at, "frame", 0.0), _doc.GetFrameRate()));
    if (const Json* unit = Member(value, "unit"))
      data.SetUnitScale(vlm::DocumentParameter::Unit, ReadUnit(*unit, at / "unit"));
    if (const Json* render = Member(value, "render"))
      ReadRender(*render, at / "render");
  }

  static double ReadFrame(const Json& settings, const JsonPointer& at, std::string_view key, double preset)
  {
    const Json* frame = Member(settings, key);
    return frame ? ReadFrameNumber(*frame, at / key) : preset;
  }

  static vlm::UnitScaleData ReadUnit(const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"scale", "unit"});
    vlm::UnitScaleData unit;
    if (const Json* scale = Member(value, "scale"))
      unit.scale = ReadNumber(*scale, at / "scale");
    if (!IsUnitScale(unit.scale))
      Fail(at / "scale", "expected a scale " + std::string(kUnitScaleRange));
    unit.unit = ReadUnitName(Required(value, at, "unit"), at / "unit");
    return unit;
  }

  void ReadRender(const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"width", "height"});
    vlm::Settings& data = *_doc.RenderData().GetSettings();
    data.SetInt32(vlm::RenderParameter::Width, ReadIntegerIn(Required(value, at, "width"), at / "width", 1, 65536));
    data.SetInt32(vlm::RenderParameter::Height, ReadIntegerIn(Required(value, at, "height"), at / "height", 1, 65536));
  }

  // The object tree in document order, without recursion: objects nest up to kMaxObjectDepth levels.
  void ReadObjects(const Json& value, const JsonPointer& at)
  {
    struct Next
    {
      const Json* value;
      JsonPointer at;
      HostObject* parent;
    };
    std::vector<Next> stack;
    const auto push = [&stack](const Json& list, const JsonPointer& listAt, HostObject* parent)
    {
      ExpectArray(list, listAt);
      for (size_t i = list.size(); i-- > 0;)
        stack.push_back({&list[i], listAt / i, parent});
    };
    push(value, at, nullptr);
    while (!stack.empty())
    {
      const Next next = std::move(stack.back());
      stack.pop_back();
      HostObject& op = ReadObject(*next.value, next.at, next.parent);
      if (const Json* children = Member(*next.value, "children"))
        push(*children, next.at / "children", &op);
    }
  }

  // The object itself, without its children.
  HostObject& ReadObject(const Json& value, const JsonPointer& at, HostObject* parent)
  {
    ExpectObject(value, at);
    const int32_t type = ReadChoice(Required(value, at, "type"), at / "type", kObjectTypes);
    CheckMembers(value, at, ObjectMembers(type));

    HostObject& op = *_doc.InsertObject(std::make_unique<HostObject>(type), parent);
    const Json* name = Member(value, "name");
    op.SetName(name ? ReadString(*name, at / "name") : std::string(DefaultName(type)));
    _byName[op.GetName().Std()].push_back(&op);
    ReadTransform(op, value, at);
    if (const Json* mode = Member(value, "mode"))
      op.SetMode(0, ReadIntegerIn(*mode, at / "mode", std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max()));
    ReadGeometry(op, value, at);
    if (const Json* camera = Member(value, "camera"))
      ReadCamera(op, *camera, at / "camera");
    if (const Json* tracks = Member(value, "tracks"))
      ReadTracks(op, *tracks, at / "tracks");
    return op;
  }

  static void ReadTransform(HostObject& op, const Json& value, const JsonPointer& at)
  {
    if (const Json* position = Member(value, "position"))
      op.SetRelPos(ReadVector(*position, at / "position"));
    const Json* radians = Member(value, "rotation");
    const Json* degrees = Member(value, "rotationDegrees");
    if (radians && degrees)
      Fail(at / "rotationDegrees", "give either rotation or rotationDegrees, not both");
    if (radians)
      op.SetRelRot(ReadVector(*radians, at / "rotation"));
    if (degrees)
    {
      const vlm::Vector hpb = ReadVector(*degrees, at / "rotationDegrees");
      const double toRadians = std::numbers::pi / 180.0;
      op.SetRelRot({hpb.x * toRadians, hpb.y * toRadians, hpb.z * toRadians});
    }
    if (const Json* scale = Member(value, "scale"))
      op.SetRelScale(ReadVector(*scale, at / "scale"));
  }

  void ReadGeometry(HostObject& op, const Json& value, const JsonPointer& at)
  {
    const Json* points = Member(value, "points");
    const Json* polygons = Member(value, "polygons");
    const Json* uvs = Member(value, "uvs");
    if (points)
      op.SetPoints(ReadPoints(RowsOf(*points), at / "points"));
    if (polygons && !points)
      Fail(at / "polygons", "polygons need points");
    if (polygons)
      op.SetPolygons(
          ReadPolygons(RowsOf(*polygons), at / "polygons", op.FindTag<PointTag>(vlm::TagType::Points)->Data().size()));
    if (uvs && !polygons)
      Fail(at / "uvs", "uvs need polygons");
    if (uvs)
      op.AddTag(std::make_unique<UVWTag>(ReadUVs(
          RowsOf(*uvs), at / "uvs", op.FindTag<PolygonTag>(vlm::TagType::Polygons)->Data(), RowsOf(*polygons))));
    if (const Json* phong = Member(value, "phong"))
    {
      const double degrees = ReadNumber(*phong, at / "phong");
      if (degrees < 0.0 || degrees > 180.0)
        Fail(at / "phong", "expected an angle in degrees from 0 to 180");
      op.AddTag(std::make_unique<PhongTag>())->SetAngleLimit(degrees * std::numbers::pi / 180.0);
    }
    if (const Json* weights = Member(value, "weights"))
    {
      if (!points)
        Fail(at / "weights", "weights need points");
      _pendingWeights.push_back({&op, weights, at / "weights"});
    }
    if (const Json* morphs = Member(value, "morphs"))
    {
      if (!points)
        Fail(at / "morphs", "morphs need points");
      _pendingMorphs.push_back({&op, morphs, at / "morphs"});
    }
  }

  // A geometry member's rows: compact when the document builder kept them so.
  Rows RowsOf(const Json& value) const
  {
    return value.is_binary() ? Rows(_compact.at(value.get_binary().subtype())) : Rows(value);
  }

  static std::vector<vlm::Vector> ReadPoints(const Rows& value, const JsonPointer& at)
  {
    ExpectArray(value, at);
    std::vector<vlm::Vector> points;
    points.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
      points.push_back(ReadVector(value[i], at / i));
    return points;
  }

  static std::vector<vlm::Polygon> ReadPolygons(const Rows& value, const JsonPointer& at, size_t pointCount)
  {
    ExpectArray(value, at);
    std::vector<vlm::Polygon> polygons;
    polygons.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k)
    {
      const Json& corners = value[k];
      if (!corners.is_array() || corners.size() < 3 || corners.size() > 4)
        Fail(at / k, "expected an array of 3 or 4 point indices");
      int32_t index[4];
      for (size_t i = 0; i < corners.size(); ++i)
      {
        const int64_t point = ReadInteger(corners[i], at / k / i);
        if (point < 0 || static_cast<uint64_t>(point) >= pointCount)
          Fail(at / k / i, "point index " + std::to_string(point) + " is out of range (the object has " +
                               std::to_string(pointCount) + " points)");
        index[i] = static_cast<int32_t>(point);
      }
      polygons.push_back({index[0], index[1], index[2], corners.size() == 4 ? index[3] : index[2]});
    }
    return polygons;
  }

  // polygonRows are the polygons as the document gives them, for messages.
  static std::vector<vlm::PolygonUVW> ReadUVs(const Rows& value, const JsonPointer& at,
                                              const std::vector<vlm::Polygon>& polygons, const Rows& polygonRows)
  {
    if (!value.IsArray() || value.size() != polygons.size())
      Fail(at, "expected an array of " + std::to_string(polygons.size()) + " entries, one per polygon");
    std::vector<vlm::PolygonUVW> uvws;
    uvws.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k)
    {
      const size_t cornerCount = polygons[k].IsTriangle() ? 3 : 4;
      const Json& corners = value[k];
      if (!corners.is_array() || corners.size() != cornerCount)
      {
        const bool collapsed = cornerCount == 3 && polygonRows[k].size() == 4;
        Fail(at / k, "expected an array of " + std::to_string(cornerCount) + " corners, as polygon " +
                         std::to_string(k) + (collapsed ? " is a triangle: its last two indices are equal" : " has"));
      }
      vlm::Vector uv[4];
      for (size_t i = 0; i < cornerCount; ++i)
      {
        double uvw[3] = {0.0, 0.0, 0.0};
        ReadNumbers(corners[i], at / k / i, 2, 3, uvw);
        uv[i] = {uvw[0], uvw[1], uvw[2]};
      }
      uvws.push_back({uv[0], uv[1], uv[2], cornerCount == 4 ? uv[3] : uv[2]});
    }
    return uvws;
  }

  void ReadCamera(HostObject& op, const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"projection", "fov", "fovVertical", "near", "far", "zoom"});
    vlm::Settings& data = *op.GetSettings();
    if (const Json* projection = Member(value, "projection"))
      data.SetInt32(vlm::CameraParameter::Projection, ReadIntegerIn(*projection, at / "projection", 0, 13));
    if (const Json* fov = Member(value, "fov"))
      data.SetFloat(vlm::CameraParameter::Fov, ReadAngleBelowPi(*fov, at / "fov"));
    if (const Json* fovVertical = Member(value, "fovVertical"))
      data.SetFloat(vlm::CameraParameter::VerticalFov, ReadAngleBelowPi(*fovVertical, at / "fovVertical"));
    else
      data.SetFloat(vlm::CameraParameter::VerticalFov, VerticalFov(data.GetFloat(vlm::CameraParameter::Fov)));
    if (const Json* zoom = Member(value, "zoom"))
      data.SetFloat(vlm::CameraParameter::Zoom, ReadPositive(*zoom, at / "zoom"));
    const Json* nearClip = Member(value, "near");
    const Json* farClip = Member(value, "far");
    if (nearClip)
    {
      data.SetBool(vlm::CameraParameter::NearEnabled, true);
      data.SetFloat(vlm::CameraParameter::Near, ReadNonNegative(*nearClip, at / "near"));
    }
    if (farClip)
    {
      data.SetBool(vlm::CameraParameter::FarEnabled, true);
      data.SetFloat(vlm::CameraParameter::Far, ReadPositive(*farClip, at / "far"));
    }
    if (nearClip && farClip && data.GetFloat(vlm::CameraParameter::Far) <= data.GetFloat(vlm::CameraParameter::Near))
      Fail(at / "far", "expected a far clipping distance greater than near");
  }

  static double ReadAngleBelowPi(const Json& value, const JsonPointer& at)
  {
    const double angle = ReadNumber(value, at);
    if (angle <= 0.0 || angle >= std::numbers::pi)
      Fail(at, "expected an angle in radians between 0 and pi");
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

  void ReadTracks(HostObject& op, const Json& value, const JsonPointer& at)
  {
    ExpectArray(value, at);
    for (size_t i = 0; i < value.size(); ++i)
    {
      const Json& track = value[i];
      const JsonPointer trackAt = at / i;
      ExpectObject(track, trackAt);
      const int32_t parameter = ReadChoice(Required(track, trackAt, "parameter"), trackAt / "parameter", kParameters);
      if (parameter == vlm::TrackType::PointAnimation)
      {
        ReadPointTrack(op, track, trackAt);
        continue;
      }
      CheckMembers(track, trackAt, {"parameter", "component", "keys"});
      const int32_t component = ReadChoice(Required(track, trackAt, "component"), trackAt / "component", kComponents);
      const vlm::ParameterId id = ComponentId(parameter, component);
      if (op.FindTrack(id))
        Fail(trackAt, "a second track of " + track["parameter"].get<std::string>() + " " +
                          track["component"].get<std::string>());
      ReadKeys(op.AddTrack(id)->EditCurve(), Required(track, trackAt, "keys"), trackAt / "keys", std::nullopt);
    }
  }

  // Point-level animation: each key holds the object's points, or none at all.
  void ReadPointTrack(HostObject& op, const Json& track, const JsonPointer& at)
  {
    CheckMembers(track, at, {"parameter", "keys"});
    const auto* points = op.FindTag<PointTag>(vlm::TagType::Points);
    if (!points)
      Fail(at / "parameter", "point animation needs points");
    if (op.FindTrack(PointAnimationTrackId()))
      Fail(at, "a second track of points");
    ReadKeys(op.AddTrack(PointAnimationTrackId())->EditCurve(), Required(track, at, "keys"), at / "keys",
             points->Data().size());
  }

  // Keys with a value, or, given the object's point count, keys with points.
  void ReadKeys(HostCurve& curve, const Json& value, const JsonPointer& at, std::optional<size_t> pointCount)
  {
    if (!value.is_array() || value.empty())
      Fail(at, "expected an array of at least one key");
    double previous = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < value.size(); ++i)
    {
      const Json& key = value[i];
      const JsonPointer keyAt = at / i;
      ExpectObject(key, keyAt);
      CheckMembers(key, keyAt, {"frame", pointCount ? "points" : "value", "interpolation"});
      const double frame = ReadFrameNumber(Required(key, keyAt, "frame"), keyAt / "frame");
      if (frame <= previous)
        Fail(keyAt / "frame", "expected a frame after the previous key's frame");
      previous = frame;
      const double number = pointCount ? 0.0 : ReadNumber(Required(key, keyAt, "value"), keyAt / "value");
      const Json* interpolation = Member(key, "interpolation");
      HostKey* added = curve.AddKey(FrameTime(frame, _doc.GetFrameRate()), number,
                                    interpolation ? ReadChoice(*interpolation, keyAt / "interpolation", kInterpolations)
                                                  : vlm::CINTERPOLATION::SPLINE);
      if (const Json* points = pointCount ? Member(key, "points") : nullptr)
        added->SetPoints(ReadShape(*points, keyAt / "points", *pointCount));
    }
  }

  // Absolute positions, one per point of an object with pointCount points.
  static std::vector<vlm::Vector> ReadShape(const Json& value, const JsonPointer& at, size_t pointCount)
  {
    if (!value.is_array() || value.size() != pointCount)
      Fail(at, "expected an array of " + std::to_string(pointCount) + " points, one per point of the object");
    return ReadPoints(Rows(value), at);
  }

  void ReadMorphs(HostObject& op, const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"strength", "morphPoints", "base", "poses"});
    const std::vector<vlm::Vector>& points = op.FindTag<PointTag>(vlm::TagType::Points)->Data();
    auto tag = std::make_unique<PoseMorphTag>();
    vlm::Settings& data = *tag->GetSettings();
    if (const Json* strength = Member(value, "strength"))
      data.SetFloat(vlm::PoseMorphParameter::Strength, ReadNumber(*strength, at / "strength"));
    if (const Json* morphPoints = Member(value, "morphPoints"))
      data.SetBool(vlm::PoseMorphParameter::MorphPoints, ReadBool(*morphPoints, at / "morphPoints"));
    tag->AddMorph("Base", 1.0);
    const Json* base = Member(value, "base");
    tag->SetMorphPoints(0, base ? ReadShape(*base, at / "base", points.size()) : points);
    const Json& poses = Required(value, at, "poses");
    ExpectArray(poses, at / "poses");
    for (size_t i = 0; i < poses.size(); ++i)
      ReadPose(*tag, poses[i], at / "poses" / i, points.size());
    tag->PrepareMorphs(&_doc);
    op.AddTag(std::move(tag));
  }

  void ReadPose(PoseMorphTag& tag, const Json& value, const JsonPointer& at, size_t pointCount)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"name", "strength", "points", "target"});
    const Json* name = Member(value, "name");
    const Json* strength = Member(value, "strength");
    const Json* points = Member(value, "points");
    const Json* target = Member(value, "target");
    if (points && target)
      Fail(at / "target", "give either points or target, not both");
    if (!points && !target)
      Fail(at, "a pose needs points or a target");
    HostMorph& morph = tag.AddMorph(name ? ReadString(*name, at / "name") : "Pose",
                                    strength ? ReadNumber(*strength, at / "strength") : 0.0);
    if (target)
    {
      const HostObject& object = FindNamed(*target, at / "target", "target");
      const auto* targetPoints = object.FindTag<PointTag>(vlm::TagType::Points);
      if (!targetPoints)
        Fail(at / "target", "target " + Quoted(object.GetName().Std()) + " has no points");
      if (targetPoints->Data().size() != pointCount)
        Fail(at / "target", "expected a target with " + std::to_string(pointCount) + " points, " +
                                Quoted(object.GetName().Std()) + " has " + std::to_string(targetPoints->Data().size()));
      morph.SetTarget(object);
    }
    else
    {
      tag.SetMorphPoints(tag.GetMorphCount() - 1, ReadShape(*points, at / "points", pointCount));
    }
  }

  // The object of that unique name; what names the role in messages.
  HostObject& FindNamed(const Json& value, const JsonPointer& at, const std::string& what)
  {
    const std::string name = ReadString(value, at);
    auto found = _byName.find(name);
    if (found == _byName.end())
      Fail(at, "unknown " + what + " " + Quoted(name));
    if (found->second.size() > 1)
      Fail(at, what + " name " + Quoted(name) + " is not unique");
    return *found->second.front();
  }

  void ReadWeights(HostObject& op, const Json& value, const JsonPointer& at)
  {
    ExpectObject(value, at);
    CheckMembers(value, at, {"joints", "points"});
    const std::vector<HostObject*> joints = ReadJoints(Required(value, at, "joints"), at / "joints");
    const Json& points = Required(value, at, "points");
    const size_t pointCount = op.FindTag<PointTag>(vlm::TagType::Points)->Data().size();
    if (!points.is_array() || points.size() != pointCount)
      Fail(at / "points", "expected an array of " + std::to_string(pointCount) + " entries, one per point");

    std::vector<std::vector<double>> perJoint(joints.size(), std::vector<double>(pointCount));
    for (size_t i = 0; i < pointCount; ++i)
    {
      const JsonPointer rowAt = at / "points" / i;
      if (!points[i].is_array() || points[i].size() != joints.size())
        Fail(rowAt, "expected an array of " + std::to_string(joints.size()) + " numbers, one per joint");
      for (size_t j = 0; j < joints.size(); ++j)
        perJoint[j][i] = ReadNonNegative(points[i][j], rowAt / j);
    }
    auto tag = std::make_unique<WeightTag>();
    for (size_t j = 0; j < joints.size(); ++j)
      tag->AddJoint(*joints[j], std::move(perJoint[j]));
    op.AddTag(std::move(tag));
  }

  std::vector<HostObject*> ReadJoints(const Json& value, const JsonPointer& at)
  {
    ExpectArray(value, at);
    std::vector<HostObject*> joints;
    for (size_t j = 0; j < value.size(); ++j)
    {
      HostObject* joint = &FindNamed(value[j], at / j, "joint");
      // A null object is allowed: it holds its weights, and an export leaves it out of the skin.
      if (joint->GetType() != vlm::ObjectType::Joint && joint->GetType() != vlm::ObjectType::Null)
        Fail(at / j, "expected a joint or null object, " + Quoted(joint->GetName().Std()) + " is a " +
                         std::string(TypeName(joint->GetType())) + " object");
      if (std::find(joints.begin(), joints.end(), joint) != joints.end())
        Fail(at / j, "joint " + Quoted(joint->GetName().Std()) + " is listed twice");
      joints.push_back(joint);
    }
    return joints;
  }

  HostDocument& _doc;
  const std::vector<CompactArray>& _compact;
  std::unordered_map<std::string, std::vector<HostObject*>> _byName;
  std::vector<Pending> _pendingWeights;
  std::vector<Pending> _pendingMorphs;
};

vlm::Error SceneFileError(const std::string& name, const std::string& problem)
{
  return VLM_ERROR(ILLEGALARGUMENT, name + ": " + problem);
}

} // namespace

vlm::Result<std::unique_ptr<HostDocument>> ParseSceneDocument(const std::string& text, const std::string& name,
                                                              const std::string& folder)
{
  Json root;
  std::vector<CompactArray> compact;
  auto doc = std::make_unique<HostDocument>();
  doc->SetName(std::filesystem::path(name).filename().string());
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder)));
  try
  {
    SceneBuilder builder(root, compact);
    Json::sax_parse(text, &builder);
    SceneReader(*doc, compact).Read(root);
  }
  catch (const Json::exception& e)
  {
    // Syntax errors and number overflow; drop the library's "[json.exception.parse_error.101] " prefix.
    const std::string what = e.what();
    const size_t end = what.find("] ");
    return SceneFileError(name, "invalid JSON: " + (end == std::string::npos ? what : what.substr(end + 2)));
  }
  catch (const JsonFault& fault)
  {
    return VLM_ERROR(ILLEGALARGUMENT, fault.Message(name));
  }
  return doc;
}

vlm::Result<std::unique_ptr<HostDocument>> LoadSceneDocument(const std::string& path)
{
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return SceneFileError(path, "no such file");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad())
    return SceneFileError(path, "cannot be read");
  const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
  return ParseSceneDocument(text, path, folder.lexically_normal().string());
}

} // namespace host
