// The scene saver, the exporter record and its pipeline.
#include "gltf.h"

#include "glb.h"
#include "gltfmorph.h"
#include "vlm/plugin.h"

#include <cmath>
#include <new>
#include <numbers>
#include <span>

namespace
{

// FindAuxSource matches tags by this name alone, so any tag on an object that carries this name is
// taken to be one inserted by AddAuxTag.
constexpr const char* AUXTAG_NAME = "glTFAuxTag";
// The settings id under which a tag's root keeps a pointer to the object the tag was added to.
// FindAuxSource reads the pointer back through the same id.
constexpr int32_t AUXTAG_SOURCE = 1000;
constexpr int32_t AUXTAG_VALID = 1001;
// Create appends VERSION_TEXT directly to this text to form the asset's generator string, so the
// trailing space is what separates the two.
constexpr const char* GENERATOR = "Created using the official Velmora glTF Exporter ";
constexpr const char* VERSION_TEXT = "1.000x290161";

// Copies the text into a byte array that the caller owns. WriteGLB needs its own copy because
// PadToAlignment grows the array.
vlm::ByteArray ToBytes(const vlm::String& text)
{
  const std::string& s = text.Std();
  return vlm::ByteArray(s.begin(), s.end());
}

// Gives a view into text's own storage without copying it. The view is valid only while text lives
// and stays unchanged, which is why WriteGLTF keeps text alive until the write is done.
std::span<const uint8_t> BytesOf(const vlm::String& text)
{
  return {reinterpret_cast<const uint8_t*>(text.Std().data()), text.Std().size()};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Saver

vlm::SceneSaverData* AllocGLTFSaverData()
{
  // Allocation failure returns null here instead of throwing into the host.
  return new (std::nothrow) GLTFSaverData();
}

bool GLTFSaverData::InitNode(vlm::Node* node)
{
  // Exceptions must not reach the host from this entry point.
  try
  {
    WriteDefaultOptions(*node->GetSettings());
  }
  catch (...)
  {
    // The node keeps the defaults the settings are read with.
  }
  // Reports success even when writing the defaults threw.
  return true;
}

// An id with no levels counts as enabled. Otherwise only the first level's id decides, checked
// against the node's current settings.
bool GLTFSaverData::IsParameterEnabled(vlm::Node* node, const vlm::ParameterId& id)
{
  if (id.levels.empty())
    return true;
  return IsOptionEnabled(id.levels[0].id, *node->GetSettings());
}

// Nothing is written unless Export succeeds. The container is then chosen by the same _binary flag
// that Save used to pick the suffix.
static vlm::Result<void> RunExport(GLTFExporter& exporter)
{
  VLM_TRY(exporter.Export());
  return exporter._settings._binary ? exporter.WriteGLB() : exporter.WriteGLTF();
}

// The reason goes only to the diagnostic. The host receives OUTOFMEMORY for every failure that
// passes through here, whatever its cause.
static vlm::FILEERROR ReportFailure(const vlm::Filename& filename, const std::string& why)
{
  VLM_DIAGNOSTIC("glTF export of & failed: &", filename, why);
  return vlm::FILEERROR::OUTOFMEMORY;
}

// One save: asks before overwriting, exports, writes, and reports why when it fails.
static vlm::FILEERROR Save(GLTFOptions& settings, vlm::Node* node, vlm::Filename filename, vlm::Document* doc)
{
  try
  {
    // The saver's own options are refreshed from the node first, so the suffix and the overwrite
    // check below follow the current binary setting.
    ReadGLTFOptions(settings, *node->GetSettings());
    filename.SetSuffix(settings._binary ? "glb" : "gltf");
    if (vlm::Host()->files->FileExists(filename, false))
    {
      vlm::String question = filename.GetString();
      question.Append(" already exists. Would you like to overwrite?");
      // Any answer other than Yes cancels with USERBREAK, before the document is cloned or
      // anything is written.
      if (vlm::Host()->scene->QuestionDialog(question, vlm::GEMB_YESNO | vlm::GEMB_ICONQUESTION) != vlm::GEMB_R_V_YES)
        return vlm::FILEERROR::USERBREAK;
    }
    // Create returns null for a null document, a failed allocation or a failed clone; all three
    // are reported with this one reason.
    std::unique_ptr<GLTFExporter> exporter = GLTFExporter::Create(doc, filename, settings);
    if (!exporter)
      return ReportFailure(filename, "the document could not be copied");
    vlm::Result<void> result = RunExport(*exporter);
    if (!result)
      return ReportFailure(filename, result.GetError().ToString());
    return vlm::FILEERROR::NONE;
  }
  catch (const std::bad_alloc&)
  {
    // This handler must come before the std::exception one, because bad_alloc derives from
    // std::exception and would otherwise be caught there with a less specific message.
    return ReportFailure(filename, "out of memory");
  }
  catch (const std::exception& e)
  {
    return ReportFailure(filename, e.what());
  }
}

// A save whose flags lack the OBJECTS bit writes nothing and still reports NONE.
vlm::FILEERROR GLTFSaverData::SaveScene(vlm::Node* node, const vlm::Filename& name, vlm::Document* doc, int32_t flags)
{
  if (!(flags & static_cast<int32_t>(vlm::SCENEFILTER::OBJECTS)))
    return vlm::FILEERROR::NONE;
  try
  {
    // Save's own handlers can throw while building the report string, so this outer catch keeps
    // even those exceptions from reaching the host.
    return Save(_settings, node, name, doc);
  }
  catch (...)
  {
    // Even the report failed: nothing may reach the host but the result.
    return vlm::FILEERROR::OUTOFMEMORY;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Exporter record

GLTFExporter::GLTFExporter(const GLTFOptions& settings, const vlm::Filename& filename)
    : _settings(settings), _filename(filename)
{
}

// The exporter owns the clone from Create on; this is why copying is deleted, since a copy would
// free the same document twice.
GLTFExporter::~GLTFExporter()
{
  if (_doc)
    vlm::Host()->scene->FreeDocument(_doc);
}

// The JSON root is created before the clone. If cloning fails, the unique_ptr destroys an exporter
// whose _doc is still null, so nothing is freed twice.
std::unique_ptr<GLTFExporter> GLTFExporter::Create(const vlm::Document* doc, const vlm::Filename& filename,
                                                   const GLTFOptions& settings)
{
  if (!doc)
    return nullptr;
  std::unique_ptr<GLTFExporter> exporter(new (std::nothrow) GLTFExporter(settings, filename));
  if (!exporter)
    return nullptr;
  exporter->_jsonDoc = vlm::NewDictionary();
  exporter->_doc = doc->GetClone();
  if (!exporter->_doc)
    return nullptr;
  vlm::DictionaryRef asset = vlm::NewDictionary();
  asset->SetData(GLTFKeys::version, "2.0");
  asset->SetData(GLTFKeys::generator, vlm::String(std::string(GENERATOR) + VERSION_TEXT));
  exporter->_jsonDoc->SetData(GLTFKeys::asset, asset);
  // One dictionary collects the samplers and channels of every node. SetRootKeys adds it as the
  // single animation only if it received any.
  exporter->_animation = vlm::NewDictionary();
  return exporter;
}

// ---------------------------------------------------------------------------------------------------------------
// Auxiliary tags: let baked copies find the object they came from

vlm::Result<void> GLTFExporter::AddAuxTag(vlm::SceneObject* op)
{
  // The tag's root settings record op, so a baked copy carrying this tag leads back to op.
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  vlm::Tag* tag = vlm::Host()->scene->AllocTag(vlm::TagType::Auxiliary);
  if (!tag)
    return VLM_ERROR(OUTOFMEMORY, "");
  tag->SetName(AUXTAG_NAME);
  vlm::NodeMaster* master = tag->GetNodeMaster();
  vlm::Node* root = master ? master->GetRoot() : nullptr;
  if (!master || !root)
  {
    // The tag has not been inserted into op yet, so it is still freed here.
    vlm::Host()->scene->FreeTag(tag);
    return master ? VLM_ILLEGAL_STATE("root") : VLM_ILLEGAL_STATE("master");
  }
  root->GetSettings()->SetInt32(AUXTAG_VALID, 1);
  root->GetSettings()->SetVoid(AUXTAG_SOURCE, op);
  // Inserted last, so a failure above never leaves op with a tag that lacks its source pointer.
  op->InsertTag(tag);
  return {};
}

// With single set, only op and its subtree are tagged; otherwise op's later siblings are tagged
// too. Children are always walked as siblings. For example, A with children B and C tags A, then
// B's subtree, then C's.
vlm::Result<void> GLTFExporter::AddAuxTags(vlm::SceneObject* op, bool single)
{
  for (; op; op = single ? nullptr : op->GetNextSibling())
  {
    VLM_TRY(AddAuxTag(op));
    VLM_TRY(AddAuxTags(op->GetFirstChild(), false));
  }
  return {};
}

vlm::Result<void> GLTFExporter::AddAuxTagsToDocument(vlm::Document* doc)
{
  if (!doc)
    return VLM_ILLEGAL_ARGUMENT("doc");
  // Every object of the clone is tagged before any baking starts, so the copies that AddNode
  // visits can be traced back to their sources.
  return AddAuxTags(doc->GetFirstObject(), false);
}

// Only the first tag with the name decides. If that tag has no root, the result is null even when
// a later tag also matches. A null op gives null.
vlm::SceneObject* GLTFExporter::FindAuxSource(vlm::SceneObject* op)
{
  for (vlm::Tag* tag = op ? op->GetFirstTag() : nullptr; tag; tag = tag->GetNextSibling())
  {
    if (!(tag->GetName() == AUXTAG_NAME))
      continue;
    vlm::NodeMaster* master = tag->GetNodeMaster();
    vlm::Node* root = master ? master->GetRoot() : nullptr;
    // The pointer refers to an object of _doc, which stays alive until the exporter is destroyed.
    return root ? static_cast<vlm::SceneObject*>(root->GetSettings()->GetVoid(AUXTAG_SOURCE)) : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Pipeline

vlm::Result<void> GLTFExporter::Export()
{
  if (!_doc)
    return VLM_ILLEGAL_STATE("_doc");
  if (!_jsonDoc)
    return VLM_ILLEGAL_STATE("_jsonDoc");
  // The clone is evaluated at the custom frame before tagging and baking, so every baked state
  // comes from that frame.
  if (_settings._frameMode == GLTFEXPORTER_FRAMEMODE_CUSTOM)
    VLM_TRY(SetDocumentFrame(_doc, _settings._frame));
  VLM_TRY(AddAuxTagsToDocument(_doc));

  vlm::ValueArray rootNodes;
  for (vlm::SceneObject* op = _doc->GetFirstObject(); op; op = op->GetNextSibling())
  {
    // Each top-level object of the clone is baked on its own into a separate hierarchy, which is
    // freed again once it has been walked.
    vlm::SceneObject* bakedObjects = BakeObject(_doc, op);
    if (!bakedObjects)
      return VLM_ILLEGAL_STATE("bakedObjects");
    // Single mode triangulates only the baked object and its descendants. On failure the baked
    // objects are freed before returning.
    if (!TriangulateObjects(_doc, bakedObjects, true))
    {
      FreeObjects(bakedObjects, true);
      return VLM_ERROR(ILLEGALSTATE, "");
    }
    // The walk's result is held back so the baked objects are freed whether or not the walk
    // succeeded; only then is the error passed on.
    vlm::Result<void> walked = AddNodes(bakedObjects, rootNodes, true);
    FreeObjects(bakedObjects, true);
    VLM_TRY(walked);
  }

  // Runs after the walk, because skins refer to node indices that only exist once every node has
  // been added.
  VLM_TRY(BuildSkins());
  // In binary mode this single uri-less entry describes all the bytes that the views point into.
  // It is added last because its length is known only now, and an empty buffer gets no entry at
  // all.
  if (_settings._binary && _glbBuffer._byteLength > 0)
    VLM_TRY(AddBuffer(_glbBuffer));
  vlm::ValueArray nodes;
  // The node dictionaries are shared references, so changes made to them after the walk, such as a
  // "skin" added by BuildSkins, appear in the array.
  VLM_TRY(MakeNodeArray(_nodes, nodes));
  _nodes.clear();
  SetRootKeys(std::move(rootNodes), std::move(nodes));
  return {};
}

static void SetIfAny(vlm::DataDictionary& root, const vlm::InternedId& key, const vlm::ValueArray& values)
{
  if (!values.empty())
    root.SetData(key, values);
}

void GLTFExporter::SetRootKeys(vlm::ValueArray&& rootNodes, vlm::ValueArray&& nodes)
{
  vlm::DataDictionary& root = *_jsonDoc;
  // Without any surviving root node, "scenes" is left out entirely.
  if (!rootNodes.empty())
  {
    vlm::DictionaryRef scene = vlm::NewDictionary();
    scene->SetData(GLTFKeys::nodes, std::move(rootNodes));
    root.SetData(GLTFKeys::scenes, vlm::ValueArray{scene});
  }
  SetIfAny(root, GLTFKeys::nodes, nodes);
  SetIfAny(root, GLTFKeys::meshes, _meshes);
  SetIfAny(root, GLTFKeys::cameras, _cameras);
  SetIfAny(root, GLTFKeys::skins, _skins);
  SetIfAny(root, GLTFKeys::accessors, _accessors);
  SetIfAny(root, GLTFKeys::bufferViews, _bufferViews);
  SetIfAny(root, GLTFKeys::buffers, _buffers);
  // The three are written together whenever any texture exists, because AddTexture fills them side
  // by side.
  if (!_textures.empty())
  {
    root.SetData(GLTFKeys::images, _images);
    root.SetData(GLTFKeys::samplers, _samplers);
    root.SetData(GLTFKeys::textures, _textures);
  }
  SetIfAny(root, GLTFKeys::materials, _materials);
  // The animation is added only when it has both samplers and channels.
  if (!_animationSamplers.empty() && !_animationChannels.empty())
  {
    _animation->SetData(GLTFKeys::samplers, _animationSamplers);
    _animation->SetData(GLTFKeys::channels, _animationChannels);
    _animations.push_back(_animation);
    root.SetData(GLTFKeys::animations, _animations);
  }
}

// Appends to out and keeps whatever out already held.
vlm::Result<void> MakeNodeArray(const std::vector<vlm::DictionaryRef>& nodes, vlm::ValueArray& out)
{
  out.reserve(out.size() + nodes.size());
  for (const vlm::DictionaryRef& node : nodes)
    out.emplace_back(node);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// File output

vlm::Result<void> GLTFExporter::WriteGLTF()
{
  if (!_jsonDoc)
    return VLM_ERROR(ILLEGALARGUMENT, "GLTFExporter Uninitialized.");
  vlm::String text;
  VLM_TRY(vlm::Host()->core->ConvertToJSON(*_jsonDoc, true, text));
  // The same output file as "glb" output, rather than a plain text file, so that a failed save keeps the old file.
  FilePtr file;
  VLM_TRY_ASSIGN(file, CreateOutputFile(_filename));
  VLM_TRY(WriteOutputBytes(*file, _filename, BytesOf(text)));
  // The file replaces _filename only here. If an earlier step fails, the file is freed unfinished
  // and the old file stays in place.
  return FinishOutputFile(*file, _filename);
}

vlm::Result<void> GLTFExporter::WriteGLB()
{
  if (!_jsonDoc)
    return VLM_ERROR(ILLEGALARGUMENT, "GLTFExporter Uninitialized.");
  // The length fields are filled in by WriteGLBFileInPieces from the chunk sizes.
  GLBHeader header;
  vlm::String text;
  VLM_TRY(vlm::Host()->core->ConvertToJSON(*_jsonDoc, false, text));
  vlm::ByteArray json = ToBytes(text);
  // The JSON chunk must already be a multiple of four bytes, as SetGLBLengths requires. The BIN
  // pieces are padded later by the writer.
  VLM_TRY(PadToAlignment(json, 4, 0x20));
  // The buffer's pieces are written one after another without first being joined into a single
  // array.
  return WriteGLBFileInPieces(header, json, _glbBuffer.GetPieces(), _filename);
}

// ---------------------------------------------------------------------------------------------------------------
// Buffer, buffer view and accessor entries

vlm::Result<int32_t> GLTFExporter::AddBuffer(GLTFBuffer& buffer)
{
  // In binary mode the entry has no uri, because its data is the file's BIN chunk. In text mode
  // the data URI is moved into the entry, leaving buffer._uri empty. The returned index is the
  // entry's position in _buffers, so the third buffer gets 2.
  vlm::DictionaryRef entry = vlm::NewDictionary();
  if (!_settings._binary)
    entry->SetData(GLTFKeys::uri, std::move(buffer._uri));
  entry->SetData(GLTFKeys::byteLength, buffer._byteLength);
  _buffers.emplace_back(std::move(entry));
  return static_cast<int32_t>(_buffers.size() - 1);
}

// Returns the view's position in _bufferViews. The target is written only when the caller asks for
// it.
vlm::Result<int32_t> GLTFExporter::AddBufferView(const GLTFBufferView& view, int32_t bufferIndex, bool leaveOutTarget)
{
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::buffer, bufferIndex);
  entry->SetData(GLTFKeys::byteOffset, view._byteOffset);
  entry->SetData(GLTFKeys::byteLength, view._byteLength);
  if (!leaveOutTarget)
    entry->SetData(GLTFKeys::target, view._target);
  if (view._byteStride > 12)
    entry->SetData(GLTFKeys::byteStride, view._byteStride);
  _bufferViews.emplace_back(std::move(entry));
  return static_cast<int32_t>(_bufferViews.size() - 1);
}

// If reading min or max fails, the method returns before the entry is added, so the indices
// returned earlier stay valid.
vlm::Result<int32_t> GLTFExporter::AddAccessor(const GLTFAccessor& accessor, int32_t bufferViewIndex)
{
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::bufferView, bufferViewIndex);
  entry->SetData(GLTFKeys::type, accessor._type);
  entry->SetData(GLTFKeys::componentType, accessor._componentType);
  entry->SetData(GLTFKeys::count, accessor._count);
  entry->SetData(GLTFKeys::byteOffset, accessor._byteOffset);
  vlm::ValueArray min, max;
  VLM_TRY(accessor.GetMin(min));
  VLM_TRY(accessor.GetMax(max));
  entry->SetData(GLTFKeys::min, std::move(min));
  entry->SetData(GLTFKeys::max, std::move(max));
  _accessors.emplace_back(std::move(entry));
  return static_cast<int32_t>(_accessors.size() - 1);
}

vlm::Result<int32_t> GLTFExporter::AddGLBBufferView(vlm::ByteArray&& imageBytes)
{
  GLTFBufferView view(34962);
  // The length is read before the move on the next line gives the bytes away.
  view._byteLength = static_cast<int64_t>(imageBytes.size());
  view._byteOffset = _glbBuffer.AppendTakenBytes(std::move(imageBytes));
  // The view points at buffer 0 and has no target.
  return AddBufferView(view, 0, true);
}

// ---------------------------------------------------------------------------------------------------------------
// Scene helpers

vlm::SceneObject* BakeObject(vlm::Document* doc, vlm::SceneObject* op)
{
  // Turns op's current state into new objects in doc while keeping inheritance. Only the first
  // result is kept, and any others are freed here. The result is null when the command fails or
  // produces nothing.
  vlm::CommandArguments command;
  command.doc = doc;
  command.op = op;
  command.settings.SetBool(vlm::ModelingCommand::KeepInheritance, true);
  const bool done = vlm::Host()->scene->RunModelingCommand(vlm::ModelingCommand::CurrentStateToObject, command);
  vlm::SceneObject* baked = done && !command.result.empty() ? command.result[0] : nullptr;
  for (vlm::SceneObject* made : command.result)
    if (made != baked)
      vlm::Host()->scene->FreeObject(made);
  return baked;
}

// With single set, only op and its descendants are visited; otherwise op's later siblings too.
// Only polygon objects that have both points and polygons tags are triangulated. The first failing
// command stops the walk with false.
bool TriangulateObjects(vlm::Document* doc, vlm::SceneObject* op, bool single)
{
  for (; op; op = single ? nullptr : op->GetNextSibling())
  {
    if (op->GetType() == vlm::ObjectType::Polygon && op->GetTag(vlm::TagType::Points) &&
        op->GetTag(vlm::TagType::Polygons))
    {
      vlm::CommandArguments command;
      command.doc = doc;
      command.op = op;
      if (!vlm::Host()->scene->RunModelingCommand(vlm::ModelingCommand::Triangulate, command))
        return false;
    }
    if (!TriangulateObjects(doc, op->GetFirstChild(), false))
      return false;
  }
  return true;
}

void FreeObjects(vlm::SceneObject* op, bool single)
{
  while (op)
  {
    // The sibling is read before op is freed, because op cannot be used afterwards.
    vlm::SceneObject* next = single ? nullptr : op->GetNextSibling();
    FreeObjects(op->GetFirstChild(), true);
    vlm::Host()->scene->FreeObject(op);
    op = next;
  }
}

// The frame is turned into a time at the document's frame rate before the document is evaluated.
vlm::Result<void> SetDocumentFrame(vlm::Document* doc, int32_t frame)
{
  if (!doc)
    return VLM_ILLEGAL_ARGUMENT("doc");
  doc->SetTime(vlm::Time(frame, doc->GetFrameRate()));
  if (!doc->Evaluate(true, true, true))
    return VLM_ERROR(ILLEGALSTATE, "The document could not be evaluated at frame " + std::to_string(frame) + ".");
  return {};
}

// A source without a tag of that type is not an error. A clone of the tag is inserted into target,
// and the source keeps its own tag.
vlm::Result<void> CopyTag(vlm::SceneObject* source, vlm::SceneObject* target, int32_t type)
{
  vlm::Tag* tag = source->GetTag(type);
  if (!tag)
    return {};
  vlm::Tag* clone = tag->GetClone();
  if (!clone)
    return VLM_ERROR(OUTOFMEMORY, "");
  target->InsertTag(clone);
  return {};
}

// Polygon, null and joint objects are always exportable. A camera is exportable only with one of
// two projections, and every other type is not.
bool IsExportableObject(const vlm::SceneObject* op)
{
  if (!op)
    return false;
  switch (op->GetType())
  {
  case vlm::ObjectType::Polygon:
  case vlm::ObjectType::Null:
  case vlm::ObjectType::Joint: return true;
  case vlm::ObjectType::Camera: return op->GetProjection() == 0 || op->GetProjection() == 1;
  default: return false;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Scene walk

vlm::Result<void> GLTFExporter::AddNodes(vlm::SceneObject* op, vlm::ValueArray& parent, bool single)
{
  for (; op; op = single ? nullptr : op->GetNextSibling())
    VLM_TRY(AddNode(op, parent));
  return {};
}

// The node is appended, and its index recorded in parent, before its children are walked. Children
// therefore get later indices, and an empty node can be removed by popping the last entries.
vlm::Result<void> GLTFExporter::AddNode(vlm::SceneObject* op, vlm::ValueArray& parent)
{
  vlm::DictionaryRef node = vlm::NewDictionary();
  node->SetData(GLTFKeys::name, op->GetName());
  // Translation, rotation and scale are written only when the corrected local matrix is not the
  // identity, or when op has transform tracks.
  if (!IsIdentityMatrix(WithCameraHalfTurns(op, op->GetLocalMatrix(), _settings._flipZ)) || HasTransformTracks(op))
  {
    vlm::ValueArray translation, rotation, scale;
    VLM_TRY(ExtractNodeTRS(op, translation, rotation, scale, _settings._scale, _settings._flipZ));
    node->SetData(GLTFKeys::translation, std::move(translation));
    node->SetData(GLTFKeys::rotation, std::move(rotation));
    node->SetData(GLTFKeys::scale, std::move(scale));
  }
  _nodes.push_back(node);
  // The node's index is its position in _nodes. Removing empty nodes pops only the last entries,
  // so indices already handed out stay valid.
  const int32_t nodeIndex = static_cast<int32_t>(_nodes.size() - 1);
  parent.emplace_back(nodeIndex);

  // The baked copy lost its morph tag to the bake; the targets are read from its source's tag.
  vlm::SceneObject* source = FindAuxSource(op);
  if (source && source->GetType() == vlm::ObjectType::Polygon && _settings._morphTagTargets && HasMorphTargets(source))
    VLM_TRY(CopyTag(source, op, vlm::TagType::PoseMorph));

  bool empty = true;
  // An object that cannot be exported is still kept as a node if some of its children survive.
  if (IsExportableObject(op))
  {
    VLM_TRY_ASSIGN(empty, AddNodeContent(op, source, *node));
  }
  if (vlm::SceneObject* child = op->GetFirstChild())
  {
    vlm::ValueArray children;
    VLM_TRY(AddNodes(child, children, false));
    if (!children.empty())
    {
      empty = false;
      node->SetData(GLTFKeys::children, std::move(children));
    }
  }
  // Every child of an empty node was removed the same way, so the last entries are this node's.
  if (empty)
  {
    // For example, if parent held [3, 5] and node 5 got nothing, parent becomes [3] and _nodes
    // shrinks back to five entries.
    parent.pop_back();
    _nodes.pop_back();
  }
  return {};
}

vlm::Result<bool> GLTFExporter::AddNodeContent(vlm::SceneObject* op, vlm::SceneObject* source,
                                               vlm::DataDictionary& node)
{
  bool empty = true;
  // A polygon object becomes a mesh only if it has triangles after triangulation.
  const bool hasMesh = op->GetType() == vlm::ObjectType::Polygon && HasTriangles(op);
  if (hasMesh)
  {
    empty = false;
    int32_t meshIndex = 0;
    VLM_TRY_ASSIGN(meshIndex, AddObjectMesh(op));
    node.SetData(GLTFKeys::mesh, meshIndex);
  }
  if (op->GetType() == vlm::ObjectType::Camera && _settings._exportCameras)
  {
    empty = false;
    std::unique_ptr<norvax::GLTFCamera> camera;
    VLM_TRY(norvax::CreateCamera(camera, op, _settings, _doc));
    int32_t cameraIndex = 0;
    VLM_TRY_ASSIGN(cameraIndex, AddCamera(*camera));
    node.SetData(GLTFKeys::camera, cameraIndex);
  }
  // A skin needs the mesh it deforms.
  if (op->GetType() == vlm::ObjectType::Joint || (hasMesh && GetWeightTag(op)))
  {
    empty = false;
    // The node was appended last, before its children are walked.
    VLM_TRY(CollectSkinData(source, _nodes.back(), static_cast<int32_t>(_nodes.size() - 1)));
  }
  // Animation counts as content as well, so a node whose only content is animation is kept.
  bool withoutAnimation = true;
  VLM_TRY_ASSIGN(withoutAnimation, AddNodeAnimations(op, source, static_cast<int32_t>(_nodes.size() - 1)));
  // The node is empty only when it got no mesh, no camera, no skin data and no animation in use.
  return empty && withoutAnimation;
}

vlm::Result<bool> GLTFExporter::AddNodeAnimations(vlm::SceneObject* op, vlm::SceneObject* source, int32_t nodeIndex)
{
  const GLTFOptions& s = _settings;
  const bool wanted = s._exportAnimation || s._pointAnimationTargets || s._morphTagTargets || s._exportJointAnimation;
  // A null source is never treated as animated. Baking alone is not enough: at least one of the
  // four animation options must also be on.
  if (!wanted || !(IsAnimated(source, _doc) || s._bakeAnimation))
    return true;
  norvax::GLTFAnimationSet set;
  // Baking evaluates the document, which moves the source object, not its baked copy.
  VLM_TRY(ExtractAnimations(source && s._bakeAnimation ? source : op, set, s._flipZ));
  if (!set.HasAnimationInUse())
    return true;
  VLM_TRY(AddAnimations(set, nodeIndex));
  return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Node transforms and object tests

vlm::Matrix WithoutScaleSigns(vlm::Matrix m, const vlm::Vector& scale)
{
  // Each axis whose scale component is negative is reversed. For a scale of (-2, 1, 1), only the x
  // axis is negated.
  const auto unsign = [](vlm::Vector& axis, double component)
  {
    if (component < 0.0)
      axis = {-axis.x, -axis.y, -axis.z};
  };
  unsign(m.xAxis, scale.x);
  unsign(m.yAxis, scale.y);
  unsign(m.zAxis, scale.z);
  return m;
}

vlm::Matrix WithCameraHalfTurns(const vlm::SceneObject* op, const vlm::Matrix& local, bool flip)
{
  // The matrix is left as it is when the flip is on or op is null.
  if (flip || !op)
    return local;
  const auto isCamera = [](const vlm::SceneObject* object)
  { return object && object->GetType() == vlm::ObjectType::Camera; };
  const vlm::Matrix halfTurn = RotationAboutY(std::numbers::pi);
  vlm::Matrix turned = isCamera(op) ? Multiply(local, halfTurn) : local;
  // A camera that is itself a child of a camera gets both corrections.
  return isCamera(op->GetParent()) ? Multiply(Inverse(halfTurn), turned) : turned;
}

vlm::Result<void> ExtractNodeTRS(vlm::SceneObject* op, vlm::ValueArray& translation, vlm::ValueArray& rotation,
                                 vlm::ValueArray& scale, double unitScale, bool flip)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  const vlm::Vector objectScale = op->GetScale();
  // A half turn about Y only negates x and z, so it keeps each axis's length and commutes with the scale's signs.
  const vlm::Matrix local = WithCameraHalfTurns(op, WithoutScaleSigns(op->GetLocalMatrix(), objectScale), flip);
  // With the flip on, the translation's z is negated here, while the rotation takes the flip
  // inside HPBToQuaternion.
  const double z = flip ? -local.offset.z : local.offset.z;
  // Only the translation is multiplied by unitScale. An offset of (1, 2, 3) with a unitScale of 10
  // becomes (10, 20, 30), or (10, 20, -30) with the flip.
  VLM_TRY(MakeVectorValues(vlm::Vector{local.offset.x * unitScale, local.offset.y * unitScale, z * unitScale},
                           translation));
  Quaternion q;
  VLM_TRY_ASSIGN(q, HPBToQuaternion(MatrixToHPB(local, 6), flip));
  VLM_TRY(MakeVectorValues(vlm::Vector{q.x, q.y, q.z}, rotation));
  // The quaternion's w is appended after x, y and z.
  rotation.emplace_back(static_cast<float>(q.w));
  // The scale keeps its signs, because WithoutScaleSigns took them out of the rotation.
  VLM_TRY(MakeVectorValues(objectScale, scale));
  // JSON holds no infinity or NaN, and the writer would only name a path in the file.
  for (const vlm::ValueArray* values : {&translation, &rotation, &scale})
    for (const vlm::DataValue& value : *values)
      if (!std::isfinite(value.As<float>()))
        return VLM_ERROR(ILLEGALARGUMENT, "Object \"" + op->GetName().Std() +
                                              "\": its position, rotation or scale is not a finite Float32");
  return {};
}

bool HasPolygonData(const vlm::SceneObject* op)
{
  return op && op->GetTag(vlm::TagType::Points) && op->GetTag(vlm::TagType::Polygons);
}

// Finds the track of one real component of a vector parameter.
vlm::Track* FindComponentTrack(const vlm::SceneObject* op, int32_t parameter, int32_t component)
{
  return op->FindTrack(vlm::ParameterId({parameter, vlm::DataType::Vector}, {component, vlm::DataType::Real}));
}

bool HasVectorTrack(const vlm::SceneObject* op, int32_t parameter)
{
  if (!op)
    return false;
  for (int32_t component : {vlm::VectorComponent::X, vlm::VectorComponent::Y, vlm::VectorComponent::Z})
    if (FindComponentTrack(op, parameter, component))
      return true;
  return false;
}

bool HasTransformTracks(const vlm::SceneObject* op)
{
  return HasVectorTrack(op, vlm::ObjectParameter::Position) || HasVectorTrack(op, vlm::ObjectParameter::Rotation) ||
         HasVectorTrack(op, vlm::ObjectParameter::Scale);
}

// The object is treated as animated when any joint of its weight tag has transform tracks. A
// missing joint is not counted.
bool HasAnimatedJoints(const vlm::SceneObject* op, const vlm::Document* doc)
{
  vlm::Tag* tag = op && doc ? op->GetTag(vlm::TagType::Weights) : nullptr;
  vlm::WeightsLibrary* weights = vlm::GetWeightsLibrary();
  if (!tag || !weights)
    return false;
  const int32_t count = weights->GetJointCount(tag);
  for (int32_t j = 0; j < count; ++j)
    if (HasTransformTracks(weights->GetJoint(tag, j, doc)))
      return true;
  return false;
}

bool IsAnimated(const vlm::SceneObject* op, const vlm::Document* doc)
{
  return op && doc &&
         (HasTransformTracks(op) || HasPointAnimationTrack(op) || HasMorphTargets(op) || HasAnimatedJoints(op, doc));
}

// ---------------------------------------------------------------------------------------------------------------
// Animations

vlm::Result<void> GLTFExporter::ExtractAnimations(vlm::SceneObject* op, norvax::GLTFAnimationSet& set, bool flip)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // An error already stored in the set is returned first.
  VLM_TRY(set._error);
  GLTFBuffer& data = _settings._binary ? _glbBuffer : set._buffer;
  // Every rotation animation counts into the same export-wide total.
  if (set._rotationAnimation)
    set._rotationAnimation->_insertedKeyframes = &_insertedRotationKeyframes;
  VLM_TRY(set.Extract(data, op, _doc, flip, _settings));
  // In text mode the set's own buffer is encoded as a data URI, which AddAnimations then moves
  // into a buffer entry.
  if (!_settings._binary)
    VLM_TRY(set._buffer.EncodeDataUri());
  return {};
}

vlm::Result<void> GLTFExporter::AddAnimations(norvax::GLTFAnimationSet& set, int32_t node)
{
  if (!set.HasAnimationInUse())
    return {};
  int32_t buffer = 0;
  // In binary mode the animation data lives in _glbBuffer at index 0, so no buffer entry is added
  // here.
  if (!_settings._binary)
  {
    VLM_TRY_ASSIGN(buffer, AddBuffer(set._buffer));
  }
  // Null animations in the set are skipped.
  for (const norvax::GLTFAnimation* animation : set.GetAnimations())
    if (animation)
      VLM_TRY(AddAnimation(buffer, node, *animation, _animationSamplers, _animationChannels));
  return {};
}

vlm::Result<void> GLTFExporter::AddAnimation(int32_t buffer, int32_t node, const norvax::GLTFAnimation& animation,
                                             vlm::ValueArray& samplers, vlm::ValueArray& channels)
{
  if (!animation.IsInUse())
    return {};
  int32_t view = 0, input = 0, output = 0, sampler = 0;
  // A single view without a target holds both accessors of the animation, its input and its
  // output.
  VLM_TRY_ASSIGN(view, AddBufferView(animation._bufferView, buffer, true));
  VLM_TRY_ASSIGN(input, AddAccessor(animation._input, view));
  VLM_TRY_ASSIGN(output, AddAccessor(animation._output, view));
  VLM_TRY_ASSIGN(sampler, AddAnimationSampler(input, output, animation._interpolation, samplers));
  return AddAnimationChannel(sampler, node, animation._path, channels);
}

vlm::Result<int32_t> GLTFExporter::AddAnimationSampler(int32_t input, int32_t output, const vlm::String& interpolation,
                                                       vlm::ValueArray& samplers)
{
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::input, input);
  entry->SetData(GLTFKeys::interpolation, interpolation);
  entry->SetData(GLTFKeys::output, output);
  samplers.emplace_back(std::move(entry));
  // The sampler's index is its position in the samplers array, and the channel refers to it by
  // that index.
  return static_cast<int32_t>(samplers.size() - 1);
}

vlm::Result<void> GLTFExporter::AddAnimationChannel(int32_t sampler, int32_t node, const vlm::String& path,
                                                    vlm::ValueArray& channels)
{
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::sampler, sampler);
  vlm::DictionaryRef target = vlm::NewDictionary();
  target->SetData(GLTFKeys::node, node);
  target->SetData(GLTFKeys::path, path);
  // The channel's target names the node index and the path that the sampler drives.
  entry->SetData(GLTFKeys::channelTarget, std::move(target));
  channels.emplace_back(std::move(entry));
  return {};
}
