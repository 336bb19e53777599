// The stand-in host's scene model: documents, objects, tags and animation tracks behind the sdk's abstract classes.
#pragma once

#include "scene_animation.h"
#include "vlm/libraries.h"
#include "vlm/scene.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace host
{

class HostDocument;
class HostMaterial;
class HostObject;
class HostTag;

// Node types of the host's own that plug-ins never ask for.
namespace HostNodeType
{
constexpr int32_t Document = 110059;
constexpr int32_t RenderSettings = 110304;
} // namespace HostNodeType

// The parts every node shares: type id, name and settings container.
template <typename Base> class NodeParts : public Base
{
public:
  explicit NodeParts(int32_t type) : _type(type) {}

  int32_t GetType() const override { return _type; }
  vlm::Settings* GetSettings() override
  {
    UpdateAnimation();
    return &_data;
  }
  const vlm::Settings* GetSettings() const override
  {
    UpdateAnimation();
    return &_data;
  }
  vlm::String GetName() const override { return _name; }
  void SetName(const vlm::String& name) override { _name = name; }
  // A one-level id reads a real (or integer) setting of the container.
  bool GetParameterFloat(const vlm::ParameterId& id, double& value) const override
  {
    UpdateAnimation();
    if (id.levels.size() != 1)
      return false;
    const vlm::Settings::Value* stored = _data.Find(id.levels[0].id);
    if (!stored)
      return false;
    if (const double* real = std::get_if<double>(stored))
      value = *real;
    else if (const int32_t* integer = std::get_if<int32_t>(stored))
      value = *integer;
    else
      return false;
    return true;
  }

protected:
  // Brings animated parameters to the document's time before they are read or written; nodes that are not animated
  // have nothing to bring.
  virtual void UpdateAnimation() const {}
  // The container without bringing anything up to date, for the evaluation itself.
  vlm::Settings& StoredSettings() { return _data; }

private:
  int32_t _type;
  vlm::Settings _data;
  vlm::String _name;
};

// A plain node with a container: render settings, node-master roots, saver settings.
class HostNode final : public NodeParts<vlm::Node>
{
public:
  using NodeParts::NodeParts;
};

class HostNodeMaster final : public vlm::NodeMaster
{
public:
  vlm::Node* GetRoot() override { return &_root; }

private:
  HostNode _root{vlm::TagType::Auxiliary};
};

// The animation tracks of an object or a tag, one per description id. A copy copies the tracks.
class TrackList
{
public:
  TrackList() = default;
  TrackList(const TrackList& other);
  TrackList& operator=(const TrackList& other);
  TrackList(TrackList&&) = default;
  TrackList& operator=(TrackList&&) = default;

  HostTrack* Find(const vlm::ParameterId& id) const;
  // The track of that description id, made empty when there is none.
  HostTrack* Add(const vlm::ParameterId& id);
  const std::vector<std::unique_ptr<HostTrack>>& All() const { return _tracks; }

private:
  // Description ids are equal when their level ids are (the data types don't count).
  struct IdHash
  {
    size_t operator()(const vlm::ParameterId& id) const;
  };

  std::vector<std::unique_ptr<HostTrack>> _tracks;
  // The tracks by description id, so that a tag with a track per morph finds each in constant time.
  std::unordered_map<vlm::ParameterId, HostTrack*, IdHash> _byId;
};

// Hierarchy links of a tag; a copy starts unlinked.
struct TagLinks
{
  HostObject* object = nullptr;
  HostTag* prev = nullptr;
  HostTag* next = nullptr;

  TagLinks() = default;
  TagLinks(const TagLinks&) {}
  TagLinks& operator=(const TagLinks&) { return *this; }
};

// A tag of any type; the typed tags below add their data.
class HostTag : public NodeParts<vlm::Tag>
{
public:
  using NodeParts::NodeParts;

  vlm::Tag* GetNextSibling() const override;
  vlm::SceneObject* GetObject() const override;
  vlm::NodeMaster* GetNodeMaster() override { return nullptr; }
  vlm::Tag* GetClone() const override { return Clone().release(); }
  int32_t GetElementCount() const override { return 0; }
  const void* GetElements() const override { return nullptr; }
  vlm::Track* FindTrack(const vlm::ParameterId& id) const override { return _tracks.Find(id); }
  // The track of that description id, made empty when there is none.
  HostTrack* AddTrack(const vlm::ParameterId& id) { return _tracks.Add(id); }
  const TrackList& Tracks() const { return _tracks; }
  // A one-level id sets a real setting; false for ids the tag does not have.
  bool SetParameterFloat(const vlm::ParameterId& id, double value);

  // A copy with the same data, not attached to any object.
  virtual std::unique_ptr<HostTag> Clone() const { return std::make_unique<HostTag>(*this); }
  // Takes the tag off its object; the caller owns it then.
  std::unique_ptr<HostTag> Remove();

protected:
  // The tag's data follows its object's evaluation.
  void UpdateAnimation() const override;
  // Sets a parameter without bringing anything up to date.
  virtual bool StoreParameterFloat(const vlm::ParameterId& id, double value);

private:
  friend class HostObject;
  // Sets every parameter of the tag that has keys from its curve at time.
  void ApplyTracks(const vlm::Time& time);

  TagLinks _links;
  TrackList _tracks;
};

// A count that grows with every change of the scene data that morph preparation reads, in any document: elements of
// variable tags, tags on objects, the object tree and morphs. While it stays the same, none of these changed.
uint64_t SceneEditCount();
void NoteSceneEdit();

// A variable tag: one element per point or polygon. Copies share their elements until one of them changes them, so
// copying a document or an object's current state does not copy its geometry.
template <typename T, int32_t TYPE> class ArrayTag final : public HostTag
{
public:
  ArrayTag() : ArrayTag(std::vector<T>()) {}
  explicit ArrayTag(std::vector<T> data) : HostTag(TYPE), _data(std::make_shared<std::vector<T>>(std::move(data)))
  {
    NoteSceneEdit();
  }

  int32_t GetElementCount() const override { return static_cast<int32_t>(Data().size()); }
  const void* GetElements() const override { return Data().empty() ? nullptr : Data().data(); }
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<ArrayTag>(*this); }

  const std::vector<T>& Data() const
  {
    UpdateAnimation();
    return *_data;
  }
  // The elements to change: copied first when another tag shares them.
  std::vector<T>& Data()
  {
    UpdateAnimation();
    NoteSceneEdit();
    if (_data.use_count() > 1)
      _data = std::make_shared<std::vector<T>>(*_data);
    return *_data;
  }
  void SetData(std::vector<T> data)
  {
    UpdateAnimation();
    NoteSceneEdit();
    _data = std::make_shared<std::vector<T>>(std::move(data));
  }

private:
  std::shared_ptr<std::vector<T>> _data;
};

