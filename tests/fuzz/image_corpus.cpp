// Writes the tests' valid and broken image files into the folder given: image_corpus tests/fuzz/corpus/image
#include "image_files.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::cerr << "usage: image_corpus FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  auto files = vlmtest::ValidImageFiles();
  for (auto& broken : vlmtest::BrokenImageFiles())
    files.push_back(std::move(broken));
  for (const auto& file : files)
    std::ofstream(folder / file.name, std::ios::binary) << file.bytes;
  std::cout << files.size() << " files in " << folder.string() << "\n";
  return 0;
}
