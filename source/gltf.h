// The scene saver and the exporter of one save.
#pragma once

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
  bool InitNode(vlm::BaseList2D* node) override;
  bool IsParameterEnabled(vlm::BaseList2D* node, const vlm::DescID& id) override;
  vlm::FILEERROR SaveScene(vlm::BaseList2D* node, const vlm::Filename& name, vlm::BaseDocument* doc,
                           int32_t flags) override;

  GLTFOptions _settings;
};

vlm::SceneSaverData* AllocGLTFSaverData();

// The state of one export: the cloned document, the glTF JSON being built and its binary data.
class GLTFExporter
{
public:
  static std::unique_ptr<GLTFExporter> Create(const vlm::BaseDocument* doc, const vlm::Filename& filename,
                                              const GLTFOptions& settings);
  ~GLTFExporter();
  GLTFExporter(const GLTFExporter&) = delete;
  GLTFExporter& operator=(const GLTFExporter&) = delete;

  vlm::Result<void> Export();
  vlm::Result<void> WriteGLTF();
  vlm::Result<void> WriteGLB();

  vlm::Result<void> AddAuxTag(vlm::BaseObject* op);
  vlm::Result<void> AddAuxTags(vlm::BaseObject* op, bool single);
  vlm::Result<void> AddAuxTagsToDocument(vlm::BaseDocument* doc);
  static vlm::BaseObject* FindAuxSource(vlm::BaseObject* op);

  vlm::Result<void> AddNodes(vlm::BaseObject* op, vlm::ValueArray& parent, bool single);

  vlm::Result<int32_t> AddBuffer(const GLTFBuffer& buffer);
  vlm::Result<int32_t> AddBufferView(const GLTFBufferView& view, int32_t bufferIndex, bool leaveOutTarget);
  vlm::Result<int32_t> AddAccessor(const GLTFAccessor& accessor, int32_t bufferViewIndex);
  vlm::Result<int32_t> AddGLBBufferView(const vlm::ByteArray& imageBytes);

  // The mesh of a polygon object with its material; returns the mesh index.
  vlm::Result<int32_t> AddObjectMesh(vlm::BaseObject* op);
  vlm::Result<void> ExtractMesh(vlm::BaseObject* op, GLTFMesh& mesh, MaterialDescriptor& descriptor);
  vlm::Result<int32_t> AddMesh(const GLTFMesh& mesh, const MaterialDescriptor& descriptor);
  // Appends one {"POSITION": accessor} entry per morph target of mesh to targets, each on its own buffer view.
  vlm::Result<void> AddMorphTargets(const GLTFMesh& mesh, int32_t bufferIndex, vlm::ValueArray& targets);
  vlm::Result<int32_t> AddMaterial(const MaterialDescriptor& descriptor);

  // Records a joint's node, or a weight-tagged object's joints with their inverse bind matrices.
  vlm::Result<void> CollectSkinData(vlm::BaseObject* op, const vlm::DictionaryRef& nodeEntry, int32_t nodeIndex);
  // One skin per recorded skinned node, in walk order; each node gets its "skin".
  vlm::Result<void> BuildSkins();
  vlm::Result<int32_t> AddSkin(GLTFSkin& skin);
  vlm::Result<int32_t> AddCamera(const norvax::GLTFCamera& camera);

  vlm::BaseDocument* _doc = nullptr;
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
  // Host material -> index of its "materials" entry.
  vlm::HashMap<const vlm::BaseList2D*, int32_t> _materialIndices;
  vlm::HashMap<const vlm::BaseObject*, int32_t> _jointNodes;
  SkinnedObjects _skinnedObjects;

private:
  GLTFExporter(const GLTFOptions& settings, const vlm::Filename& filename);
  void SetRootKeys(vlm::ValueArray&& rootNodes, vlm::ValueArray&& nodes);
  vlm::Result<void> AddNode(vlm::BaseObject* op, vlm::ValueArray& parent);
  // Gives the node its mesh, camera and skin bookkeeping; true when it got none of them (the node is empty).
  vlm::Result<bool> AddNodeContent(vlm::BaseObject* op, vlm::BaseObject* source, vlm::DataDictionary& node);
};

// Scene helpers of the export pipeline.
vlm::BaseObject* BakeObject(vlm::BaseDocument* doc, vlm::BaseObject* op);
bool TriangulateObjects(vlm::BaseDocument* doc, vlm::BaseObject* op, bool single);
void FreeObjects(vlm::BaseObject* op, bool single);
vlm::Result<void> SetDocumentFrame(vlm::BaseDocument* doc, int32_t frame);
vlm::Result<void> CopyTag(vlm::BaseObject* source, vlm::BaseObject* target, int32_t type);
bool IsExportableObject(const vlm::BaseObject* op);
vlm::Result<void> ExtractNodeTRS(vlm::BaseObject* op, vlm::ValueArray& translation, vlm::ValueArray& rotation,
                                 vlm::ValueArray& scale, double unitScale, bool flip, bool isCamera);
bool HasPolygonData(const vlm::BaseObject* op);
vlm::CTrack* FindComponentTrack(const vlm::BaseObject* op, int32_t parameter, int32_t component);
bool HasVectorTrack(const vlm::BaseObject* op, int32_t parameter);
bool HasTransformTracks(const vlm::BaseObject* op);
bool HasAnimatedJoints(const vlm::BaseObject* op, const vlm::BaseDocument* doc);
bool IsAnimated(const vlm::BaseObject* op, const vlm::BaseDocument* doc);
vlm::Result<void> MakeNodeArray(const std::vector<vlm::DictionaryRef>& nodes, vlm::ValueArray& out);