using PointTag = ArrayTag<vlm::Vector, vlm::TagType::Points>;
using PolygonTag = ArrayTag<vlm::Polygon, vlm::TagType::Polygons>;
using UVWTag = ArrayTag<vlm::PolygonUVW, vlm::TagType::UVW>;

// Phong shading: per-corner normals smoothed between faces within the angle limit.
class PhongTag final : public HostTag
{
public:
  // Without an angle limit every face around a point is smoothed.
  PhongTag();
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<PhongTag>(*this); }
  void SetAngleLimit(double radians);
  // The largest angle between two faces that are still smoothed together.
  double SmoothingAngle() const;
};

// Joints and per-point weights. A joint is named by its object's identity, which copies of objects and documents
// keep, so a copied tag resolves to the joints of whichever document it is resolved in.
class WeightTag final : public HostTag
{
public:
  WeightTag() : HostTag(vlm::TagType::Weights) {}
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<WeightTag>(*this); }

  // Adds a joint with one weight per point.
  void AddJoint(const HostObject& joint, std::vector<double> weights);
  int32_t GetJointCount() const { return static_cast<int32_t>(_joints.size()); }
  // The joint object in doc, or null when doc has no such object.
  HostObject* GetJoint(int32_t index, const HostDocument* doc) const;
  // 0 outside the stored joints and points.
  double GetWeight(int32_t joint, int32_t point) const;

private:
  std::vector<uint64_t> _joints;
  std::vector<std::vector<double>> _weights;
};

// The auxiliary tag: its node master's root holds the parameters.
class AuxiliaryTag final : public HostTag
{
public:
  AuxiliaryTag() : HostTag(vlm::TagType::Auxiliary) {}
  vlm::NodeMaster* GetNodeMaster() override { return &_master; }
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<AuxiliaryTag>(*this); }

private:
  HostNodeMaster _master;
};

// A new tag of the type, with the data members that type has.
std::unique_ptr<HostTag> MakeTag(int32_t type);

class HostObject final : public NodeParts<vlm::SceneObject>
{
public:
  explicit HostObject(int32_t type);
  ~HostObject() override;
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  vlm::SceneObject* GetNextSibling() const override { return _next; }
  vlm::SceneObject* GetParent() const override { return _up; }
  vlm::SceneObject* GetFirstChild() const override { return _down; }
  vlm::Document* GetDocument() const override;
  HostObject* NextObject() const { return _next; }
  HostObject* Parent() const { return _up; }
  HostObject* FirstChild() const { return _down; }
  HostDocument* GetHostDocument() const;

