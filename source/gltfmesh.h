// Meshes: a polygon object becomes a glTF mesh with one primitive of triangles.
#pragma once

#include "gltfdata.h"
#include "gltfoptions.h"
#include "vertexdata.h"
#include "vlm/scene.h"

#include <array>
#include <cstdint>

// The point each vertex stands for. Vertices below the point count are the points themselves; every later vertex is
// a copy that the vertex split made of one point, so the skin writer can give it that point's joints and weights.
class VertexDuplicates
{
public:
  void Reset(int32_t pointCount);
  // Records that vertex, a vertex CompareVertex returned for a corner of point, stands for that point.
  void Add(int32_t point, int32_t vertex);
  // The point of a vertex below GetVertexCount().
  int32_t GetPoint(int32_t vertex) const;
  int32_t GetVertexCount() const;

private:
  int32_t _pointCount = 0;
  // The point of vertex _pointCount + i; copies are made in ascending order.
  vlm::BaseArray<int32_t> _copyPoints;
};

// One joint's influence on a point.
struct JointWeight
{
  double weight = 0.0;
  int32_t joint = 0;
};

// A point's strongest joints, strongest first. Holds a fifth pair only while a new pair is being placed.
struct JointWeightList
{
  std::array<JointWeight, 5> pairs;
  int32_t count = 0;
};

// Places pair by its weight and keeps the four strongest. Among equal weights a later joint goes before an earlier
// one, except at the end of the list. Weights are expected to be finite; a NaN still stays within the list.
void InsertJointWeight(JointWeightList& list, const JointWeight& pair);

using JointIndices = std::array<int32_t, 4>;
using JointWeights = std::array<double, 4>;

// The triangles of a mesh: indices, interleaved vertex records, and the joints and weights of a skinned object.
struct GLTFPrimitive
{
  GLTFPrimitive();

  // Writes the primitive of op into data. positions are op's points (or a morph target's); init_positions receives
  // the written position of every vertex, or, for a target (isTarget), holds the base positions the deltas are taken
  // against. A target writes positions only.
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc, const vlm::Vector* positions,
                            vlm::BaseArray<vlm::Vector>& init_positions, const GLTFOptions& options, bool isTarget);
  // The triangle list of op, its corners mapped to the vertices of vertexData by their normals (the host's per-corner
  // normals, four per polygon, when normals are in use) and UVs.
  vlm::Result<void> SplitVertices(vlm::SceneObject* op, VertexData& vertexData, const vlm::BaseArray<Vector32>& normals,
                                  vlm::BaseArray<int32_t>& triangles);
  vlm::Result<void> WriteIndicesUInt16(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles, bool reverse);
  vlm::Result<void> WriteIndicesUInt32(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles, bool reverse);
  vlm::Result<void> WriteVertexAttributes(GLTFBuffer& data, const VertexData& vertexData,
                                          vlm::BaseArray<vlm::Vector>& init_positions, double scale, bool flip,
                                          bool isTarget);
  // The four strongest joints of every vertex, numbered as the skin lists them (joints resolved in doc that are null
  // objects or missing are left out), with weights that sum to 1. A point without weight follows the skin's first
  // joint, with one diagnostic line per object; a negative or non-finite weight is an error naming the point.
  vlm::Result<void> CollectJointWeights(vlm::SceneObject* op, vlm::Document* doc, int32_t vertexCount,
                                        vlm::BaseArray<JointIndices>& joints, vlm::BaseArray<JointWeights>& weights);
  vlm::Result<void> WriteJointWeights(GLTFBuffer& data, const vlm::BaseArray<JointIndices>& joints,
                                      const vlm::BaseArray<JointWeights>& weights);
  // A morph target: the deltas of morph index of op's morph tag against init_positions.
  vlm::Result<void> ExtractMorphTarget(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc, int32_t index,
                                       vlm::BaseArray<vlm::Vector>& init_positions, const GLTFOptions& options);
  // A morph target: the deltas of a point-animation key against init_positions; zero for a key without points.
  vlm::Result<void> ExtractPointAnimationTarget(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                const vlm::Key* key, vlm::BaseArray<vlm::Vector>& init_positions,
                                                const GLTFOptions& options);

  VertexDuplicates _vertexDuplicates;
  GLTFAccessor _indexAccessor;
  GLTFAccessor _positionAccessor;
  GLTFAccessor _normalAccessor;
  GLTFAccessor _texCoordAccessor;
  GLTFAccessor _jointAccessor;
  GLTFAccessor _weightAccessor;
  GLTFBufferView _indexView;
  GLTFBufferView _vertexView;
  GLTFBufferView _jointView;
  GLTFBufferView _weightView;

private:
  template <typename Index>
  vlm::Result<void> WriteIndices(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles, bool reverse);
};

// A morph target as the mesh keeps it: the view and accessor of its position deltas, all that a target primitive
// writes. A mesh can have thousands of targets, and a whole primitive is many times larger.
struct GLTFMorphTarget
{
  GLTFBufferView _vertexView;
  GLTFAccessor _positionAccessor;
};

// One polygon object's mesh while it is built.
struct GLTFMesh
{
  // Fills the primitive from op and its morph targets; data receives all bytes. With morph-tag targets the mesh is the
  // tag's base shape, so that the base plus the targets at the default weights is op's current shape.
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc, const GLTFOptions& options);
  // Appends a target and its default weight (the morph's strength times the tag's) per morph after the base.
  vlm::Result<void> ExtractMorphTagTargets(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                           vlm::BaseArray<vlm::Vector>& init_positions, const GLTFOptions& options);
  // Appends a target and the default weight 0 per key of op's point-animation track.
  vlm::Result<void> ExtractPointAnimationTargets(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                 vlm::BaseArray<vlm::Vector>& init_positions,
                                                 const GLTFOptions& options);

  // The mesh's own bytes in ".gltf" output; empty in ".glb" output.
  GLTFBuffer _buffer;
  GLTFPrimitive _primitive;
  // Morph targets, position deltas only, and their default weights (Float64 values).
  vlm::BaseArray<GLTFMorphTarget> _targets;
  vlm::ValueArray _weights;
};

bool HasPhongTag(const vlm::SceneObject* op);
bool HasUVWTag(const vlm::SceneObject* op);
// op's primitive gets "TEXCOORD_0".
bool WritesTexCoords(const vlm::SceneObject* op, const GLTFOptions& options);
// op has points and at least one polygon: something a mesh can be made of.
bool HasTriangles(const vlm::SceneObject* op);
// The polygons' first three corners, in polygon order.
vlm::Result<void> MakeTriangleIndices(const vlm::Polygon* array, int32_t count, vlm::BaseArray<int32_t>& triangles);
// Corner c of polygon k of the per-corner normals (four per polygon), as they are.
Vector32 GetCornerNormal(const vlm::BaseArray<Vector32>& normals, int32_t k, int32_t c);
// Corner c of polygon k of a UVW tag's data (four corners per polygon); (0, 0, 0) without one.
Vector32 GetCornerUV(const vlm::PolygonUVW* uvws, int32_t k, int32_t c);
