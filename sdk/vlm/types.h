// Plain value types that cross the plug-in boundary: vectors, matrices, ids and settings containers.
#pragma once

#include "vlm/string.h"

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

namespace vlm
{

struct Vector
{
  double x = 0.0, y = 0.0, z = 0.0;
};

// Three Float32: what the host keeps at single precision (per-corner normals).
struct Vector32
{
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// An offset and three axes: maps p to offset + xAxis*p.x + yAxis*p.y + zAxis*p.z.
struct Matrix
{
  Vector offset{0.0, 0.0, 0.0};
  Vector xAxis{1.0, 0.0, 0.0};
  Vector yAxis{0.0, 1.0, 0.0};
  Vector zAxis{0.0, 0.0, 1.0};
};

// Data types of parameter id levels.
namespace DataType
{
constexpr int32_t Integer = 15;
constexpr int32_t Real = 19;
constexpr int32_t Vector = 23;
} // namespace DataType

// Object type ids.
namespace ObjectType
{
constexpr int32_t Polygon = 5100;
constexpr int32_t Camera = 5103;
constexpr int32_t Null = 5140;
constexpr int32_t Joint = 1019362;
} // namespace ObjectType

// Tag type ids.
namespace TagType
{
constexpr int32_t Points = 5600;
constexpr int32_t Polygons = 5604;
constexpr int32_t Phong = 5612;
constexpr int32_t Texture = 5616;
constexpr int32_t UVW = 5671;
// Holds a node master; the exporter marks objects with it.
constexpr int32_t Auxiliary = 1001149;
constexpr int32_t Weights = 1019365;
constexpr int32_t PoseMorph = 1024237;
} // namespace TagType

// Track type ids (tracks of parameters have none of their own).
namespace TrackType
{
// Point-level animation, whose keys carry the points (KeyParameter::PointData).
constexpr int32_t PointAnimation = 100004812;
} // namespace TrackType

// Object transform parameters, each a vector with components VectorComponent.
namespace ObjectParameter
{
constexpr int32_t Position = 903;
constexpr int32_t Rotation = 904;
constexpr int32_t Scale = 905;
} // namespace ObjectParameter

namespace VectorComponent
{
constexpr int32_t X = 1000;
constexpr int32_t Y = 1001;
constexpr int32_t Z = 1002;
} // namespace VectorComponent

namespace DocumentParameter
{
constexpr int32_t Time = 1000;
constexpr int32_t FrameRate = 1001;
constexpr int32_t MinTime = 1002;
constexpr int32_t MaxTime = 1003;
constexpr int32_t Folder = 1012;
constexpr int32_t Unit = 2117;
} // namespace DocumentParameter

// Camera object settings.
namespace CameraParameter
{
constexpr int32_t Zoom = 1000;
constexpr int32_t Projection = 1001;
constexpr int32_t Fov = 1008;
constexpr int32_t Near = 1122;
constexpr int32_t NearEnabled = 1123;
constexpr int32_t Far = 1128;
constexpr int32_t FarEnabled = 1129;
constexpr int32_t VerticalFov = 4600;
} // namespace CameraParameter

// Render settings.
namespace RenderParameter
{
constexpr int32_t Width = 5008;
constexpr int32_t Height = 5009;
} // namespace RenderParameter

// Phong tag settings: whether the angle limit applies, and the limit in radians.
namespace PhongParameter
{
constexpr int32_t UseAngleLimit = 1000;
constexpr int32_t AngleLimit = 1001;
} // namespace PhongParameter

struct ParameterLevel
{
  int32_t id = 0;
  int32_t dtype = 0;
};

// A parameter address: one or more levels, e.g. {903, vector}, {1000, real} for position x.
struct ParameterId
{
  std::vector<ParameterLevel> levels;

