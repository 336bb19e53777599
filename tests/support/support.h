// Helpers for tests: output paths, the plug-in loaded like velmora loads it, child processes, and reading glTF files
// back with tinygltf.
#pragma once

#include "application.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <tiny_gltf.h>
#include <vector>

namespace vlmtest
{

constexpr int32_t GLTF_SAVER_ID = 1041129;

// name under the test output folder (VLM_TEST_OUTPUT), whose folders are made on demand. Every glTF file a test writes
// goes there, so that the Khronos validator checks it after the tests.
std::string OutputPath(const std::string& name);

// The built plug-in (VLM_PLUGIN_DIR) loaded through the host application; diagnostic lines and the questions asked
// are collected. Check IsLoaded() first.
class LoadedHost
{
public:
  LoadedHost();

  bool IsLoaded() const { return app.FindSaver(GLTF_SAVER_ID) != nullptr; }
  // Saves doc with the glTF saver, as the active document: a FILEERROR value.
  int32_t Export(vlm::Document* doc, const std::string& path, const host::SettingTexts& settings = {},
                 int32_t flags = static_cast<int32_t>(vlm::SCENEFILTER::OBJECTS));

  host::Application app;
  std::vector<std::string> diagnostics;
  std::vector<std::string> questions;
  // The answer to every question.
  int32_t answer = vlm::GEMB_R_V_NO;
};

// A plug-in folder under the test output: the built plug-in with its resources, a copy of it under another name, and
// the test plug-ins (VLM_TEST_PLUGIN_DIR), two of whose module records the host must refuse.
std::string MixedPluginFolder();

struct ProcessResult
{
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with the arguments (no shell), standard input from /dev/null, and collects its output.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);
// The built velmora (next to the plug-in).
ProcessResult RunVelmora(const std::vector<std::string>& args);

// Loads a .gltf or .glb file with tinygltf (images decoded); fails on a load error or a reported error.
::testing::AssertionResult LoadGltf(const std::string& path, tinygltf::Model& model);
// The JSON of a .gltf file, or of a .glb file's JSON chunk; fails the test and gives null when it can't be read.
nlohmann::json ReadGltfJson(const std::string& path);

// A 4x4 matrix in glTF's column-major order.
using Mat4 = std::array<double, 16>;
Mat4 MultiplyMat4(const Mat4& a, const Mat4& b);
// The node's matrix, or its translation, rotation and scale as one matrix: T * R * S.
Mat4 NodeLocalMatrix(const tinygltf::Node& node);
// Every node's global matrix, by node index, through the hierarchy of the scenes. A child index out of range or a node
// reached twice fails the test.
std::vector<Mat4> NodeGlobalMatrices(const tinygltf::Model& model);

// The elements of a VEC3 FLOAT accessor; another accessor fails the test and gives none.
std::vector<vlm::Vector> AccessorVectors(const tinygltf::Model& model, int accessor);
// Every component of every element of a FLOAT accessor, in order.
std::vector<float> AccessorFloats(const tinygltf::Model& model, int accessor);
// Every component of an UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT accessor (indices, joints), in order.
std::vector<uint32_t> AccessorIndices(const tinygltf::Model& model, int accessor);

// An animation sampler as read back: width values per keyframe (three times as many for "CUBICSPLINE"), sampled with
// glTF's interpolation rules.
struct Sampler
{
  std::vector<float> input, output;
  std::string interpolation;
  size_t width = 3;

  // Keyframe k's value c (the middle of in-tangent, value, out-tangent for "CUBICSPLINE").
  double Value(size_t k, size_t c) const;
  double InTangent(size_t k, size_t c) const;
  double OutTangent(size_t k, size_t c) const;
  // Value c at time t, clamped outside the keyframes.
  double At(double t, size_t c) const;
};
// The model's sampler, with width values per keyframe.
Sampler ReadSampler(const tinygltf::Model& model, const tinygltf::AnimationSampler& sampler, size_t width);

// One exported form of a sample scene, for tests run over several: the file, whether Z is flipped, and the export unit
// with its scale (the sample documents are in centimetres).
struct ExportForm
{
  std::string file;
  bool flipZ;
  const char* unit;
  double unitScale;
};
inline void PrintTo(const ExportForm& form, std::ostream* os)
{
  *os << form.file;
}

} // namespace vlmtest
