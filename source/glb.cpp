// Writing the glTF binary container through the host's file objects.
#include "glb.h"

#include "gltfdata.h"
#include "vlm/plugin.h"

#include <array>
#include <string>
#include <vector>

namespace
{

// The file header holds magic, version and total length; each chunk header holds the chunk length
// then its type, all as 32-bit words.
constexpr uint64_t HEADER_SIZE = 12;
constexpr uint64_t CHUNK_HEADER_SIZE = 8;
// Lengths are stored as uint32, so every size must stay below 2^32.
constexpr uint64_t GLB_SIZE_LIMIT = uint64_t(1) << 32;

uint64_t SizeOf(std::span<const std::span<const uint8_t>> pieces)
{
  uint64_t size = 0;
  for (const std::span<const uint8_t> piece : pieces)
    size += piece.size();
  return size;
}

} // namespace

// Both chunk sizes must be multiples of 4. The bin chunk's header is counted only when binSize >
// 0, e.g. json 100 and bin 40 give 12+8+100+8+40 = 168, while bin 0 gives 120.
vlm::Result<void> SetGLBLengths(GLBHeader& header, uint64_t jsonSize, uint64_t binSize)
{
  if (jsonSize % 4 != 0)
    return VLM_ILLEGAL_ARGUMENT("json size % 4 == 0");
  if (binSize % 4 != 0)
    return VLM_ILLEGAL_ARGUMENT("bin size % 4 == 0");
  const uint64_t total = HEADER_SIZE + CHUNK_HEADER_SIZE + jsonSize + (binSize > 0 ? CHUNK_HEADER_SIZE + binSize : 0);
  if (total >= GLB_SIZE_LIMIT)
    return VLM_ERROR(ILLEGALSTATE, "GLB file of " + std::to_string(total) +
                                       " bytes is too large: its 32-bit lengths limit it to less than 4 GiB");
  header._length = static_cast<uint32_t>(total);
  header._jsonChunkLength = static_cast<uint32_t>(jsonSize);
  header._binChunkLength = static_cast<uint32_t>(binSize);
  return {};
}

vlm::Result<void> WriteGLBFile(GLBHeader& header, const vlm::ByteArray& json, const vlm::ByteArray& bin,
                               const vlm::Filename& name)
{
  // Wraps the single array as a one-piece list; the bytes are viewed, not copied.
  const std::span<const uint8_t> piece(bin);
  return WriteGLBFileInPieces(header, json, {&piece, 1}, name);
}

vlm::Result<void> WriteGLBFileInPieces(GLBHeader& header, const vlm::ByteArray& json,
                                       std::span<const std::span<const uint8_t>> bin, const vlm::Filename& name)
{
  static constexpr std::array<uint8_t, 3> ZEROS{};
  // Only views are collected; the padding is one extra piece of 0–3 zero bytes, e.g. 10 bin bytes
  // get (4-2)%4 = 2, while 12 get 0 thanks to the outer % 4.
  std::vector<std::span<const uint8_t>> padded(bin.begin(), bin.end());
  padded.emplace_back(ZEROS.data(), static_cast<size_t>((4 - SizeOf(bin) % 4) % 4));
  // Sizes are checked before the file is created, so a bad size leaves no file behind; the JSON is
  // not padded here and must already be a multiple of 4.
  VLM_TRY(SetGLBLengths(header, json.size(), SizeOf(padded)));
  FilePtr file;
  VLM_TRY_ASSIGN(file, CreateOutputFile(name));
  VLM_TRY(WriteGLBHeader(header, *file, name));
  VLM_TRY(WriteGLBChunk(header._jsonChunkType, json, *file, name));
  // An empty bin chunk is left out entirely, matching the total that SetGLBLengths computed
  // without its header.
  if (header._binChunkLength > 0)
    VLM_TRY(WriteGLBChunk(header._binChunkType, padded, *file, name));
  return FinishOutputFile(*file, name);
}

// Returns the file object to the host table that allocated it.
void FileDeleter::operator()(vlm::BaseFile* file) const
{
  vlm::Host()->files->FreeBaseFile(file);
}

