// The glTF readers the tests share: a malformed model fails the test that reads it, never crashes it.
#include "support.h"

#include <gtest/gtest-spi.h>

namespace
{

// Builds one node per list, each list naming that node's children, plus a single scene whose only
// root is node 0, so the hierarchy is walked from node 0 alone.
tinygltf::Model NodeModel(std::vector<std::vector<int>> children)
{
  tinygltf::Model model;
  for (std::vector<int>& list : children)
  {
    tinygltf::Node node;
    node.children = std::move(list);
    model.nodes.push_back(std::move(node));
  }
  tinygltf::Scene scene;
  scene.nodes = {0};
  model.scenes.push_back(scene);
  return model;
}

TEST(TestSupport, NodeGlobalMatricesRefuseBadHierarchies)
{
  // {{1},{0}} loops 0→1→0; {{1,2},{2},{}} reaches node 2 through both 0 and 1; {{1},{7}} names a
  // child past the two nodes that exist.
  const tinygltf::Model cycle = NodeModel({{1}, {0}});
  const tinygltf::Model shared = NodeModel({{1, 2}, {2}, {}});
  const tinygltf::Model outside = NodeModel({{1}, {7}});
  // EXPECT_NONFATAL_FAILURE passes only if the call records a failure whose message contains the
  // given text, so the reader must report rather than crash or stay silent.
  EXPECT_NONFATAL_FAILURE(vlmtest::NodeGlobalMatrices(cycle), "node 0 is reached twice");
  EXPECT_NONFATAL_FAILURE(vlmtest::NodeGlobalMatrices(shared), "node 2 is reached twice");
  EXPECT_NONFATAL_FAILURE(vlmtest::NodeGlobalMatrices(outside), "no node 7");
  // A proper tree of three nodes yields one matrix per node.
  EXPECT_EQ(vlmtest::NodeGlobalMatrices(NodeModel({{1, 2}, {}, {}})).size(), 3u);
}

// One accessor of the given shape over 12 bytes.
tinygltf::Model AccessorModel(int type, int componentType)
{
  tinygltf::Model model;
  tinygltf::Buffer buffer;
  // Twelve bytes hold exactly one VEC3 of 4-byte floats, so with count 1 only the type and
  // component type decide whether the read succeeds.
  buffer.data.assign(12, 0);
  model.buffers.push_back(buffer);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteLength = 12;
  model.bufferViews.push_back(view);
  tinygltf::Accessor accessor;
  accessor.bufferView = 0;
  accessor.type = type;
  accessor.componentType = componentType;
  accessor.count = 1;
  model.accessors.push_back(accessor);
  return model;
}

TEST(TestSupport, AccessorVectorsReadOnlyVec3Floats)
{
  const tinygltf::Model scalars = AccessorModel(TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_FLOAT);
  const tinygltf::Model shorts = AccessorModel(TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
  EXPECT_NONFATAL_FAILURE(vlmtest::AccessorVectors(scalars, 0), "accessor 0 is not VEC3");
  EXPECT_NONFATAL_FAILURE(vlmtest::AccessorVectors(shorts, 0), "accessor 0 does not hold floats");
  EXPECT_EQ(vlmtest::AccessorVectors(AccessorModel(TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT), 0).size(), 1u);
}

} // namespace
