// Materials: the glTF metallic-roughness material of a mesh, made from its host material.
#pragma once

#include "gltfdata.h"
#include "vlm/scene.h"

#include <cstdint>

// The glTF material being built for one mesh.
struct MaterialDescriptor
{
  MaterialDescriptor(const ColorAlpha& baseColor, double metallicFactor, double roughnessFactor,
                     const vlm::Vector& emissiveFactor, vlm::String alphaMode, double alphaCutoff);

  // The material every mesh starts from: white, fully metallic and rough, opaque, not emissive.
  static MaterialDescriptor MakeDefault();

  ColorAlpha _baseColor;
  double _metallicFactor;
  double _roughnessFactor;
  vlm::Vector _emissiveFactor;
  vlm::String _alphaMode;
  // Written for the mode "MASK" only.
  double _alphaCutoff;
  // The host material this descriptor was made from, the key of the exporter's material indices; null for a mesh
  // without one.
  const vlm::Node* _material = nullptr;
  vlm::String _name;
  // The index of the entry already written for _material; -1 until there is one.
  int32_t _materialIndex = -1;
};
