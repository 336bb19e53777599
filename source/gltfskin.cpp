// Skins: the joints of weight-tagged objects and their inverse bind matrices.
#include "gltfskin.h"

#include "gltf.h"
#include "utilities.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace
{

// std::to_chars writes the shortest text that reads back as the same float; 32 characters are
// enough for any float.
void AppendNumber(std::string& text, float value)
{
  char digits[32];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, written.ptr);
}

// The host's text form of a matrix: "(xAxis,yAxis,zAxis,offset)", each vector "(x,y,z)"; values are a glTF MAT4.
std::string MatrixText(const std::array<float, 16>& values)
{
  // Only the first three rows of each column are written, leaving out the 0 or 1 that ToMat4 adds.
  // For example, an identity matrix gives "((1,0,0),(0,1,0),(0,0,1),(0,0,0))".
  std::string text = "(";
  for (size_t column = 0; column < 4; ++column)
  {
    text += column == 0 ? "(" : ",(";
    for (size_t row = 0; row < 3; ++row)
    {
      if (row > 0)
        text += ',';
      AppendNumber(text, values[column * 4 + row]);
    }
    text += ')';
  }
  return text + ")";
}

// glTF's column-major 4x4 matrix: the three axes, then the offset.
std::array<float, 16> ToMat4(const vlm::Matrix& m)
{
  // Each double is narrowed to a float, which is how the matrix is stored in the buffer.
  const auto f = [](double value) { return static_cast<float>(value); };
  return {f(m.xAxis.x), f(m.xAxis.y), f(m.xAxis.z), 0.0f, f(m.yAxis.x),  f(m.yAxis.y),  f(m.yAxis.z),  0.0f,
          f(m.zAxis.x), f(m.zAxis.y), f(m.zAxis.z), 0.0f, f(m.offset.x), f(m.offset.y), f(m.offset.z), 1.0f};
}

// The parent of every node (-1 for a root), from the nodes' children.
std::vector<int32_t> NodeParents(const std::vector<vlm::DictionaryRef>& nodes)
{
  // A node never listed as a child keeps -1. A node listed under several parents keeps the last
  // one.
  std::vector<int32_t> parents(nodes.size(), -1);
  for (size_t i = 0; i < nodes.size(); ++i)
  {
    const vlm::DataValue* children = nodes[i]->Find(GLTFKeys::children);
    if (!children)
      continue;
    for (const vlm::DataValue& child : *children->As<vlm::ArrayRef>())
      parents[static_cast<size_t>(child.As<int32_t>())] = static_cast<int32_t>(i);
  }
  return parents;
}

int32_t RootOf(const std::vector<int32_t>& parents, int32_t node)
{
  // Follows parent links until a node without a parent is reached.
  while (parents[static_cast<size_t>(node)] >= 0)
    node = parents[static_cast<size_t>(node)];
  return node;
}

bool IsFiniteFloat32(const vlm::Matrix& m)
{
  // The check is made after narrowing to float, because a value finite as a double can overflow as
  // a float.
  const std::array<float, 16> values = ToMat4(m);
  return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

std::string NodeName(const vlm::DataDictionary& node)
{
  const vlm::DataValue* name = node.Find(GLTFKeys::name);
  // A node without a name gives an empty string.
  return name ? name->As<vlm::String>().Std() : std::string();
}

} // namespace

void SkinnedObjects::Set(const vlm::DictionaryRef& nodeEntry, std::vector<JointBinding> bindings)
{
  // Entries are keyed by the node dictionary's address and kept in first-insertion order. Setting
  // a node again replaces its bindings but keeps its position.
  const auto [found, inserted] = _indices.try_emplace(nodeEntry.get(), _entries.size());
  if (inserted)
    _entries.emplace_back(nodeEntry, std::move(bindings));
  else
    _entries[found->second].second = std::move(bindings);
}

vlm::Result<void> GLTFSkin::AddJoint(GLTFBuffer& data, const vlm::Matrix& inverseBindMatrix, int32_t nodeIndex)
{
  // For the first joint, the view is moved to the buffer's current length, so it starts where this
  // skin's matrices begin even in the shared ".glb" buffer.
  if (_joints.empty())
  {
    _bufferView._byteOffset += data._byteLength;
    _accessor._isUsed = true;
  }
  _joints.emplace_back(nodeIndex);
  const std::array<float, 16> values = ToMat4(inverseBindMatrix);
  VLM_DIAGNOSTIC("Inverse bind matrix of joint node @: @", nodeIndex, MatrixText(values));
  // Each joint appends one MAT4 of 16 floats through the skin's view and accessor.
  return data.AppendMat4(_bufferView, _accessor, values);
}

vlm::Tag* GetWeightTag(const vlm::SceneObject* op)
{
  // Only the object's first weight tag is considered.
  return op ? op->GetTag(vlm::TagType::Weights, 0) : nullptr;
}

bool IsSkinJoint(const vlm::SceneObject* joint)
{
  return joint && joint->GetType() != vlm::ObjectType::Null;
}

