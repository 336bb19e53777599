// Materials and their "materials" entries.
#include "gltfmaterial.h"

#include "gltf.h"

MaterialDescriptor::MaterialDescriptor(const ColorAlpha& baseColor, double metallicFactor, double roughnessFactor,
                                       const vlm::Vector& emissiveFactor, vlm::String alphaMode, double alphaCutoff)
    : _baseColor(baseColor), _metallicFactor(metallicFactor), _roughnessFactor(roughnessFactor),
      _emissiveFactor(emissiveFactor), _alphaMode(std::move(alphaMode)), _alphaCutoff(alphaCutoff)
{
}

MaterialDescriptor MaterialDescriptor::MakeDefault()
{
  return MaterialDescriptor(ColorAlpha{1.0, 1.0, 1.0, 1.0}, 1.0, 1.0, vlm::Vector{0.0, 0.0, 0.0}, "OPAQUE", 0.5);
}

vlm::Result<int32_t> GLTFExporter::AddMaterial(const MaterialDescriptor& descriptor)
{
  vlm::DictionaryRef pbr = vlm::NewDictionary();
  vlm::ValueArray baseColor;
  VLM_TRY(MakeColorAlphaValues(descriptor._baseColor, baseColor));
  pbr->SetData(GLTFKeys::baseColorFactor, std::move(baseColor));
  pbr->SetData(GLTFKeys::metallicFactor, descriptor._metallicFactor);
  pbr->SetData(GLTFKeys::roughnessFactor, descriptor._roughnessFactor);

  vlm::DictionaryRef material = vlm::NewDictionary();
  material->SetData(GLTFKeys::pbrMetallicRoughness, std::move(pbr));
  vlm::ValueArray emissive;
  VLM_TRY(MakeColorValues(descriptor._emissiveFactor, emissive));
  material->SetData(GLTFKeys::emissiveFactor, std::move(emissive));
  material->SetData(GLTFKeys::alphaMode, descriptor._alphaMode);
  if (descriptor._alphaMode == "MASK")
    material->SetData(GLTFKeys::alphaCutoff, descriptor._alphaCutoff);
  material->SetData(GLTFKeys::doubleSided, _settings._doubleSided);
  material->SetData(GLTFKeys::name, descriptor._name);
  _materials.emplace_back(std::move(material));
  return static_cast<int32_t>(_materials.size() - 1);
}
