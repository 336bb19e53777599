// The host's file services on POSIX: file objects, file names, temporary files and text files.
#pragma once

#include "vlm/host.h"

#include <cstdint>
#include <functional>
#include <string>

namespace host
{

// File objects (AllocBaseFile) follow these rules:
// - Open: WRITE creates or truncates, APPEND appends (creating the file), READ reads; a folder can't be opened.
// - REPLACE follows the symbolic links at the name to the file they end in, and fails when that file is a folder,
//   is no regular file, or may not be written (a read-only or immutable file). The new file is created exclusively,
//   never through a link, under a fresh short name in that file's folder; a name that is taken is passed over.
//   Commit gives it the old file's owner (where the system allows) and permission bits, flushes it to the disk and
//   renames it over the file. A hard link to the old file keeps the old content.
// - ReadBytes returns the number of bytes read; fewer than asked (end of file included) is a READ error.
// - GetError is NONE after each successful operation and never NONE after a failed one: OPEN, READ, WRITE, CLOSE,
//   OUTOFMEMORY when the system ran out of memory, INVALID for a call on a file that is not open (or Commit on a file
//   not opened with REPLACE), WRONG_VALUE for a negative size or a missing buffer. GetErrorText is the system's
//   reason for it.
class FileServices : public vlm::FileInterface
{
public:
  // A name for a new file in a folder; called again while the name it gave is taken.
  using TemporaryNames = std::function<std::string()>;
  // Random names such as ".vlm-k3x9q0a7mz.part".
  static std::string RandomTemporaryName();

  explicit FileServices(TemporaryNames temporaryNames = RandomTemporaryName);
  // Removes the temporary folder with everything in it.
  ~FileServices() override;
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;

  vlm::BaseFile* AllocBaseFile() override;
  void FreeBaseFile(vlm::BaseFile* file) override;
  // With isDirectory, whether name is a folder; otherwise whether it is something other than a folder.
  bool FileExists(const vlm::Filename& name, bool isDirectory) override;
  // Deletes a file (not a folder).
  bool DeleteFile(const vlm::Filename& name) override;
  // A name not yet used in a folder of this host only, made once (mode 0700) under $TMPDIR or /tmp. The suffix may
  // be given with or without its dot. Empty when the folder can't be made or the suffix holds a '/'.
  vlm::Filename GetTempUrl(const char* suffix) override;
  // Writes exactly the text's UTF-8 bytes: no byte-order mark, whatever bom says.
  vlm::Result<void> WriteUtfFile(const vlm::Filename& name, const vlm::String& text, vlm::TEXTENCODING encoding,
                                 bool bom) override;

private:
  // Makes the temporary folder on first use; empty when that fails.
  const std::string& TempFolder();

  TemporaryNames _temporaryNames;
  std::string _tempFolder;
  uint64_t _tempCount = 0;
};

} // namespace host