vlm::Matrix InverseBindMatrix(const vlm::Matrix& objectGlobal, const vlm::Matrix& jointGlobal, double scale, bool flipZ)
{
  // The joint's global matrix is expressed relative to the object, and its offset is scaled to the
  // export unit; the inverse of that is the bind matrix.
  vlm::Matrix relative = ScaleMatrixOffset(Multiply(Inverse(objectGlobal), jointGlobal), scale);
  // The mesh and the nodes are mirrored only with the flip; the bind pose must match them.
  if (flipZ)
    relative = MirrorMatrixZ(relative);
  return Inverse(relative);
}

vlm::Result<void> GLTFExporter::CollectSkinData(vlm::SceneObject* op, const vlm::DictionaryRef& nodeEntry,
                                                int32_t nodeIndex)
{
  // Without its source object a node can't be matched with the joints of any weight tag.
  if (!op)
    return {};
  // Joint objects only record their node index, so that BuildSkins can find them later; they get
  // no skin themselves.
  if (op->GetType() == vlm::ObjectType::Joint)
  {
    _jointNodes[op] = nodeIndex;
    return {};
  }
  vlm::Tag* tag = GetWeightTag(op);
  vlm::WeightsLibrary* weights = tag ? vlm::GetWeightsLibrary() : nullptr;
  if (!weights)
    return {};
  const vlm::Matrix objectGlobal = op->GetGlobalMatrix();
  std::vector<JointBinding> bindings;
  // Joints resolved in _doc that are null or null objects are skipped, so the skin keeps the tag's
  // order without them.
  const int32_t count = weights->GetJointCount(tag);
  for (int32_t k = 0; k < count; ++k)
  {
    vlm::SceneObject* joint = weights->GetJoint(tag, k, _doc);
    if (IsSkinJoint(joint))
      bindings.push_back(
          {joint, InverseBindMatrix(objectGlobal, joint->GetGlobalMatrix(), _settings._scale, _settings._flipZ)});
  }
  // Only objects with at least one usable joint are recorded as skinned.
  if (!bindings.empty())
    _skinnedObjects.Set(nodeEntry, std::move(bindings));
  return {};
}

vlm::Result<void> GLTFExporter::BuildSkins()
{
  // Parent links are built only when some object is skinned.
  const std::vector<int32_t> parents = _skinnedObjects.IsEmpty() ? std::vector<int32_t>() : NodeParents(_nodes);
  for (const auto& [nodeEntry, bindings] : _skinnedObjects.Entries())
  {
    GLTFSkin skin;
    // In binary output every skin writes into the shared ".glb" buffer; otherwise each skin has
    // its own buffer.
    GLTFBuffer& data = _settings._binary ? _glbBuffer : skin._buffer;
    int32_t root = -1;
    for (const JointBinding& binding : bindings)
    {
      const auto found = _jointNodes.find(binding.joint);
      if (found == _jointNodes.end())
      {
        VLM_DIAGNOSTIC("The weight tag's joint \"@\" is not exported as a joint", binding.joint->GetName());
        return VLM_ILLEGAL_STATE("entry");
      }
      // glTF needs one node above all joints of a skin.
      if (root < 0)
        root = RootOf(parents, found->second);
      else if (RootOf(parents, found->second) != root)
        return VLM_ERROR(ILLEGALARGUMENT, "Skinned object \"" + NodeName(*nodeEntry) + "\": its joints \"" +
                                              bindings.front().joint->GetName().Std() + "\" and \"" +
                                              binding.joint->GetName().Std() +
                                              "\" have no common ancestor, which a glTF skin needs");
      // A joint scaled to nothing, or a huge scale, gives no matrix JSON can hold.
      if (!IsFiniteFloat32(binding.inverseBindMatrix))
        return VLM_ERROR(ILLEGALARGUMENT, "Skinned object \"" + NodeName(*nodeEntry) +
                                              "\": the inverse bind matrix of its joint \"" +
                                              binding.joint->GetName().Std() + "\" is not a finite Float32 matrix");
      VLM_TRY(skin.AddJoint(data, binding.inverseBindMatrix, found->second));
    }
    int32_t skinIndex = 0;
    VLM_TRY_ASSIGN(skinIndex, AddSkin(skin));
    // The skinned object's node is linked to the skin just added.
    nodeEntry->SetData(GLTFKeys::skin, skinIndex);
  }
  return {};
}

vlm::Result<int32_t> GLTFExporter::AddSkin(GLTFSkin& skin)
{
  int32_t bufferIndex = 0; // the binary buffer of a "glb" file
  if (!_settings._binary)
  {
    // In ".gltf" output the skin's own buffer is encoded as a data URI before it is added as a
    // buffer.
    VLM_TRY(skin._buffer.EncodeDataUri());
    VLM_TRY_ASSIGN(bufferIndex, AddBuffer(skin._buffer));
  }
  int32_t viewIndex = 0;
  VLM_TRY_ASSIGN(viewIndex, AddBufferView(skin._bufferView, bufferIndex, true));
  int32_t accessorIndex = 0;
  VLM_TRY_ASSIGN(accessorIndex, AddAccessor(skin._accessor, viewIndex));
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::inverseBindMatrices, accessorIndex);
  entry->SetData(GLTFKeys::joints, skin._joints);
  _skins.emplace_back(std::move(entry));
  // The new skin's index is its position in _skins.
  return static_cast<int32_t>(_skins.size() - 1);
}