  // Appends the child as the last child.
  HostObject* InsertChild(std::unique_ptr<HostObject> child);
  // Takes the object out of its hierarchy (or document); the caller owns it then.
  std::unique_ptr<HostObject> Remove();

  vlm::Matrix GetLocalMatrix() const override;
  vlm::Matrix GetGlobalMatrix() const override;
  vlm::Vector GetPosition() const override
  {
    UpdateAnimation();
    return _position;
  }
  vlm::Vector GetRotation() const override
  {
    UpdateAnimation();
    return _rotation;
  }
  vlm::Vector GetScale() const override
  {
    UpdateAnimation();
    return _scale;
  }
  void SetRelPos(vlm::Vector position)
  {
    UpdateAnimation();
    _position = position;
  }
  // H, P and B in radians.
  void SetRelRot(vlm::Vector rotation)
  {
    UpdateAnimation();
    _rotation = rotation;
  }
  void SetRelScale(vlm::Vector scale)
  {
    UpdateAnimation();
    _scale = scale;
  }
  // Transform components ({903|904|905}, {1000|1001|1002}) and one-level container settings.
  bool GetParameterFloat(const vlm::ParameterId& id, double& value) const override;
  bool SetParameterFloat(const vlm::ParameterId& id, double value);

  vlm::Tag* GetFirstTag() const override { return _firstTag; }
  vlm::Tag* GetTag(int32_t type, int32_t nr = 0) const override;
  void InsertTag(vlm::Tag* tag, vlm::Tag* pred = nullptr) override;
  // Appends the tag after the last one.
  template <typename T> T* AddTag(std::unique_ptr<T> tag)
  {
    T* added = tag.get();
    LinkTag(tag.release(), LastTag());
    return added;
  }
  template <typename T> T* FindTag(int32_t type) const { return dynamic_cast<T*>(GetTag(type)); }

  vlm::Track* FindTrack(const vlm::ParameterId& id) const override { return _tracks.Find(id); }
  // The track of that description id, made empty when there is none.
  HostTrack* AddTrack(const vlm::ParameterId& id) { return _tracks.Add(id); }
  const std::vector<std::unique_ptr<HostTrack>>& Tracks() const { return _tracks.All(); }

  int32_t GetMode(int32_t kind) const override;
  void SetMode(int32_t kind, int32_t mode);
  int32_t GetProjection() const override;
  std::vector<vlm::Vector32> GetPhongNormals() const override;

  // Geometry: a point tag and a polygon tag, made when missing.
  void SetPoints(std::vector<vlm::Vector> points);
  void SetPolygons(std::vector<vlm::Polygon> polygons);

  // The identity that copies of this object share.
  uint64_t GetUid() const { return _uid; }
  // A deep copy of the object and its children with tags and tracks, in no hierarchy, in the state of its document's
  // time.
  std::unique_ptr<HostObject> CloneTree() const;

  // Evaluation is lazy: setting the document's time (or evaluating it) only marks it, and an object brings its own
  // animated parameters, points and tag parameters to that time when one of them is first read or written. So an
  // evaluation costs in proportion to what is read, and only the object's own tracks are evaluated.
  void UpdateAnimation() const override;

private:
  friend class HostDocument;
  friend class HostTag;
  static HostObject* AppendSibling(HostObject*& first, HostObject*& last, std::unique_ptr<HostObject> op);
  HostTag* LastTag() const;
  void LinkTag(HostTag* tag, HostTag* pred);
  void UnlinkTag(HostTag* tag);
  void Unlink();
  // The stored vector of a transform parameter (903, 904, 905), or null.
  const vlm::Vector* TransformVector(int32_t id) const;
  // Sets a parameter without bringing anything up to date.
  bool StoreParameterFloat(const vlm::ParameterId& id, double value);
  // Sets every animated parameter of the object and its tags from their tracks at time.
  void ApplyTracks(const vlm::Time& time);
  // Marks the object and its children as evaluated at the document's present mark.
  void MarkEvaluated(uint64_t evaluation);

  uint64_t _uid;
  // The document evaluation whose values the object holds (HostDocument::_evaluation).
  mutable uint64_t _evaluation = 0;
  vlm::Vector _position{};
  vlm::Vector _rotation{};
  vlm::Vector _scale{1.0, 1.0, 1.0};
  std::vector<std::pair<int32_t, int32_t>> _modes;
  TrackList _tracks;
  HostTag* _firstTag = nullptr;
  HostObject* _up = nullptr;
  HostObject* _down = nullptr;
  HostObject* _lastChild = nullptr;
  HostObject* _prev = nullptr;
  HostObject* _next = nullptr;
  HostDocument* _doc = nullptr; // set on top-level objects only
};

