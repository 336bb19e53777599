// Image files made by the tests: small valid PNG, JPEG, BMP and TGA files of a known pattern in the forms the host
// reads, the same files broken (cut short, declaring more pixels than they hold, bad indices), and files of formats
// the host refuses. The fuzz target's regression corpus holds them too (image_corpus writes them).
#pragma once

#include "vlm/bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlmtest
{

struct Rgba
{
  int r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct ImageFile
{
  std::string name;
  std::string bytes;
  // What loading it gives.
  vlm::IMAGERESULT expected = vlm::IMAGERESULT::OK;
  // For a valid file: its pixels, row by row from the top, and whether it has alpha; a JPEG's only come close.
  int32_t width = 0, height = 0;
  std::vector<Rgba> pixels;
  bool alpha = false, lossy = false;
  // For a broken file: the pixel bytes its header declares, which the host must not allocate.
  uint64_t declaredBytes = 0;
};

// Valid files of every form the host reads.
std::vector<ImageFile> ValidImageFiles();
// Every valid file broken in the ways that apply to it, and files of formats the host does not read.
std::vector<ImageFile> BrokenImageFiles();

// A PNG of the samples as given (bit depth 8 or 16; colour type 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA) with extra
// chunks, each a type and its data, placed before the image data.
struct PngChunk
{
  std::string type;
  std::string data;
};
std::string MakePng(int32_t width, int32_t height, int bitDepth, int colourType, const std::vector<uint16_t>& samples,
                    const std::vector<PngChunk>& chunks = {});

} // namespace vlmtest
