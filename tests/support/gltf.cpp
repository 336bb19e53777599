// tinygltf's implementation lives here, once for all tests; images are decoded with the system's stb library.
#define TINYGLTF_IMPLEMENTATION
#include "support.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vlmtest
{

::testing::AssertionResult LoadGltf(const std::string& path, tinygltf::Model& model)
{
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  // Only a path ending in ".glb" takes the binary loader; every other path is parsed as glTF JSON
  // text, whatever its bytes.
  const bool binary = path.ends_with(".glb");
  const bool loaded = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                             : loader.LoadASCIIFromFile(&model, &error, &warning, path);
  // A load that returns true but still fills `error` counts as a failure. Warnings alone never
  // fail, and they are shown only next to an error.
  if (!loaded || !error.empty())
    return ::testing::AssertionFailure() << "tinygltf cannot load " << path << ": " << error << warning;
  return ::testing::AssertionSuccess();
}

// Returns the file's raw JSON, taken from a GLB's JSON chunk or from the whole text file. On any
// error it adds a non-fatal gtest failure and returns a null json, so callers must check for null
// before indexing.
nlohmann::json ReadGltfJson(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    ADD_FAILURE() << "cannot read " << path;
    return nullptr;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string_view text = bytes;
  // GLB: a 12-byte header, then the JSON chunk's length and type and the chunk itself.
  if (text.starts_with("glTF"))
  {
    // The chunk length is copied byte for byte, so no unaligned read happens at offset 12.
    uint32_t length = 0;
    if (text.size() >= 20)
      std::memcpy(&length, text.data() + 12, sizeof length);
    // The size test comes first because it guards both `substr(16, 4)` and the unsigned
    // `text.size() - 20`. For a 100-byte file, lengths up to 80 pass and 81 fails.
    if (text.size() < 20 || text.substr(16, 4) != "JSON" || length > text.size() - 20)
    {
      ADD_FAILURE() << path << " has no JSON chunk";
      return nullptr;
    }
    // Only the JSON chunk's bytes are parsed; any chunk after it is left out.
    text = text.substr(20, length);
  }
  // With no callback and exceptions off, bad input yields a discarded value instead of throwing.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded())
  {
    ADD_FAILURE() << path << " is not valid JSON";
    return nullptr;
  }
  return json;
}

namespace
{

// Where an accessor's components are: its first element, the distance between elements, and their shape.
struct AccessorLayout
{
  // Points at the first element's first component inside the buffer's data, so it dangles once the
  // model's buffers change.
  const uint8_t* data = nullptr;
  size_t count = 0;
  // Components per element, e.g. 3 for VEC3.
  size_t components = 0;
  // Bytes from one element's start to the next, which can exceed the element's size in an
  // interleaved view.
  size_t stride = 0;
  // The glTF component type code, which callers compare before choosing how to read.
  int componentType = 0;
};

::testing::AssertionResult Locate(const tinygltf::Model& model, int index, AccessorLayout& layout)
{
  if (index < 0 || static_cast<size_t>(index) >= model.accessors.size())
    return ::testing::AssertionFailure() << "no accessor " << index;
  const tinygltf::Accessor& accessor = model.accessors[static_cast<size_t>(index)];
  // Sparse accessors and accessors without a buffer view are refused, so callers only ever read
  // densely stored elements.
  if (accessor.sparse.isSparse || accessor.bufferView < 0 ||
      static_cast<size_t>(accessor.bufferView) >= model.bufferViews.size())
    return ::testing::AssertionFailure() << "accessor " << index << " has no plain buffer view";
  const tinygltf::BufferView& view = model.bufferViews[static_cast<size_t>(accessor.bufferView)];
  if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size())
    return ::testing::AssertionFailure() << "buffer view " << accessor.bufferView << " has no buffer";
  const std::vector<unsigned char>& buffer = model.buffers[static_cast<size_t>(view.buffer)].data;
  const int stride = accessor.ByteStride(view);
  // A non-positive stride is treated as invalid.
  if (stride <= 0)
    return ::testing::AssertionFailure() << "accessor " << index << " has no valid stride";
  layout.count = accessor.count;
  layout.components = static_cast<size_t>(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type)));
  layout.stride = static_cast<size_t>(stride);
  layout.componentType = accessor.componentType;
  const size_t componentSize =
      static_cast<size_t>(tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(accessor.componentType)));
  // The last element needs only its own components, not a full stride. With count 4, stride 16,
  // three 4-byte floats and offset 8, the end is 8 + 3×16 + 12 = 68.
  const size_t offset = view.byteOffset + accessor.byteOffset;
  const size_t end =
      layout.count == 0 ? offset : offset + (layout.count - 1) * layout.stride + layout.components * componentSize;
  // The end must fit in both the view and the buffer behind it; a zero count ends at the offset
  // itself.
  if (end > view.byteOffset + view.byteLength || end > buffer.size())
    return ::testing::AssertionFailure() << "accessor " << index << " reaches past its buffer view";
  layout.data = buffer.data() + offset;
  return ::testing::AssertionSuccess();
}