vlm::Result<FilePtr> CreateOutputFile(const vlm::Filename& name)
{
  FilePtr file(vlm::Host()->files->AllocBaseFile());
  // A null allocation from the host is reported as out of memory.
  if (!file)
    return VLM_ERROR(OUTOFMEMORY, "Could not allocate BaseFile");
  if (!file->Open(name, vlm::FILEOPEN::REPLACE))
    return MakeFileError(name, file.get(), "Failed to create file");
  return file;
}

vlm::Result<void> WriteOutputBytes(vlm::BaseFile& file, const vlm::Filename& name, std::span<const uint8_t> bytes)
{
  // Empty pieces, such as zero padding, skip the write call.
  if (!bytes.empty() && !file.WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size())))
    return MakeFileError(name, &file, "Failed to write to file");
  return {};
}

vlm::Result<void> FinishOutputFile(vlm::BaseFile& file, const vlm::Filename& name)
{
  if (!file.Commit())
    return MakeFileError(name, &file, "Failed to write to file");
  return {};
}

vlm::Result<void> WriteGLBHeader(const GLBHeader& header, vlm::BaseFile& file, const vlm::Filename& name)
{
  // Magic, version and total length are written little-endian at offsets 0, 4 and 8.
  std::array<uint8_t, HEADER_SIZE> bytes;
  StoreLittleEndian(bytes.data(), header._magic);
  StoreLittleEndian(bytes.data() + 4, header._version);
  StoreLittleEndian(bytes.data() + 8, header._length);
  return WriteOutputBytes(file, name, bytes);
}

vlm::Result<void> WriteGLBChunk(uint32_t type, const vlm::ByteArray& data, vlm::BaseFile& file,
                                const vlm::Filename& name)
{
  const std::span<const uint8_t> piece(data);
  return WriteGLBChunk(type, {&piece, 1}, file, name);
}

vlm::Result<void> WriteGLBChunk(uint32_t type, std::span<const std::span<const uint8_t>> pieces, vlm::BaseFile& file,
                                const vlm::Filename& name)
{
  const uint64_t size = SizeOf(pieces);
  // Rejected here as well because the chunk length field is 32 bits.
  if (size >= GLB_SIZE_LIMIT)
    return VLM_ILLEGAL_ARGUMENT("data size < 4 GiB");
  std::array<uint8_t, CHUNK_HEADER_SIZE> bytes;
  StoreLittleEndian(bytes.data(), static_cast<uint32_t>(size));
  StoreLittleEndian(bytes.data() + 4, type);
  VLM_TRY(WriteOutputBytes(file, name, bytes));
  for (const std::span<const uint8_t> piece : pieces)
    VLM_TRY(WriteOutputBytes(file, name, piece));
  return {};
}

vlm::Error MakeFileError(const vlm::Filename& name, vlm::BaseFile* file, const char* message)
{
  // Without a file object there is no error code to read, so the class is NULLPTR.
  if (!file)
    return VLM_ERROR(NULLPTR, std::string("No file object: ") + message + ": " + name.GetString().Std());
  const vlm::FILEERROR code = file->GetError();
  std::string text =
      "Error (" + std::to_string(static_cast<int32_t>(code)) + "): " + message + ": " + name.GetString().Std();
  // The host's reason is appended in parentheses only when it is non-empty.
  if (const vlm::String reason = file->GetErrorText(); !reason.IsEmpty())
    text += " (" + reason.Std() + ")";
  // Only the out-of-memory and unknown codes keep a matching class; every other code becomes
  // UNEXPECTED.
  switch (code)
  {
  case vlm::FILEERROR::OUTOFMEMORY: return VLM_ERROR(OUTOFMEMORY, text);
  case vlm::FILEERROR::UNKNOWN_VALUE: return VLM_ERROR(UNKNOWN, text);
  // Code 0 included: the operation failed even when the host kept no reason.
  default: return VLM_ERROR(UNEXPECTED, text);
  }
}
