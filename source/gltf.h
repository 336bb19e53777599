// The scene saver and the exporter of one save.
#pragma once

#include "gltfanimation.h"
#include "gltfcamera.h"
#include "gltfdata.h"
#include "gltfmaterial.h"
#include "gltfmesh.h"
#include "gltfoptions.h"
#include "gltfskin.h"
#include "utilities.h"
#include "vlm/host.h"

#include <memory>
#include <vector>

class GLTFSaverData : public vlm::SceneSaverData
{
public:
  bool InitNode(vlm::Node* node) override;
  bool IsParameterEnabled(vlm::Node* node, const vlm::ParameterId& id) override;
  vlm::FILEERROR SaveScene(vlm::Node* node, const vlm::Filename& name, vlm::Document* doc, int32_t flags) override;

  GLTFOptions _settings;
};

vlm::SceneSaverData* AllocGLTFSaverData();

// The state of one export: the cloned document, the glTF JSON being built and its binary data.
class GLTFExporter
{
public:
  static std::unique_ptr<GLTFExporter> Create(const vlm::Document* doc, const vlm::Filename& filename,
                                              const GLTFOptions& settings);
  ~GLTFExporter();
  GLTFExporter(const GLTFExporter&) = delete;
  GLTFExporter& operator=(const GLTFExporter&) = delete;

  vlm::Result<void> Export();
  vlm::Result<void> WriteGLTF();
  vlm::Result<void> WriteGLB();

  vlm::Result<void> AddAuxTag(vlm::SceneObject* op);
  vlm::Result<void> AddAuxTags(vlm::SceneObject* op, bool single);
  vlm::Result<void> AddAuxTagsToDocument(vlm::Document* doc);
  static vlm::SceneObject* FindAuxSource(vlm::SceneObject* op);

  vlm::Result<void> AddNodes(vlm::SceneObject* op, vlm::ValueArray& parent, bool single);

  // The entry takes the buffer's data URI over: the URI of a large mesh is hundreds of megabytes of text.
  vlm::Result<int32_t> AddBuffer(GLTFBuffer& buffer);
  vlm::Result<int32_t> AddBufferView(const GLTFBufferView& view, int32_t bufferIndex, bool leaveOutTarget);
  vlm::Result<int32_t> AddAccessor(const GLTFAccessor& accessor, int32_t bufferViewIndex);
  // The image's bytes are taken over by the buffer.
  vlm::Result<int32_t> AddGLBBufferView(vlm::ByteArray&& imageBytes);

  // The mesh of a polygon object with its material; returns the mesh index.
  vlm::Result<int32_t> AddObjectMesh(vlm::SceneObject* op);
  vlm::Result<void> ExtractMesh(vlm::SceneObject* op, GLTFMesh& mesh, MaterialDescriptor& descriptor);
  // The descriptor's new images are taken over by the exporter's entries or buffer.
  vlm::Result<int32_t> AddMesh(GLTFMesh& mesh, MaterialDescriptor& descriptor);
  // Appends one {"POSITION": accessor} entry per morph target of mesh to targets, each on its own buffer view.
  vlm::Result<void> AddMorphTargets(const GLTFMesh& mesh, int32_t bufferIndex, vlm::ValueArray& targets);
  vlm::Result<int32_t> AddMaterial(MaterialDescriptor& descriptor);
  // The descriptor is for a mesh without texture coordinates whose material has texture files, which its entry leaves
  // out.
  bool LeavesOutTextures(const MaterialDescriptor& descriptor) const;
  // A sampler and a texture entry for the slot, and its image entry when newImage (imageIndex becomes its index);
  // returns the texture index.
  vlm::Result<int32_t> AddTexture(GLTFTexture& texture, bool newImage, int32_t& imageIndex);
  // The texture reference of one slot of the descriptor in target; firstBitmap and secondBitmap (-1 for none) name
  // the files a new image is recorded under.
  vlm::Result<void> AddTextureInfo(MaterialDescriptor& descriptor, uint16_t type, uint16_t firstBitmap,
                                   int16_t secondBitmap, vlm::DataDictionary& target);

  // Records a joint's node, or a weight-tagged object's joints with their inverse bind matrices.
  vlm::Result<void> CollectSkinData(vlm::SceneObject* op, const vlm::DictionaryRef& nodeEntry, int32_t nodeIndex);
  // One skin per recorded skinned node, in walk order; each node gets its "skin".
  vlm::Result<void> BuildSkins();
  vlm::Result<int32_t> AddSkin(GLTFSkin& skin);
  vlm::Result<int32_t> AddCamera(const norvax::GLTFCamera& camera);

