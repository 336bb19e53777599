// Skins: the joints of weight-tagged objects and their inverse bind matrices.
#pragma once

#include "gltfdata.h"
#include "vlm/containers.h"
#include "vlm/data.h"
#include "vlm/result.h"
#include "vlm/scene.h"

#include <cstdint>
#include <utility>
#include <vector>

// One joint of a skinned object: the joint in the cloned document and its inverse bind matrix.
struct JointBinding
{
  vlm::SceneObject* joint = nullptr;
  vlm::Matrix inverseBindMatrix;
};

// The skinned nodes with their joints, in the order in which they were first recorded, so that skins come out in
// walk order on every run.
class SkinnedObjects
{
public:
  using Entry = std::pair<vlm::DictionaryRef, std::vector<JointBinding>>;

  // Records the node's joints, replacing those recorded for it before.
  void Set(const vlm::DictionaryRef& nodeEntry, std::vector<JointBinding> bindings);
  bool IsEmpty() const { return _entries.empty(); }
  const std::vector<Entry>& Entries() const { return _entries; }

private:
  std::vector<Entry> _entries;
  vlm::HashMap<const vlm::DataDictionary*, size_t> _indices;
};

// The skin being built for one skinned node.
struct GLTFSkin
{
  // Appends the matrix to data as the next element of the skin's accessor, and the joint's node to the joints.
  vlm::Result<void> AddJoint(GLTFBuffer& data, const vlm::Matrix& inverseBindMatrix, int32_t nodeIndex);

  GLTFBuffer _buffer;
  GLTFBufferView _bufferView{34962};
  GLTFAccessor _accessor{"MAT4", GLTFTYPE::FLOAT, false};
  vlm::ValueArray _joints;
};

// The object's first weight tag; null without one or without an object.
vlm::Tag* GetWeightTag(const vlm::SceneObject* op);
// Whether a weight tag's joint slot, resolved in the document, becomes a joint of the skin: null objects and slots
// that name no object are left out. Skin joints and JOINTS_0 indices both count only these slots.
bool IsSkinJoint(const vlm::SceneObject* joint);
// The inverse of the joint's matrix relative to the object, with its offset in export units and, with flipZ, in glTF's
// Z-mirrored frame.
vlm::Matrix InverseBindMatrix(const vlm::Matrix& objectGlobal, const vlm::Matrix& jointGlobal, double scale,
                              bool flipZ);