class HostDocument final : public NodeParts<vlm::Document>
{
public:
  // 30 fps, frames 0 to 90 at frame 0, unit 1 cm, render size 1280 x 720.
  HostDocument();
  ~HostDocument() override;
  HostDocument(const HostDocument&) = delete;
  HostDocument& operator=(const HostDocument&) = delete;

  vlm::SceneObject* GetFirstObject() const override { return _first; }
  HostObject* FirstObject() const { return _first; }
  // Appends the object as the last child of parent, or as the last top-level object.
  HostObject* InsertObject(std::unique_ptr<HostObject> op, HostObject* parent = nullptr);
  // Every object, parents before their children, in document order.
  void ForEachObject(const std::function<void(HostObject&)>& visit) const;
  HostObject* FindObject(uint64_t uid) const;

  vlm::Time GetTime() const override { return _time; }
  void SetTime(const vlm::Time& time) override;
  int32_t GetFrameRate() const override;
  void SetFps(int32_t fps);
  vlm::Time GetMinTime() const override { return _minTime; }
  vlm::Time GetMaxTime() const override { return _maxTime; }
  void SetMinTime(const vlm::Time& time);
  void SetMaxTime(const vlm::Time& time);

  // Marks the document: its objects bring their animated parameters to the current time when they are next read.
  bool Evaluate(bool animation, bool expressions, bool caches) override;
  vlm::Document* GetClone() const override { return Clone().release(); }
  std::unique_ptr<HostDocument> Clone() const;
  vlm::Node* GetRenderSettings() override { return &_renderData; }
  HostNode& RenderData() { return _renderData; }

  // Appends the material to the document's materials.
  HostMaterial* InsertMaterial(std::unique_ptr<HostMaterial> material);
  const std::vector<std::shared_ptr<HostMaterial>>& Materials() const { return _materials; }

private:
  friend class HostObject;
  // Copies the materials into copy and links copy's texture tags to them.
  void CopyMaterials(HostDocument& copy) const;

  vlm::Time _time;
  vlm::Time _minTime;
  vlm::Time _maxTime;
  HostNode _renderData{HostNodeType::RenderSettings};
  HostObject* _first = nullptr;
  HostObject* _last = nullptr;
  std::vector<std::shared_ptr<HostMaterial>> _materials;
  // Counts the marks of SetTime and Evaluate; objects compare it with their own.
  uint64_t _evaluation = 1;
};

// The rotation of HPB angles (radians, rotation order HPB): the identity for (0, 0, 0).
vlm::Matrix HPBToMatrix(const vlm::Vector& hpb);
// a·b, b applied first.
vlm::Matrix MultiplyMatrix(const vlm::Matrix& a, const vlm::Matrix& b);
// Four normals per polygon (d = c for triangles): unit face normals averaged over the faces around each corner's point
// whose normals lie within the smoothing angle of the corner's face.
std::vector<vlm::Vector32> PhongNormals(const std::vector<vlm::Vector>& points,
                                        const std::vector<vlm::Polygon>& polygons, double smoothingAngle);
// Polygons and their corners' UVWs after a triangulation.
struct Triangles
{
  std::vector<vlm::Polygon> polygons;
  std::vector<vlm::PolygonUVW> uvws;
};
// Splits every quad (a, b, c, d) into (a, b, c) and (a, c, d); uvws, when given, follow their polygons (a polygon
// without an entry gets zeros).
Triangles TriangulatePolygons(const std::vector<vlm::Polygon>& polygons, const std::vector<vlm::PolygonUVW>* uvws);

// The services the application's scene interface delegates to.
void FreeDocument(vlm::Document* doc);
void FreeObject(vlm::SceneObject* op);
vlm::Tag* AllocTag(int32_t type);
void FreeTag(vlm::Tag* tag);
// A track for op's parameter, not inserted into op; null without an object.
vlm::Track* AllocTrack(vlm::Node* op, const vlm::ParameterId& id);
bool RunModelingCommand(int32_t command, vlm::CommandArguments& data);
// Ratio of the two unit lengths in metres, rounded once (infinity when it exceeds a double); 1.0 when either is no
// length: an unknown unit, or a scale that is not positive and finite.
double UnitScaleFactor(const vlm::UnitScaleData& from, const vlm::UnitScaleData& to);
void* FindLibrary(int32_t id);

} // namespace host
