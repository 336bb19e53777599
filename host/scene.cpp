/*
 * Implements the host scene: a document owns a tree of objects linked by raw sibling, child and
 * parent pointers, and each object owns a doubly linked list of tags. Objects and tags keep track
 * lists keyed by description id. Animation is lazy: SetTime and Evaluate raise the document's
 * evaluation mark, and an object applies its own tracks, its point animation and its tags' tracks
 * the first time it is read or written after a new mark. A process-wide atomic count rises on
 * every change to tree links, tag links and time marks, so readers can tell whether anything
 * changed. Copies of objects and documents keep their uids, so uid lookups resolve in the copy.
 */
#include "scene.h"

#include "material.h"
#include "scene_morph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace host
{

namespace
{

// Uids start at 1 and are unique across threads; CloneTree overwrites the fresh uid it gets here
// with the original's.
uint64_t NextUid()
{
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

// The returned pointer has the constness of vector's members, so the const reader and the writer
// share this helper; an unknown component id gives a typed null.
template <typename V> auto* VectorComponent(V& vector, int32_t id)
{
  switch (id)
  {
  case vlm::VectorComponent::X: return &vector.x;
  case vlm::VectorComponent::Y: return &vector.y;
  case vlm::VectorComponent::Z: return &vector.z;
  default: return static_cast<decltype(&vector.x)>(nullptr);
  }
}

vlm::Vector Scaled(const vlm::Vector& v, double f)
{
  return {v.x * f, v.y * f, v.z * f};
}

// Parameters of a new camera: perspective, a 36 mm film back behind a 36 mm lens, for a 16:9 picture.
void SetCameraDefaults(vlm::Settings& data)
{
  // tan(fov/2) = 18/36 = 0.5, so fov ≈ 0.927 rad (53.1°); the vertical fov scales that tangent by
  // 720/1280 = 0.5625, giving ≈ 0.548 rad (31.4°).
  const double fov = 2.0 * std::atan(0.5);
  data.SetInt32(vlm::CameraParameter::Projection, 0);
  data.SetFloat(vlm::CameraParameter::Fov, fov);
  data.SetFloat(vlm::CameraParameter::VerticalFov, 2.0 * std::atan(std::tan(fov * 0.5) * 720.0 / 1280.0));
  data.SetFloat(vlm::CameraParameter::Zoom, 1.0);
  data.SetBool(vlm::CameraParameter::NearEnabled, false);
  data.SetFloat(vlm::CameraParameter::Near, 0.0);
  data.SetBool(vlm::CameraParameter::FarEnabled, false);
  data.SetFloat(vlm::CameraParameter::Far, 100000.0);
}

// Depth-first: each object's subtree is searched before its next sibling, so if two objects share
// a uid, the one earlier in document order wins.
HostObject* FindInTree(HostObject* op, uint64_t uid)
{
  for (; op; op = op->NextObject())
  {
    if (op->GetUid() == uid)
      return op;
    if (HostObject* found = FindInTree(op->FirstChild(), uid))
      return found;
  }
  return nullptr;
}

// Visits parents before their children; the recursion is as deep as the tree.
void VisitTree(HostObject* op, const std::function<void(HostObject&)>& visit)
{
  for (; op; op = op->NextObject())
  {
    visit(*op);
    VisitTree(op->FirstChild(), visit);
  }
}

} // namespace

// --- tracks

TrackList::TrackList(const TrackList& other)
{
  *this = other;
}

// The deep copy is built in a temporary and then moved in, so _byId points at the new HostTrack
// objects and never at other's. Moving the unique_ptrs leaves those pointees in place. The copy
// constructor relies on this assignment.
TrackList& TrackList::operator=(const TrackList& other)
{
  if (this == &other)
    return *this;
  TrackList copy;
  copy._tracks.reserve(other._tracks.size());
  for (const auto& track : other._tracks)
  {
    HostTrack* added = copy._tracks.emplace_back(std::make_unique<HostTrack>(*track)).get();
    copy._byId.emplace(added->GetParameterId(), added);
  }
  return *this = std::move(copy);
}

// Mixes the level count and each level id by multiply-xor with 1000003: for one level with id 5,
// the hash is 1 * 1000003 ^ h(5). Level data types are not hashed.
size_t TrackList::IdHash::operator()(const vlm::ParameterId& id) const
{
  size_t hash = id.levels.size();
  for (const vlm::ParameterLevel& level : id.levels)
    hash = hash * 1000003u ^ std::hash<int32_t>()(level.id);
  return hash;
}

HostTrack* TrackList::Find(const vlm::ParameterId& id) const
{
  const auto found = _byId.find(id);
  return found == _byId.end() ? nullptr : found->second;
}

// _tracks keeps insertion order for All(), and _byId gives the lookup; both are updated together,
// so there is one track per id.
HostTrack* TrackList::Add(const vlm::ParameterId& id)
{
  if (HostTrack* existing = Find(id))
    return existing;
  HostTrack* added = _tracks.emplace_back(std::make_unique<HostTrack>(id)).get();
  _byId.emplace(id, added);
  return added;
}

namespace
{
// Shared by every document; relaxed ordering, because readers only compare its values and it
// orders no other data.
std::atomic<uint64_t> sceneEdits{0};
} // namespace

uint64_t SceneEditCount()
{
  return sceneEdits.load(std::memory_order_relaxed);
}

void NoteSceneEdit()
{
  sceneEdits.fetch_add(1, std::memory_order_relaxed);
}

// --- tags

vlm::Tag* HostTag::GetNextSibling() const
{
  return _links.next;
}

vlm::SceneObject* HostTag::GetObject() const
{
  return _links.object;
}

// Delegates to the owning object, whose ApplyTracks also applies this tag's tracks; an unattached
// tag keeps its stored values.
void HostTag::UpdateAnimation() const
{
  if (_links.object)
    _links.object->UpdateAnimation();
}

bool HostTag::SetParameterFloat(const vlm::ParameterId& id, double value)
{
  // Evaluates first; otherwise a pending evaluation would run on the next read and overwrite this
  // write with the track's value.
  UpdateAnimation();
  return StoreParameterFloat(id, value);
}

// Uses StoredSettings, which skips UpdateAnimation, so ApplyTracks can call it during an
// evaluation without recursing. Only one-level ids are accepted.
bool HostTag::StoreParameterFloat(const vlm::ParameterId& id, double value)
{
  if (id.levels.size() != 1)
    return false;
  StoredSettings().SetFloat(id.levels[0].id, value);
  return true;
}

// Tracks with no keys are skipped, so they leave the stored value as it is.
void HostTag::ApplyTracks(const vlm::Time& time)
{
  for (const auto& track : _tracks.All())
    if (track->EditCurve().GetKeyCount() > 0)
      StoreParameterFloat(track->GetParameterId(), track->EditCurve().GetValue(time));
}

// With no object, nothing is unlinked and the caller simply takes ownership.
std::unique_ptr<HostTag> HostTag::Remove()
{
  if (_links.object)
    _links.object->UnlinkTag(this);
  return std::unique_ptr<HostTag>(this);
}

PhongTag::PhongTag() : HostTag(vlm::TagType::Phong)
{
  GetSettings()->SetBool(vlm::PhongParameter::UseAngleLimit, false);
  // 80° is about 1.396 rad, but it stays inactive until SetAngleLimit switches the limit on.
  GetSettings()->SetFloat(vlm::PhongParameter::AngleLimit, 80.0 * std::numbers::pi / 180.0);
}

void PhongTag::SetAngleLimit(double radians)
{
  GetSettings()->SetBool(vlm::PhongParameter::UseAngleLimit, true);
  GetSettings()->SetFloat(vlm::PhongParameter::AngleLimit, radians);
}

// With the limit off, it returns pi, the largest possible angle between two face normals, so every
// pair of faces around a point is smoothed.
double PhongTag::SmoothingAngle() const
{
  const vlm::Settings& data = *GetSettings();
  return data.GetBool(vlm::PhongParameter::UseAngleLimit) ? data.GetFloat(vlm::PhongParameter::AngleLimit)
                                                          : std::numbers::pi;
}

// Stores the joint's uid rather than a pointer; _joints and _weights stay index-parallel.
void WeightTag::AddJoint(const HostObject& joint, std::vector<double> weights)
{
  _joints.push_back(joint.GetUid());
  _weights.push_back(std::move(weights));
}

// Each call searches doc's whole tree through FindObject.
HostObject* WeightTag::GetJoint(int32_t index, const HostDocument* doc) const
{
  if (!doc || index < 0 || index >= GetJointCount())
    return nullptr;
  return doc->FindObject(_joints[static_cast<size_t>(index)]);
}

// A weight list may be shorter than the point count: with weights {0.5, 1.0}, point 3 reads 0.
double WeightTag::GetWeight(int32_t joint, int32_t point) const
{
  if (joint < 0 || joint >= GetJointCount() || point < 0)
    return 0.0;
  const std::vector<double>& weights = _weights[static_cast<size_t>(joint)];
  return static_cast<size_t>(point) < weights.size() ? weights[static_cast<size_t>(point)] : 0.0;
}

// Any other type gets a plain HostTag with just a container, keeping the given type id.
std::unique_ptr<HostTag> MakeTag(int32_t type)
{
  switch (type)
  {
  case vlm::TagType::Points: return std::make_unique<PointTag>();
  case vlm::TagType::Polygons: return std::make_unique<PolygonTag>();
  case vlm::TagType::UVW: return std::make_unique<UVWTag>();
  case vlm::TagType::Phong: return std::make_unique<PhongTag>();
  case vlm::TagType::Weights: return std::make_unique<WeightTag>();
  case vlm::TagType::PoseMorph: return std::make_unique<PoseMorphTag>();
  case vlm::TagType::Auxiliary: return std::make_unique<AuxiliaryTag>();
  case vlm::TagType::Texture: return std::make_unique<TextureTag>();
  default: return std::make_unique<HostTag>(type);
  }
}

// --- objects

HostObject::HostObject(int32_t type) : NodeParts(type), _uid(NextUid())
{
  // Only cameras get defaults; other types start with an empty container.
  if (type == vlm::ObjectType::Camera)
    SetCameraDefaults(*GetSettings());
}

// Frees tags and children through their raw links without unlinking; each child frees its own
// subtree in turn.
HostObject::~HostObject()
{
  while (_firstTag)
  {
    HostTag* tag = _firstTag;
    _firstTag = tag->_links.next;
    delete tag;
  }
  while (_down)
  {
    HostObject* child = _down;
    _down = child->_next;
    delete child;
  }
}

vlm::Document* HostObject::GetDocument() const
{
  return GetHostDocument();
}

// Only top-level objects store _doc, so this walks up to the root; a detached tree yields null.
HostDocument* HostObject::GetHostDocument() const
{
  const HostObject* root = this;
  while (root->_up)
    root = root->_up;
  return root->_doc;
}

// Links added after last in a sibling list whose ends are first and last.
HostObject* HostObject::AppendSibling(HostObject*& first, HostObject*& last, std::unique_ptr<HostObject> op)
{
  NoteSceneEdit();
  HostObject* added = op.release();
  // When the list is empty (last is null), the object becomes both first and last.
  added->_prev = last;
  if (last)
    last->_next = added;
  else
    first = added;
  last = added;
  return added;
}

HostObject* HostObject::InsertChild(std::unique_ptr<HostObject> child)
{
  // _up is set before appending, so the child finds its document through this parent.
  child->_up = this;
  return AppendSibling(_down, _lastChild, std::move(child));
}

// The front is patched through the previous sibling, else the parent's first child, else the
// document's first object; the back likewise through the next sibling, parent or document.
void HostObject::Unlink()
{
  NoteSceneEdit();
  if (_prev)
    _prev->_next = _next;
  else if (_up)
    _up->_down = _next;
  else if (_doc)
    _doc->_first = _next;
  if (_next)
    _next->_prev = _prev;
  else if (_up)
    _up->_lastChild = _prev;
  else if (_doc)
    _doc->_last = _prev;
  _up = _prev = _next = nullptr;
  _doc = nullptr;
}

std::unique_ptr<HostObject> HostObject::Remove()
{
  Unlink();
  return std::unique_ptr<HostObject>(this);
}

void HostObject::UpdateAnimation() const
{
  // Detached objects, and objects already at the document's mark, return after one comparison.
  const HostDocument* doc = GetHostDocument();
  if (!doc || _evaluation == doc->_evaluation)
    return;
  // Marked first: the reads and writes of the evaluation itself find the object up to date.
  _evaluation = doc->_evaluation;
  // The const getters need the tracks applied, hence the const_cast.
  const_cast<HostObject*>(this)->ApplyTracks(doc->GetTime());
}

// The point animation track is left to ApplyPointAnimation. Only this object's tags follow;
// children evaluate themselves when they are read.
void HostObject::ApplyTracks(const vlm::Time& time)
{
  for (const auto& track : _tracks.All())
    if (track->EditCurve().GetKeyCount() > 0 && !(track->GetParameterId() == PointAnimationTrackId()))
      StoreParameterFloat(track->GetParameterId(), track->EditCurve().GetValue(time));
  ApplyPointAnimation(*this, time);
  for (HostTag* tag = _firstTag; tag; tag = tag->_links.next)
    tag->ApplyTracks(time);
}

// Marking the whole subtree keeps an inserted object's given values, instead of applying its
// tracks at the current time on the first read.
void HostObject::MarkEvaluated(uint64_t evaluation)
{
  _evaluation = evaluation;
  for (HostObject* child = _down; child; child = child->_next)
    child->MarkEvaluated(evaluation);
}

// Each rotation axis is scaled by its own component: scale (2, 1, 1) doubles only the x axis. The
// offset is the position.
vlm::Matrix HostObject::GetLocalMatrix() const
{
  UpdateAnimation();
  vlm::Matrix m = HPBToMatrix(_rotation);
  m.offset = _position;
  m.xAxis = Scaled(m.xAxis, _scale.x);
  m.yAxis = Scaled(m.yAxis, _scale.y);
  m.zAxis = Scaled(m.zAxis, _scale.z);
  return m;
}

// The parent's global matrix times this local matrix, recursing to the root; each level brings its
// own animation up to date.
vlm::Matrix HostObject::GetGlobalMatrix() const
{
  return _up ? MultiplyMatrix(_up->GetGlobalMatrix(), GetLocalMatrix()) : GetLocalMatrix();
}

const vlm::Vector* HostObject::TransformVector(int32_t id) const
{
  switch (id)
  {
  case vlm::ObjectParameter::Position: return &_position;
  case vlm::ObjectParameter::Rotation: return &_rotation;
  case vlm::ObjectParameter::Scale: return &_scale;
  default: return nullptr;
  }
}

// Two-level ids address transform components: {Position, Y} reads _position.y. Other lengths fall
// through to the one-level container lookup.
bool HostObject::GetParameterFloat(const vlm::ParameterId& id, double& value) const
{
  UpdateAnimation();
  if (id.levels.size() == 2)
  {
    const vlm::Vector* vector = TransformVector(id.levels[0].id);
    const double* component = vector ? VectorComponent(*vector, id.levels[1].id) : nullptr;
    if (!component)
      return false;
    value = *component;
    return true;
  }
  return NodeParts::GetParameterFloat(id, value);
}

bool HostObject::SetParameterFloat(const vlm::ParameterId& id, double value)
{
  UpdateAnimation();
  return StoreParameterFloat(id, value);
}

bool HostObject::StoreParameterFloat(const vlm::ParameterId& id, double value)
{
  if (id.levels.size() == 1)
  {
    StoredSettings().SetFloat(id.levels[0].id, value);
    return true;
  }
  // TransformVector returns const only to serve the reader; this object is non-const here.
  auto* vector = id.levels.size() == 2 ? const_cast<vlm::Vector*>(TransformVector(id.levels[0].id)) : nullptr;
  double* component = vector ? VectorComponent(*vector, id.levels[1].id) : nullptr;
  if (!component)
    return false;
  *component = value;
  return true;
}

// nr counts only matching tags, because && skips the decrement otherwise: nr 1 returns the second
// tag of that type.
vlm::Tag* HostObject::GetTag(int32_t type, int32_t nr) const
{
  for (HostTag* tag = _firstTag; tag; tag = tag->_links.next)
    if (tag->GetType() == type && nr-- == 0)
      return tag;
  return nullptr;
}

// A tag that is not a HostTag is ignored. A tag already on an object is unlinked first. pred is
// honoured only if it sits on this object; otherwise the tag goes to the front.
void HostObject::InsertTag(vlm::Tag* tag, vlm::Tag* pred)
{
  auto* inserted = dynamic_cast<HostTag*>(tag);
  if (!inserted)
    return;
  if (inserted->_links.object)
    inserted->_links.object->UnlinkTag(inserted);
  auto* after = dynamic_cast<HostTag*>(pred);
  LinkTag(inserted, after && after->_links.object == this ? after : nullptr);
}

HostTag* HostObject::LastTag() const
{
  HostTag* last = _firstTag;
  while (last && last->_links.next)
    last = last->_links.next;
  return last;
}

// A null pred inserts at the front. The tag must be unlinked from any previous object before this
// call.
void HostObject::LinkTag(HostTag* tag, HostTag* pred)
{
  NoteSceneEdit();
  TagLinks& links = tag->_links;
  links.object = this;
  links.prev = pred;
  links.next = pred ? pred->_links.next : _firstTag;
  if (links.next)
    links.next->_links.prev = tag;
  if (pred)
    pred->_links.next = tag;
  else
    _firstTag = tag;
}

// There is no last-tag pointer, so only _firstTag needs fixing. The links are cleared so that a
// later LinkTag starts clean.
void HostObject::UnlinkTag(HostTag* tag)
{
  NoteSceneEdit();
  TagLinks& links = tag->_links;
  if (links.prev)
    links.prev->_links.next = links.next;
  else
    _firstTag = links.next;
  if (links.next)
    links.next->_links.prev = links.prev;
  links.object = nullptr;
  links.prev = links.next = nullptr;
}

// Searches the few stored kinds in order; a kind never set reads 0.
int32_t HostObject::GetMode(int32_t kind) const
{
  for (const auto& [stored, mode] : _modes)
    if (stored == kind)
      return mode;
  return 0;
}

// Overwrites the entry for an existing kind or appends one, so each kind appears once.
void HostObject::SetMode(int32_t kind, int32_t mode)
{
  for (auto& [stored, value] : _modes)
  {
    if (stored == kind)
    {
      value = mode;
      return;
    }
  }
  _modes.emplace_back(kind, mode);
}

int32_t HostObject::GetProjection() const
{
  // Non-camera objects report -1.
  return GetType() == vlm::ObjectType::Camera ? GetSettings()->GetInt32(vlm::CameraParameter::Projection) : -1;
}

std::vector<vlm::Vector32> HostObject::GetPhongNormals() const
{
  const auto* phong = FindTag<PhongTag>(vlm::TagType::Phong);
  const auto* points = FindTag<PointTag>(vlm::TagType::Points);
  const auto* polygons = FindTag<PolygonTag>(vlm::TagType::Polygons);
  // Uses the first tag of each type; any missing tag gives no normals.
  if (!phong || !points || !polygons)
    return {};
  return PhongNormals(points->Data(), polygons->Data(), phong->SmoothingAngle());
}

void HostObject::SetPoints(std::vector<vlm::Vector> points)
{
  // Reuses the first existing point tag, so an object keeps a single point tag.
  auto* tag = FindTag<PointTag>(vlm::TagType::Points);
  if (!tag)
    tag = AddTag(std::make_unique<PointTag>());
  tag->SetData(std::move(points));
}

void HostObject::SetPolygons(std::vector<vlm::Polygon> polygons)
{
  auto* tag = FindTag<PolygonTag>(vlm::TagType::Polygons);
  if (!tag)
    tag = AddTag(std::make_unique<PolygonTag>());
  tag->SetData(std::move(polygons));
}

std::unique_ptr<HostObject> HostObject::CloneTree() const
{
  // Evaluates first, so the copy holds the values at the document's time.
  UpdateAnimation();
  auto copy = std::make_unique<HostObject>(GetType());
  // Copies type, container and name; the uid assigned next replaces the fresh one NextUid gave the
  // copy.
  static_cast<NodeParts&>(*copy) = *this;
  copy->_uid = _uid;
  copy->_evaluation = _evaluation;
  copy->_position = _position;
  copy->_rotation = _rotation;
  copy->_scale = _scale;
  copy->_modes = _modes;
  copy->_tracks = _tracks;
  HostTag* last = nullptr;
  // Clones are linked after the previous clone, keeping the tags' order; children are appended in
  // order.
  for (HostTag* tag = _firstTag; tag; tag = tag->_links.next)
  {
    HostTag* cloned = tag->Clone().release();
    copy->LinkTag(cloned, last);
    last = cloned;
  }
  for (HostObject* child = _down; child; child = child->_next)
    copy->InsertChild(child->CloneTree());
  return copy;
}

// --- documents

HostDocument::HostDocument() : NodeParts(HostNodeType::Document)
{
  vlm::Settings& data = *GetSettings();
  data.SetInt32(vlm::DocumentParameter::FrameRate, 30);
  data.SetUnitScale(vlm::DocumentParameter::Unit, vlm::UnitScaleData{});
  SetTime(vlm::Time(0.0, 30.0));
  SetMinTime(vlm::Time(0.0, 30.0));
  SetMaxTime(vlm::Time(90.0, 30.0));
  _renderData.GetSettings()->SetInt32(vlm::RenderParameter::Width, 1280);
  _renderData.GetSettings()->SetInt32(vlm::RenderParameter::Height, 720);
}

HostDocument::~HostDocument()
{
  // Deletes top-level objects; each one deletes its own subtree.
  while (_first)
  {
    HostObject* op = _first;
    _first = op->_next;
    delete op;
  }
}

HostObject* HostDocument::InsertObject(std::unique_ptr<HostObject> op, HostObject* parent)
{
  // An inserted object keeps the values it was given until the document's time is next set.
  op->MarkEvaluated(_evaluation);
  if (parent)
    return parent->InsertChild(std::move(op));
  // Only top-level objects get _doc; children find the document through their root.
  op->_doc = this;
  return HostObject::AppendSibling(_first, _last, std::move(op));
}

void HostDocument::ForEachObject(const std::function<void(HostObject&)>& visit) const
{
  VisitTree(_first, visit);
}

HostObject* HostDocument::FindObject(uint64_t uid) const
{
  // Returns the first match in document order.
  return FindInTree(_first, uid);
}

void HostDocument::SetTime(const vlm::Time& time)
{
  // Objects bring themselves to the new time lazily, so morph preparation must not trust what it read before.
  ++_evaluation;
  NoteSceneEdit();
  _time = time;
  // Also mirrors the time in the container, so parameter reads see the same value.
  GetSettings()->SetFloat(vlm::DocumentParameter::Time, time.Get());
}

int32_t HostDocument::GetFrameRate() const
{
  // 30 when the rate is unset.
  return GetSettings()->GetInt32(vlm::DocumentParameter::FrameRate, 30);
}

void HostDocument::SetFps(int32_t fps)
{
  GetSettings()->SetInt32(vlm::DocumentParameter::FrameRate, fps);
}

void HostDocument::SetMinTime(const vlm::Time& time)
{
  _minTime = time;
  GetSettings()->SetFloat(vlm::DocumentParameter::MinTime, time.Get());
}

void HostDocument::SetMaxTime(const vlm::Time& time)
{
  _maxTime = time;
  GetSettings()->SetFloat(vlm::DocumentParameter::MaxTime, time.Get());
}

bool HostDocument::Evaluate(bool animation, bool /*expressions*/, bool /*caches*/)
{
  // Marked again so that keys changed since the last mark are evaluated too.
  if (animation)
  {
    ++_evaluation;
    NoteSceneEdit();
  }
  // Expressions and caches are ignored, and the result is always true.
  return true;
}

std::unique_ptr<HostDocument> HostDocument::Clone() const
{
  auto copy = std::make_unique<HostDocument>();
  // Copies the container, which replaces the constructor's defaults with the original's frame rate
  // and time settings.
  static_cast<NodeParts&>(*copy) = *this;
  copy->_time = _time;
  copy->_minTime = _minTime;
  copy->_maxTime = _maxTime;
  copy->_renderData = _renderData;
  // Copied before the objects are inserted, so InsertObject marks the clones at the original's
  // mark and they keep the values CloneTree gave them.
  copy->_evaluation = _evaluation;
  for (HostObject* op = _first; op; op = op->_next)
    copy->InsertObject(op->CloneTree());
  // Runs after the objects exist, so the copy's texture tags are there to be relinked.
  CopyMaterials(*copy);
  return copy;
}

} // namespace host