// Reads count × components values element by element and converts each to Out. memcpy is used
// because strides and offsets need not keep Component aligned.
template <typename Component, typename Out>
void AppendComponents(const AccessorLayout& layout, std::vector<Out>& values)
{
  values.reserve(layout.count * layout.components);
  for (size_t i = 0; i < layout.count; ++i)
  {
    for (size_t c = 0; c < layout.components; ++c)
    {
      Component value;
      std::memcpy(&value, layout.data + i * layout.stride + c * sizeof(Component), sizeof(Component));
      values.push_back(static_cast<Out>(value));
    }
  }
}

} // namespace

// Returns every component flattened in element order, so a VEC3 accessor of 2 elements gives 6
// floats. On any failure it adds a test failure and returns an empty vector.
std::vector<float> AccessorFloats(const tinygltf::Model& model, int accessor)
{
  std::vector<float> values;
  AccessorLayout layout;
  ::testing::AssertionResult located = Locate(model, accessor, layout);
  if (!located)
    ADD_FAILURE() << located.message();
  else if (layout.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
    ADD_FAILURE() << "accessor " << accessor << " does not hold floats";
  else
    AppendComponents<float>(layout, values);
  return values;
}

// Widens 8-, 16- or 32-bit unsigned components to uint32_t. Signed and float component types fail.
std::vector<uint32_t> AccessorIndices(const tinygltf::Model& model, int accessor)
{
  std::vector<uint32_t> values;
  AccessorLayout layout;
  ::testing::AssertionResult located = Locate(model, accessor, layout);
  if (!located)
    ADD_FAILURE() << located.message();
  else if (layout.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
    AppendComponents<uint8_t>(layout, values);
  else if (layout.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
    AppendComponents<uint16_t>(layout, values);
  else if (layout.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
    AppendComponents<uint32_t>(layout, values);
  else
    ADD_FAILURE() << "accessor " << accessor << " does not hold unsigned integers";
  return values;
}

// Both matrices are column-major, with (row, column) stored at column × 4 + row, so this computes
// a × b: b acts first on a column vector.
Mat4 MultiplyMat4(const Mat4& a, const Mat4& b)
{
  Mat4 product{};
  for (size_t column = 0; column < 4; ++column)
    for (size_t row = 0; row < 4; ++row)
      for (size_t k = 0; k < 4; ++k)
        product[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
  return product;
}

// A 16-value matrix is used as it stands and any TRS values are ignored. Otherwise the result is T
// × R × S. Each part is optional and defaults to identity.
Mat4 NodeLocalMatrix(const tinygltf::Node& node)
{
  Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.matrix.size() == 16)
  {
    std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
    return m;
  }
  if (node.rotation.size() == 4)
  {
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    // The rotation matrix of the quaternion (x, y, z, w), written column by column. The identity
    // quaternion (0, 0, 0, 1) gives the identity.
    m = {1 - 2 * (y * y + z * z),
         2 * (x * y + z * w),
         2 * (x * z - y * w),
         0,
         2 * (x * y - z * w),
         1 - 2 * (x * x + z * z),
         2 * (y * z + x * w),
         0,
         2 * (x * z + y * w),
         2 * (y * z - x * w),
         1 - 2 * (x * x + y * y),
         0,
         0,
         0,
         0,
         1};
  }
  // Scaling column j by scale[j] gives R × S; for example, scale (2, 1, 1) with no rotation
  // doubles only m[0].
  if (node.scale.size() == 3)
    for (size_t column = 0; column < 3; ++column)
      for (size_t row = 0; row < 3; ++row)
        m[column * 4 + row] *= node.scale[column];
  // The translation is assigned into m[12..14], which are still zero here, and that yields T × R ×
  // S.
  if (node.translation.size() == 3)
    for (size_t row = 0; row < 3; ++row)
      m[12 + row] = node.translation[row];
  return m;
}

// Walks each scene from its root nodes and gives every reached node parent × local. Nodes in no
// scene keep a value-initialised Mat4.
std::vector<Mat4> NodeGlobalMatrices(const tinygltf::Model& model)
{
  std::vector<Mat4> globals(model.nodes.size());
  std::vector<bool> visited;
  // False when a node index is out of range or a node is reached twice in a scene (a cycle, or two parents).
  const auto visit = [&](const auto& self, int node, const Mat4& parent) -> bool
  {
    if (node < 0 || static_cast<size_t>(node) >= model.nodes.size())
    {
      ADD_FAILURE() << "no node " << node;
      return false;
    }
    const size_t n = static_cast<size_t>(node);
    if (visited[n])
    {
      ADD_FAILURE() << "node " << node << " is reached twice";
      return false;
    }
    visited[n] = true;
    // Each child receives this node's stored global matrix as its parent, so transforms compose
    // down the tree as root × child × grandchild.
    globals[n] = MultiplyMat4(parent, NodeLocalMatrix(model.nodes[n]));
    for (int child : model.nodes[n].children)
      if (!self(self, child, globals[n]))
        return false;
    return true;
  };
  for (const tinygltf::Scene& scene : model.scenes)
  {
    // `visited` is reset for each scene, so a node in two scenes is not a failure; the later
    // scene's matrix overwrites the earlier one.
    visited.assign(model.nodes.size(), false);
    bool valid = true;
    // A scene stops at its first failing root, and later scenes are still walked.
    for (size_t i = 0; valid && i < scene.nodes.size(); ++i)
      valid = visit(visit, scene.nodes[i], Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  }
  return globals;
}

std::vector<vlm::Vector> AccessorVectors(const tinygltf::Model& model, int accessor)
{
  // The VEC3 check runs only for an index in range; an out-of-range index is reported by
  // AccessorFloats instead.
  if (accessor >= 0 && static_cast<size_t>(accessor) < model.accessors.size() &&
      model.accessors[static_cast<size_t>(accessor)].type != TINYGLTF_TYPE_VEC3)
  {
    ADD_FAILURE() << "accessor " << accessor << " is not VEC3";
    return {};
  }
  const std::vector<float> floats = AccessorFloats(model, accessor);
  std::vector<vlm::Vector> vectors;
  // Groups floats in threes and drops any trailing partial group.
  for (size_t i = 0; i + 2 < floats.size(); i += 3)
    vectors.push_back({floats[i], floats[i + 1], floats[i + 2]});
  return vectors;
}

// For CUBICSPLINE, each keyframe stores in-tangent, value and out-tangent, each `width` components
// long, so keyframe k's value starts at element (3k + 1) × width. With width 3, k = 2 and c = 1,
// that is element 22.
double Sampler::Value(size_t k, size_t c) const
{
  return interpolation == "CUBICSPLINE" ? output[(3 * k + 1) * width + c] : output[k * width + c];
}

double Sampler::InTangent(size_t k, size_t c) const
{
  return output[3 * k * width + c];
}

double Sampler::OutTangent(size_t k, size_t c) const
{
  return output[(3 * k + 2) * width + c];
}

// Needs at least one key time. Outside the key times it clamps to the first or last value, for
// every interpolation mode.
double Sampler::At(double t, size_t c) const
{
  const size_t n = input.size();
  if (t <= input.front())
    return Value(0, c);
  if (t >= input.back())
    return Value(n - 1, c);
  size_t k = 0;
  // A linear scan for the k with input[k] ≤ t < input[k + 1]; it stops before the end because t <
  // input.back().
  while (input[k + 1] <= t)
    ++k;
  // s is in [0, 1). For keys 0, 1 and 3 with t = 2, k = 1, dt = 2 and s = 0.5.
  const double t0 = input[k], dt = input[k + 1] - t0, s = (t - t0) / dt;
  if (interpolation == "STEP")
    return Value(k, c);
  if (interpolation == "LINEAR")
    return Value(k, c) + (Value(k + 1, c) - Value(k, c)) * s;
  // A cubic Hermite curve. The tangents are multiplied by dt because they are stored per unit of
  // time, not per segment.
  const double s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * Value(k, c) + (s3 - 2 * s2 + s) * dt * OutTangent(k, c) +
         (-2 * s3 + 3 * s2) * Value(k + 1, c) + (s3 - s2) * dt * InTangent(k + 1, c);
}

// `width` is the number of components per keyframe value, e.g. 3 for a translation and 4 for a
// rotation. It is not checked against the output's length.
Sampler ReadSampler(const tinygltf::Model& model, const tinygltf::AnimationSampler& sampler, size_t width)
{
  return {AccessorFloats(model, sampler.input), AccessorFloats(model, sampler.output), sampler.interpolation, width};
}

} // namespace vlmtest