  ParameterId() = default;
  ParameterId(ParameterLevel a) : levels{a} {}
  ParameterId(ParameterLevel a, ParameterLevel b) : levels{a, b} {}
  ParameterId(ParameterLevel a, ParameterLevel b, ParameterLevel c) : levels{a, b, c} {}
  friend bool operator==(const ParameterId& a, const ParameterId& b)
  {
    if (a.levels.size() != b.levels.size())
      return false;
    for (size_t i = 0; i < a.levels.size(); ++i)
      if (a.levels[i].id != b.levels[i].id)
        return false;
    return true;
  }
};

// Length units of a unit-scale value.
enum class LengthUnitId : int32_t
{
  KM = 1,
  M = 2,
  CM = 3,
  MM = 4,
  MICROMETER = 5,
  NM = 6,
  MILE = 7,
  YARD = 8,
  FOOT = 9,
  INCH = 10,
};

// Custom data type 200000275: a scale factor of a length unit.
struct UnitScaleData
{
  static constexpr int32_t TYPE_ID = 200000275;
  double scale = 1.0;
  LengthUnitId unit = LengthUnitId::CM;
};

// A file name; a plain path in this host.
class Filename
{
public:
  Filename() = default;
  Filename(String path) : _path(std::move(path)) {}

  const String& GetString() const { return _path; }
  bool IsEmpty() const { return _path.IsEmpty(); }
  // Replaces the suffix after the last dot of the file part, or appends one.
  void SetSuffix(std::string_view suffix)
  {
    const size_t dot = SuffixDot();
    _path = String(_path.Std().substr(0, dot) + "." + std::string(suffix));
  }
  std::string GetSuffix() const
  {
    const size_t dot = SuffixDot();
    return dot == std::string::npos ? std::string() : _path.Std().substr(dot + 1);
  }
  // The folder part, without the trailing separator.
  Filename GetDirectory() const
  {
    size_t slash = _path.Std().find_last_of('/');
    return slash == std::string::npos ? Filename(String(".")) : Filename(String(_path.Std().substr(0, slash)));
  }
  Filename operator+(std::string_view part) const { return Filename(String(_path.Std() + "/" + std::string(part))); }

private:
  // Where the suffix starts: the last dot of the file part, unless it leads the file part (".hidden" and ".." have no
  // suffix, as with std::filesystem::path::extension); npos when there is none.
  size_t SuffixDot() const
  {
    const std::string_view path = _path.Std();
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view file = path.substr(start);
    const size_t dot = file.find_last_of('.');
    return dot == std::string_view::npos || dot == 0 || file == ".." ? std::string::npos : start + dot;
  }

  String _path;
};

// A node's settings: parameters by id, read with a default.
class Settings
{
public:
  using Value = std::variant<bool, int32_t, double, Vector, String, Filename, UnitScaleData, void*>;

  bool GetBool(int32_t id, bool preset = false) const { return Read<bool>(id, preset); }
  int32_t GetInt32(int32_t id, int32_t preset = 0) const { return Read<int32_t>(id, preset); }
  double GetFloat(int32_t id, double preset = 0.0) const { return Read<double>(id, preset); }
  Vector GetVector(int32_t id, Vector preset = {}) const { return Read<Vector>(id, preset); }
  String GetString(int32_t id, String preset = {}) const { return Read<String>(id, preset); }
  Filename GetFilename(int32_t id, Filename preset = {}) const { return Read<Filename>(id, preset); }
  void* GetVoid(int32_t id) const { return Read<void*>(id, nullptr); }
  // Custom data of the given type, or null when absent.
  const UnitScaleData* GetUnitScale(int32_t id) const
  {
    auto it = _values.find(id);
    return it == _values.end() ? nullptr : std::get_if<UnitScaleData>(&it->second);
  }

  void SetBool(int32_t id, bool v) { _values[id] = v; }
  void SetInt32(int32_t id, int32_t v) { _values[id] = v; }
  void SetFloat(int32_t id, double v) { _values[id] = v; }
  void SetVector(int32_t id, Vector v) { _values[id] = v; }
  void SetString(int32_t id, String v) { _values[id] = std::move(v); }
  void SetFilename(int32_t id, Filename v) { _values[id] = std::move(v); }
  void SetUnitScale(int32_t id, UnitScaleData v) { _values[id] = v; }
  void SetVoid(int32_t id, void* v) { _values[id] = v; }

  bool Has(int32_t id) const { return _values.count(id) != 0; }
  const Value* Find(int32_t id) const
  {
    auto it = _values.find(id);
    return it == _values.end() ? nullptr : &it->second;
  }
  void Remove(int32_t id) { _values.erase(id); }

private:
  template <typename T> T Read(int32_t id, T preset) const
  {
    auto it = _values.find(id);
    if (it == _values.end())
      return preset;
    if (const T* v = std::get_if<T>(&it->second))
      return *v;
    return preset;
  }

  std::map<int32_t, Value> _values;
};

} // namespace vlm
