// The host's scene model as plug-ins see it: abstract classes implemented by the host.
#pragma once

#include "vlm/data.h"
#include "vlm/result.h"
#include "vlm/types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vlm
{

class BaseDocument;
class BaseObject;
class BaseTag;
class CTrack;

// A time as a fraction of two Float64.
class BaseTime
{
public:
  BaseTime() = default;
  BaseTime(double numerator, double denominator) : _numerator(numerator), _denominator(denominator) {}
  explicit BaseTime(double seconds) : _numerator(seconds), _denominator(1.0) {}

  double Get() const { return _numerator / _denominator; }
  double GetNumerator() const { return _numerator; }
  double GetDenominator() const { return _denominator; }
  int32_t GetFrame(double fps) const;

private:
  double _numerator = 0.0;
  double _denominator = 1.0;
};

inline int32_t BaseTime::GetFrame(double fps) const
{
  double frame = Get() * fps;
  return static_cast<int32_t>(frame < 0.0 ? frame - 0.5 : frame + 0.5);
}

// Anything with a type id and a settings container.
class BaseList2D
{
public:
  virtual ~BaseList2D() = default;
  virtual int32_t GetType() const = 0;
  virtual BaseContainer* GetDataInstance() = 0;
  virtual const BaseContainer* GetDataInstance() const = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& name) = 0;
  // A real-valued parameter by description id; false when the node has no such parameter.
  virtual bool GetParameterFloat(const DescID& id, double& value) const = 0;
};

// The root node of a tag's node master; its container holds the parameters.
class NodeMaster
{
public:
  virtual ~NodeMaster() = default;
  virtual BaseList2D* GetRoot() = 0;
};

// A polygon: four corner indices; a triangle repeats c as d.
struct CPolygon
{
  int32_t a = 0, b = 0, c = 0, d = 0;
  bool IsTriangle() const { return c == d; }
};

// The four corner UVWs of one polygon.
struct UVWStruct
{
  Vector a, b, c, d;
};

class BaseTag : public BaseList2D
{
public:
  virtual BaseTag* GetNext() const = 0;
  virtual BaseObject* GetObject() const = 0;
  // Null unless the tag type carries nodes.
  virtual NodeMaster* GetNodeMaster() = 0;
  // A copy not attached to any object.
  virtual BaseTag* GetClone() const = 0;

  // Variable tags (points, polygons, UVW): element count and the elements.
  virtual int32_t GetDataCount() const = 0;
  virtual const void* GetLowlevelDataAddressR() const = 0;
};

class BaseObject : public BaseList2D
{
public:
  virtual BaseObject* GetNext() const = 0;
  virtual BaseObject* GetUp() const = 0;
  virtual BaseObject* GetDown() const = 0;
  virtual BaseDocument* GetDocument() const = 0;

  virtual Matrix GetMl() const = 0;
  virtual Matrix GetMg() const = 0;
  virtual Vector GetRelPos() const = 0;
  virtual Vector GetRelRot() const = 0;
  virtual Vector GetRelScale() const = 0;

  virtual BaseTag* GetFirstTag() const = 0;
  virtual BaseTag* GetTag(int32_t type, int32_t nr = 0) const = 0;
  // Inserts the tag after pred, or first when pred is null; the object takes ownership.
  virtual void InsertTag(BaseTag* tag, BaseTag* pred = nullptr) = 0;

  virtual CTrack* FindCTrack(const DescID& id) const = 0;
  // The per-object mode query.
  virtual int32_t GetMode(int32_t kind) const = 0;
  // Camera projection (0 perspective, 1 parallel, others); -1 for objects that are no camera.
  virtual int32_t GetProjection() const = 0;

  // Per-corner normals (four per polygon) from the object's Phong tag; empty without one.
  virtual std::vector<Vector> CreatePhongNormals() const = 0;
};

class BaseDocument : public BaseList2D
{
public:
  virtual BaseObject* GetFirstObject() const = 0;
  virtual BaseTime GetTime() const = 0;
  virtual void SetTime(const BaseTime& time) = 0;
  virtual int32_t GetFps() const = 0;
  virtual BaseTime GetMinTime() const = 0;
  virtual BaseTime GetMaxTime() const = 0;
  // Sets every animated parameter from its tracks at the current time.
  virtual bool ExecutePasses(bool animation, bool expressions, bool caches) = 0;
  // A deep copy with tracks and tags; free it through the host.
  virtual BaseDocument* GetClone() const = 0;
  // The active render settings (5008 width, 5009 height).
  virtual BaseList2D* GetActiveRenderData() = 0;
};

// How a curve moves from a key to the next.
enum class CINTERPOLATION : int32_t
{
  SPLINE = 1,
  LINEAR = 2,
  STEP = 3,
};

// Custom data of a parameter; its type id tells the kind.
class CustomDataType
{
public:
  virtual ~CustomDataType() = default;
  virtual int32_t GetCustomDataTypeID() const = 0;
};

// A parameter value read by description id. It owns the custom data it holds and releases it with itself.
class GeData
{
public:
  void SetCustomData(std::unique_ptr<CustomDataType> data) { _custom = std::move(data); }
  // The custom data when it is of that type, else null.
  const CustomDataType* GetCustomDataType(int32_t type) const
  {
    return _custom && _custom->GetCustomDataTypeID() == type ? _custom.get() : nullptr;
  }

private:
  std::unique_ptr<CustomDataType> _custom;
};

// Key parameters.
enum : int32_t
{
  // The point array of a point-animation key (custom data type 100004811).
  CK_PLA_DATA = 10003,
};

class CKey
{
public:
  virtual ~CKey() = default;
  virtual BaseTime GetTime() const = 0;
  virtual double GetValue() const = 0;
  virtual CINTERPOLATION GetInterpolation() const = 0;
  // A parameter of the key by description id; false when the key has none.
  virtual bool GetParameter(const DescID& id, GeData& value) const = 0;
};

class CCurve
{
public:
  virtual ~CCurve() = default;
  virtual int32_t GetKeyCount() const = 0;
  virtual CKey* GetKey(int32_t index) const = 0;
  virtual double GetValue(const BaseTime& time) const = 0;
};

class CTrack
{
public:
  virtual ~CTrack() = default;
  virtual DescID GetDescriptionID() const = 0;
  virtual CCurve* GetCurve() const = 0;
};

// Data of one modeling command.
struct ModelingCommandData
{
  BaseDocument* doc = nullptr;
  BaseObject* op = nullptr;
  BaseContainer bc;
  // Objects made by the command; the caller owns them.
  std::vector<BaseObject*> result;
};

enum : int32_t
{
  MCOMMAND_TRIANGULATE = 221,
  MCOMMAND_CURRENTSTATETOOBJECT = 245,
  MDATA_CURRENTSTATETOOBJECT_INHERITANCE = 2141,
};

} // namespace vlm
