// The function table the host hands to a plug-in, and the plug-in kinds it can register.
#pragma once

#include "vlm/bitmap.h"
#include "vlm/data.h"
#include "vlm/material.h"
#include "vlm/result.h"
#include "vlm/scene.h"
#include "vlm/types.h"

#include <cstdint>
#include <vector>

namespace vlm
{

constexpr int32_t API_VERSION = 20017;

namespace PluginType
{
constexpr int32_t SceneSaver = 16;
} // namespace PluginType

enum class SCENEFILTER : int32_t
{
  NONE = 0,
  OBJECTS = 1,
  MATERIALS = 2,
};

enum class FILEERROR : int32_t
{
  NONE = 0,
  OPEN = -1,
  CLOSE = -2,
  READ = -3,
  WRITE = -4,
  SEEK = -5,
  INVALID = -6,
  OUTOFMEMORY = -7,
  USERBREAK = -8,
  WRONG_VALUE = -100,
  UNKNOWN_VALUE = -105,
};

enum class FILEOPEN : int32_t
{
  APPEND = 0,
  READ = 1,
  WRITE = 2,
  // A new file that takes the place of the one named only when BaseFile::Commit succeeds.
  REPLACE = 3,
};

enum : int32_t
{
  GEMB_YESNO = 4,
  GEMB_ICONQUESTION = 32,
  GEMB_R_V_YES = 6,
  GEMB_R_V_NO = 7,
};

// The data object of a plug-in node; the host keeps one per settings node.
class NodeData
{
public:
  virtual ~NodeData() = default;
  virtual bool InitNode(Node* node) = 0;
  virtual bool IsParameterEnabled(Node* node, const ParameterId& id) = 0;
};

class SceneSaverData : public NodeData
{
public:
  virtual FILEERROR SaveScene(Node* node, const Filename& name, Document* doc, int32_t flags) = 0;
};

using SceneSaverAlloc = SceneSaverData* (*)();

// A file on disk, opened in one of the FILEOPEN modes.
//
// FILEOPEN::REPLACE writes a whole file safely: the bytes go to a new file of the host's own beside the named file
// (beside the file a symbolic link leads to), and Commit puts it in the named file's place in one step, with the
// permissions of the file it replaces. Until then the named file is neither opened nor changed; closing or freeing
// the object without Commit discards what was written. Opening fails at once when the named file may not be changed.
class BaseFile
{
public:
  virtual ~BaseFile() = default;
  virtual bool Open(const Filename& name, FILEOPEN mode) = 0;
  virtual bool WriteBytes(const void* data, int64_t size) = 0;
  virtual int64_t ReadBytes(void* data, int64_t size) = 0;
  virtual int64_t GetLength() const = 0;
  virtual bool Close() = 0;
  // Finishes a file opened with FILEOPEN::REPLACE: its bytes are stored and it replaces the named file; then closed.
  virtual bool Commit() = 0;
  virtual FILEERROR GetError() const = 0;
  // The system's reason for the last failure ("No space left on device"); empty when it gave none.
  virtual String GetErrorText() const = 0;
};

enum class TEXTENCODING : int32_t
{
  UTF8 = 1,
};

// Core framework services.
class CoreInterface
{
public:
  virtual ~CoreInterface() = default;
  virtual const InternedText* Intern(const char* text) = 0;
  // JSON text of a dictionary: indented when pretty, compact otherwise.
  virtual Result<void> ConvertToJSON(const DataDictionary& dict, bool pretty, String& out) = 0;
  // Standard Base64 (RFC 4648) without line breaks, appended to out.
  virtual Result<void> EncodeBase64(const uint8_t* data, int64_t size, String& out) = 0;
  // One diagnostic line; "@" and "&" in format are replaced by args in order.
  virtual void Diagnostic(const char* format, const std::vector<String>& args, const char* file, int line) = 0;

  // String resources of a plug-in: the folder's string table, or null when it can't be read.
  virtual void* InitResource(const Filename& folder) = 0;
  virtual String LoadString(void* resource, int32_t id) = 0;
  virtual void FreeResource(void* resource) = 0;
};

class FileInterface
{
public:
  virtual ~FileInterface() = default;
  virtual BaseFile* AllocBaseFile() = 0;
  virtual void FreeBaseFile(BaseFile* file) = 0;
  virtual bool FileExists(const Filename& name, bool isDirectory) = 0;
  virtual bool DeleteFile(const Filename& name) = 0;
  // A fresh name in the host's private temporary folder, with the suffix given.
  virtual Filename GetTempUrl(const char* suffix) = 0;
  virtual Result<void> WriteUtfFile(const Filename& name, const String& text, TEXTENCODING encoding, bool bom) = 0;
};

class SceneInterface
{
public:
  virtual ~SceneInterface() = default;
  virtual Document* GetActiveDocument() = 0;
  virtual void FreeDocument(Document* doc) = 0;
  // Frees the object with its children and tags, after taking it out of its hierarchy.
  virtual void FreeObject(SceneObject* op) = 0;
  virtual Tag* AllocTag(int32_t type) = 0;
  virtual void FreeTag(Tag* tag) = 0;
  // A track of the object's (or tag's) parameter that is not inserted into it (a temporary track); null on failure.
  virtual Track* AllocTrack(Node* op, const ParameterId& id) = 0;
  virtual void FreeTrack(Track* track) = 0;
  virtual bool RunModelingCommand(int32_t command, CommandArguments& data) = 0;
  // Factor that turns lengths in unit "from" into lengths in unit "to".
  virtual double GetUnitScaleFactor(const UnitScaleData& from, const UnitScaleData& to) = 0;
  virtual int32_t QuestionDialog(const String& text, int32_t flags) = 0;
  // A host library by id, or null when the host has none.
  virtual void* FindLibrary(int32_t id) = 0;

  virtual bool RegisterDescription(int32_t pluginId, const char* name, const Filename& resourceFolder) = 0;
  virtual bool RegisterSceneSaver(int32_t pluginId, const String& name, int32_t info, SceneSaverAlloc alloc,
                                  const char* description, const char* suffix, int32_t apiVersion) = 0;
};

// The table handed to vlm_main with action 1; apiVersion comes first.
struct FunctionTable
{
  int32_t apiVersion;
  CoreInterface* core;
  FileInterface* files;
  SceneInterface* scene;
  BitmapInterface* bitmaps;
  MaterialInterface* materials;
};

} // namespace vlm
