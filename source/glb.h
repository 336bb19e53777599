// The glTF binary container: header, chunks, and the file routines that write them.
#pragma once

#include "vlm/containers.h"
#include "vlm/host.h"
#include "vlm/result.h"
#include "vlm/types.h"

#include <cstdint>
#include <memory>
#include <span>

// The container's header fields in file order; the lengths are filled by WriteGLBFile.
struct GLBHeader
{
  uint32_t _magic = 0x46546C67; // "glTF"
  uint32_t _version = 2;
  uint32_t _length = 0; // the whole file
  uint32_t _jsonChunkLength = 0;
  uint32_t _jsonChunkType = 0x4E4F534A; // "JSON"
  uint32_t _binChunkLength = 0;
  uint32_t _binChunkType = 0x004E4942; // "BIN\0"
};

// Fills the lengths for chunks of the given sizes (multiples of 4); a total of 4 GiB or more is an error.
vlm::Result<void> SetGLBLengths(GLBHeader& header, uint64_t jsonSize, uint64_t binSize);
// Writes header, JSON chunk and, when bin holds bytes, the BIN chunk as the file name; both arrays already padded.
vlm::Result<void> WriteGLBFile(GLBHeader& header, const vlm::ByteArray& json, const vlm::ByteArray& bin,
                               const vlm::Filename& name);
// The same with the BIN chunk's data in pieces that follow each other, padded here with zeros to four bytes.
vlm::Result<void> WriteGLBFileInPieces(GLBHeader& header, const vlm::ByteArray& json,
                                       std::span<const std::span<const uint8_t>> bin, const vlm::Filename& name);

struct FileDeleter
{
  void operator()(vlm::BaseFile* file) const;
};
// A host file object, freed through the host.
using FilePtr = std::unique_ptr<vlm::BaseFile, FileDeleter>;

// The output file: one open file whose bytes replace name only when FinishOutputFile succeeds, so a failed or
// concurrent save never leaves a partial file under name. Freeing it unfinished leaves name as it was.
vlm::Result<FilePtr> CreateOutputFile(const vlm::Filename& name);
// Appends bytes to the output file of name.
vlm::Result<void> WriteOutputBytes(vlm::BaseFile& file, const vlm::Filename& name, std::span<const uint8_t> bytes);
// Puts the written output file in name's place.
vlm::Result<void> FinishOutputFile(vlm::BaseFile& file, const vlm::Filename& name);
// Appends magic, version and length.
vlm::Result<void> WriteGLBHeader(const GLBHeader& header, vlm::BaseFile& file, const vlm::Filename& name);
// Appends the chunk's length and type, then its data.
vlm::Result<void> WriteGLBChunk(uint32_t type, const vlm::ByteArray& data, vlm::BaseFile& file,
                                const vlm::Filename& name);
vlm::Result<void> WriteGLBChunk(uint32_t type, std::span<const std::span<const uint8_t>> pieces, vlm::BaseFile& file,
                                const vlm::Filename& name);
// The error of a failed operation on the file of name: "Error (<code>): <message>: <name>", followed by the
// system's reason in parentheses when the host gives one. Also with code 0: the operation failed all the same.
vlm::Error MakeFileError(const vlm::Filename& name, vlm::BaseFile* file, const char* message);