  // Extracts op's animations into the set, in the export's binary buffer or the set's own.
  vlm::Result<void> ExtractAnimations(vlm::SceneObject* op, norvax::GLTFAnimationSet& set, bool flip);
  // The set's animations in use become buffer views, accessors, samplers and channels of node.
  vlm::Result<void> AddAnimations(norvax::GLTFAnimationSet& set, int32_t node);
  vlm::Result<void> AddAnimation(int32_t buffer, int32_t node, const norvax::GLTFAnimation& animation,
                                 vlm::ValueArray& samplers, vlm::ValueArray& channels);
  vlm::Result<int32_t> AddAnimationSampler(int32_t input, int32_t output, const vlm::String& interpolation,
                                           vlm::ValueArray& samplers);
  vlm::Result<void> AddAnimationChannel(int32_t sampler, int32_t node, const vlm::String& path,
                                        vlm::ValueArray& channels);

  vlm::Document* _doc = nullptr;
  GLTFOptions _settings;
  vlm::Filename _filename;
  vlm::DictionaryRef _jsonDoc;
  std::vector<vlm::DictionaryRef> _nodes;
  vlm::ValueArray _meshes, _cameras, _skins;
  vlm::ValueArray _buffers, _bufferViews, _accessors;
  vlm::ValueArray _images, _samplers, _textures, _materials;
  vlm::ValueArray _animations;
  vlm::DictionaryRef _animation;
  vlm::ValueArray _animationSamplers, _animationChannels;
  GLTFBuffer _glbBuffer;
  // The entries of host materials for meshes with texture coordinates, and for meshes without, whose entries
  // reference no texture. A material without texture files has one entry in both.
  MaterialIndices _materialIndices;
  MaterialIndices _untexturedMaterialIndices;
  DuplicationDetector _duplicationDetector;
  vlm::HashMap<const vlm::SceneObject*, int32_t> _jointNodes;
  SkinnedObjects _skinnedObjects;
  // Keyframes inserted to split rotations, over all nodes: they are capped per export.
  int64_t _insertedRotationKeyframes = 0;

private:
  GLTFExporter(const GLTFOptions& settings, const vlm::Filename& filename);
  void SetRootKeys(vlm::ValueArray&& rootNodes, vlm::ValueArray&& nodes);
  vlm::Result<void> AddNode(vlm::SceneObject* op, vlm::ValueArray& parent);
  // Gives the node its mesh, camera and skin bookkeeping; true when it got none of them (the node is empty).
  vlm::Result<bool> AddNodeContent(vlm::SceneObject* op, vlm::SceneObject* source, vlm::DataDictionary& node);
  // The node's animations; true when it got none in use.
  vlm::Result<bool> AddNodeAnimations(vlm::SceneObject* op, vlm::SceneObject* source, int32_t nodeIndex);
};

// Scene helpers of the export pipeline.
vlm::SceneObject* BakeObject(vlm::Document* doc, vlm::SceneObject* op);
bool TriangulateObjects(vlm::Document* doc, vlm::SceneObject* op, bool single);
void FreeObjects(vlm::SceneObject* op, bool single);
vlm::Result<void> SetDocumentFrame(vlm::Document* doc, int32_t frame);
vlm::Result<void> CopyTag(vlm::SceneObject* source, vlm::SceneObject* target, int32_t type);
bool IsExportableObject(const vlm::SceneObject* op);
// The local matrix that op's node stands for. With the flip off, a glTF camera looks down -Z where the host's camera
// looks down +Z: a camera turns half about its own Y, and a child of a camera turns back in front of its own matrix, so
// that it stays where the host has it. Animation of these objects takes the same correction.
vlm::Matrix WithCameraHalfTurns(const vlm::SceneObject* op, const vlm::Matrix& local, bool flip);
// A negative scale component mirrors its axis. The rotation is read from the axes with that mirror undone, because
// "scale" carries the sign; otherwise the mirror would end up in the rotation and in the scale.
vlm::Matrix WithoutScaleSigns(vlm::Matrix m, const vlm::Vector& scale);
// The node's translation, rotation and scale for op's local matrix with the camera half turns.
vlm::Result<void> ExtractNodeTRS(vlm::SceneObject* op, vlm::ValueArray& translation, vlm::ValueArray& rotation,
                                 vlm::ValueArray& scale, double unitScale, bool flip);
bool HasPolygonData(const vlm::SceneObject* op);
vlm::Track* FindComponentTrack(const vlm::SceneObject* op, int32_t parameter, int32_t component);
bool HasVectorTrack(const vlm::SceneObject* op, int32_t parameter);
bool HasTransformTracks(const vlm::SceneObject* op);
bool HasAnimatedJoints(const vlm::SceneObject* op, const vlm::Document* doc);
bool IsAnimated(const vlm::SceneObject* op, const vlm::Document* doc);
vlm::Result<void> MakeNodeArray(const std::vector<vlm::DictionaryRef>& nodes, vlm::ValueArray& out);
