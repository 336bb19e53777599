// Materials as plug-ins see them: standard materials with channels and reflectance layers, the shaders their
// parameters link to, texture tags and the host's global preferences.
#pragma once

#include "vlm/scene.h"
#include "vlm/types.h"

#include <cstdint>

namespace vlm
{

namespace MaterialType
{
constexpr int32_t Standard = 5703;
} // namespace MaterialType

// Channels of a standard material.
namespace ChannelId
{
constexpr int32_t Color = 0;
constexpr int32_t Luminance = 1;
constexpr int32_t Transparency = 2;
constexpr int32_t Reflection = 3;
constexpr int32_t Bump = 6;
constexpr int32_t Alpha = 7;
constexpr int32_t Specular = 8;
constexpr int32_t Diffusion = 12;
constexpr int32_t Normal = 13;
} // namespace ChannelId

// Settings of a channel.
namespace ChannelParameter
{
// String: the name of the channel's texture file, empty without one.
constexpr int32_t TextureName = 1002;
// File name: the folder in which the texture was last found.
constexpr int32_t SuggestedFolder = 1017;
} // namespace ChannelParameter

// Settings of a standard material.
namespace MaterialParameter
{
constexpr int32_t BumpStrength = 1009;
constexpr int32_t Color = 2100;
constexpr int32_t ColorBrightness = 2101;
// How much the colour texture covers the colour: 0 colour only, 1 texture only.
constexpr int32_t ColorTextureMix = 2102;
constexpr int32_t DiffusionStrength = 2201;
constexpr int32_t LuminanceColor = 2300;
constexpr int32_t LuminanceBrightness = 2301;
constexpr int32_t TransparencyColor = 2400;
constexpr int32_t TransparencyBrightness = 2401;
constexpr int32_t NormalStrength = 3300;
} // namespace MaterialParameter

// A reflectance layer's parameters have the description ids LayerBase(id) + offset.
namespace LayerParameter
{
constexpr int32_t Roughness = 32;
constexpr int32_t Metallic = 36;
constexpr int32_t RoughnessTexture = 40;
constexpr int32_t MetallicTexture = 44;
constexpr int32_t NormalStrength = 48;
constexpr int32_t NormalStrengthFactor = 52;
constexpr int32_t NormalTexture = 59;
constexpr int32_t Color = 65;
constexpr int32_t ColorBrightness = 66;
constexpr int32_t ColorTexture = 67;
constexpr int32_t ColorTextureMix = 69;
} // namespace LayerParameter

// The first description id of the layer with that id.
constexpr int32_t LayerBase(int32_t layerId)
{
  return (layerId + 1024) << 9;
}

// Settings of a bitmap shader.
namespace ShaderParameter
{
// File name: the shader's image file.
constexpr int32_t FileName = 1000;
} // namespace ShaderParameter

// The host's global preferences.
namespace GlobalPreference
{
// Int32: how textures are filtered when they are shown smaller than they are.
constexpr int32_t TextureFiltering = 1025;
} // namespace GlobalPreference

// One reflectance layer of a material.
struct ReflectanceLayer
{
  int32_t id = 0;
};

// A channel of a material: its settings (ChannelParameter).
class MaterialChannel
{
public:
  virtual ~MaterialChannel() = default;
  virtual const Settings* GetSettings() const = 0;
};

// A material; its settings container holds MaterialParameter values.
class Material : public Node
{
public:
  virtual Document* GetDocument() const = 0;
  virtual bool IsChannelEnabled(int32_t channel) const = 0;
  // Null when the material has no such channel.
  virtual const MaterialChannel* GetChannel(int32_t channel) const = 0;
  // The two candidates for the primary reflectance layer, each a layer index or -1.
  virtual void GetPrimaryLayerIndices(int32_t& first, int32_t& second) const = 0;
  // The layer at that index; null when there is none.
  virtual const ReflectanceLayer* GetLayer(int32_t index) const = 0;
  // A vector parameter by description id; false when the material has none.
  virtual bool GetParameterVector(const ParameterId& id, Vector& value) const = 0;
  // The shader that a link parameter names, resolved in doc; null when the parameter links nothing there.
  virtual const Node* GetParameterLink(const ParameterId& id, const Document* doc) const = 0;
};

// Materials of texture tags, and the global preferences.
class MaterialInterface
{
public:
  virtual ~MaterialInterface() = default;
  // The material a texture tag (TagType::Texture) links to; null when it links none. flags: 0.
  virtual Material* GetTextureTagMaterial(const Tag* tag, int32_t flags) = 0;
  // Null when the host keeps none.
  virtual const Settings* GetGlobalPreferences() = 0;
};

} // namespace vlm
