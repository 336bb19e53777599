// Fuzz target: decoding any bytes as an image file fails or gives a picture, never crashes, hangs or reads astray.
#include "bitmap_decode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const host::MemoryImageSource source(data, size);
  host::DecodedImage image;
  if (host::DecodeImage(source, image) == vlm::IMAGERESULT::OK &&
      image.pixels.size() != size_t(image.width) * size_t(image.height) * size_t(image.components))
    __builtin_trap();
  return 0;
}
