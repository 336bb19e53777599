// The host's scene model as plug-ins see it: abstract classes implemented by the host.
#pragma once

#include "vlm/data.h"
#include "vlm/result.h"
#include "vlm/time.h"
#include "vlm/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vlm
{

class Document;
class SceneObject;
class Tag;
class Track;
class Curve;

// Anything with a type id and a settings container.
class Node
{
public:
  virtual ~Node() = default;
  virtual int32_t GetType() const = 0;
  virtual Settings* GetSettings() = 0;
  virtual const Settings* GetSettings() const = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& name) = 0;
  // A real-valued parameter by description id; false when the node has no such parameter.
  virtual bool GetParameterFloat(const ParameterId& id, double& value) const = 0;
};

// The root node of a tag's node master; its container holds the parameters.
class NodeMaster
{
public:
  virtual ~NodeMaster() = default;
  virtual Node* GetRoot() = 0;
};

// A polygon: four corner indices; a triangle repeats c as d.
struct Polygon
{
  int32_t a = 0, b = 0, c = 0, d = 0;
  bool IsTriangle() const { return c == d; }
};

// The four corner UVWs of one polygon.
struct PolygonUVW
{
  Vector a, b, c, d;
};

class Tag : public Node
{
public:
  virtual Tag* GetNextSibling() const = 0;
  virtual SceneObject* GetObject() const = 0;
  // Null unless the tag type carries nodes.
  virtual NodeMaster* GetNodeMaster() = 0;
  // A copy not attached to any object.
  virtual Tag* GetClone() const = 0;
  // The tag's animation track of a parameter, or null.
  virtual Track* FindTrack(const ParameterId& id) const = 0;

  // Variable tags (points, polygons, UVW): element count and the elements.
  virtual int32_t GetElementCount() const = 0;
  virtual const void* GetElements() const = 0;
};

class SceneObject : public Node
{
public:
  virtual SceneObject* GetNextSibling() const = 0;
  virtual SceneObject* GetParent() const = 0;
  virtual SceneObject* GetFirstChild() const = 0;
  virtual Document* GetDocument() const = 0;

  virtual Matrix GetLocalMatrix() const = 0;
  virtual Matrix GetGlobalMatrix() const = 0;
  virtual Vector GetPosition() const = 0;
  virtual Vector GetRotation() const = 0;
  virtual Vector GetScale() const = 0;

  virtual Tag* GetFirstTag() const = 0;
  virtual Tag* GetTag(int32_t type, int32_t nr = 0) const = 0;
  // Inserts the tag after pred, or first when pred is null; the object takes ownership.
  virtual void InsertTag(Tag* tag, Tag* pred = nullptr) = 0;

  virtual Track* FindTrack(const ParameterId& id) const = 0;
  // The per-object mode query.
  virtual int32_t GetMode(int32_t kind) const = 0;
  // Camera projection (0 perspective, 1 parallel, others); -1 for objects that are no camera.
  virtual int32_t GetProjection() const = 0;

  // Per-corner normals (four per polygon) from the object's Phong tag; empty without one.
  virtual std::vector<Vector32> GetPhongNormals() const = 0;
};

class Document : public Node
{
public:
  virtual SceneObject* GetFirstObject() const = 0;
  virtual Time GetTime() const = 0;
  virtual void SetTime(const Time& time) = 0;
  virtual int32_t GetFrameRate() const = 0;
  virtual Time GetMinTime() const = 0;
  virtual Time GetMaxTime() const = 0;
  // Sets every animated parameter from its tracks at the current time.
  virtual bool Evaluate(bool animation, bool expressions, bool caches) = 0;
  // A deep copy with tracks and tags; free it through the host.
  virtual Document* GetClone() const = 0;
  // The active render settings (5008 width, 5009 height).
  virtual Node* GetRenderSettings() = 0;
};

// Custom data of a parameter; its type id tells the kind.
class CustomData
{
public:
  virtual ~CustomData() = default;
  virtual int32_t GetTypeId() const = 0;
};

// A parameter value read by description id. It owns the custom data it holds and releases it with itself.
class ParameterValue
{
public:
  void SetCustomData(std::unique_ptr<CustomData> data) { _custom = std::move(data); }
  // The custom data when it is of that type, else null.
  const CustomData* GetCustomData(int32_t type) const
  {
    return _custom && _custom->GetTypeId() == type ? _custom.get() : nullptr;
  }

private:
  std::unique_ptr<CustomData> _custom;
};

// Key parameters.
namespace KeyParameter
{
// The point array of a point-animation key (custom data type 100004811).
constexpr int32_t PointData = 10003;
} // namespace KeyParameter

// How a curve moves from a key to the next.
enum class CINTERPOLATION : int32_t
{
  // Cubic Hermite in seconds, with the keys' value tangents as slopes per second.
  SPLINE = 1,
  // A straight line to the next key.
  LINEAR = 2,
  // The key's value held until the next key.
  STEP = 3,
};

class Key
{
public:
  virtual ~Key() = default;
  virtual Time GetTime() const = 0;
  virtual double GetValue() const = 0;
  virtual CINTERPOLATION GetInterpolation() const = 0;
  virtual void SetValue(double value) = 0;
  virtual void SetInterpolation(CINTERPOLATION interpolation) = 0;
  // A parameter of the key by description id; false when the key has none.
  virtual bool GetParameter(const ParameterId& id, ParameterValue& value) const = 0;
};

// Keys in time order. Before the first key and after the last the curve holds their values.
//
// A key handle (from GetKey or an add) stays valid until the next key is added to or removed from its curve, or the
// curve goes: hold an index, not a handle, across an add.
class Curve
{
public:
  virtual ~Curve() = default;
  virtual int32_t GetKeyCount() const = 0;
  // Null outside the keys.
  virtual Key* GetKey(int32_t index) const = 0;
  virtual double GetValue(const Time& time) const = 0;
  // The first and the last key's time; 0/1 without keys.
  virtual Time GetStartTime() const = 0;
  virtual Time GetEndTime() const = 0;
  // The key's value tangents (slopes per second, in and out) and time tangents (seconds, in and out); false outside
  // the keys.
  virtual bool GetTangents(int32_t index, double& valueIn, double& valueOut, double& timeIn, double& timeOut) const = 0;
  // A key at time that leaves the curve's shape as it was: it takes the curve's value there and the interpolation of
  // the segment it splits, and on a spline the curve's slope as both tangents. The key already at time when there is
  // one; null when no key can be made.
  virtual Key* AddKeyKeepingShape(const Time& time) = 0;
  // A key at time whose value the caller sets: a spline key with automatic tangents (the slope between its
  // neighbours), recomputed as its neighbours change. The key already at time when there is one; null when no key can
  // be made.
  virtual Key* AddKey(const Time& time) = 0;
};

// The animation of one parameter, by description id.
class Track
{
public:
  virtual ~Track() = default;
  virtual ParameterId GetParameterId() const = 0;
  virtual Curve* GetCurve() const = 0;
};

// Data of one modeling command.
struct CommandArguments
{
  Document* doc = nullptr;
  SceneObject* op = nullptr;
  Settings settings;
  // Objects made by the command; the caller owns them.
  std::vector<SceneObject*> result;
};

namespace ModelingCommand
{
// Splits every quad into two triangles.
constexpr int32_t Triangulate = 221;
// A new hierarchy of the object and its children in their evaluated state.
constexpr int32_t CurrentStateToObject = 245;
// Bool setting of CurrentStateToObject: keep the children's hierarchy.
constexpr int32_t KeepInheritance = 2141;
} // namespace ModelingCommand

} // namespace vlm
