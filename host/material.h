// The stand-in host's materials: standard materials with channels, reflectance layers and linked bitmap shaders,
// texture tags that link objects to them, and the global preferences.
#pragma once

#include "scene.h"
#include "vlm/material.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace host
{

namespace HostNodeType
{
// A shader that shows an image file (vlm::ShaderParameter::FileName).
constexpr int32_t BitmapShader = 110401;
} // namespace HostNodeType

// The largest layer id whose parameters the host sets up: their description ids stay in the range of Int32.
constexpr int32_t MAX_LAYER_ID = 4095;

class HostChannel final : public vlm::MaterialChannel
{
public:
  const vlm::Settings* GetSettings() const override { return &_settings; }
  vlm::Settings& EditSettings() { return _settings; }
  bool IsEnabled() const { return _enabled; }
  void SetEnabled(bool enabled) { _enabled = enabled; }

private:
  bool _enabled = false;
  vlm::Settings _settings;
};

// A material of a document. Copies keep the identity, so that texture tags can be linked to a copied document's own
// materials.
class HostMaterial final : public NodeParts<vlm::Material>, public std::enable_shared_from_this<HostMaterial>
{
public:
  // A standard material (vlm::MaterialType::Standard) with every channel off and no layer.
  HostMaterial();
  explicit HostMaterial(int32_t type);
  HostMaterial(const HostMaterial& other);
  HostMaterial& operator=(const HostMaterial&) = delete;

  vlm::Document* GetDocument() const override;
  bool IsChannelEnabled(int32_t channel) const override;
  const vlm::MaterialChannel* GetChannel(int32_t channel) const override;
  void GetPrimaryLayerIndices(int32_t& first, int32_t& second) const override;
  const vlm::ReflectanceLayer* GetLayer(int32_t index) const override;
  bool GetParameterVector(const vlm::ParameterId& id, vlm::Vector& value) const override;
  // Only links of this material's own document resolve.
  const vlm::Node* GetParameterLink(const vlm::ParameterId& id, const vlm::Document* doc) const override;

  uint64_t GetUid() const { return _uid; }
  // The channel to change; null for a channel id that standard materials do not have.
  HostChannel* EditChannel(int32_t channel);
  // Appends a layer with that id, with default parameters when the id is at most MAX_LAYER_ID; returns its index.
  int32_t AddLayer(int32_t layerId);
  void SetPrimaryLayerIndices(int32_t first, int32_t second);
  // A bitmap shader showing file, linked from the parameter (a one-level description id).
  HostNode& LinkBitmapShader(int32_t parameter, const vlm::Filename& file);

private:
  friend class HostDocument;
  uint64_t _uid;
  HostDocument* _doc = nullptr;
  std::map<int32_t, HostChannel> _channels;
  std::vector<vlm::ReflectanceLayer> _layers;
  int32_t _primaryFirst = -1;
  int32_t _primarySecond = -1;
  std::map<int32_t, HostNode> _links;
};

// Links its object to a material of the object's document.
class TextureTag final : public HostTag
{
public:
  TextureTag() : HostTag(vlm::TagType::Texture) {}
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<TextureTag>(*this); }

  // Null when the material is gone or was never in a document.
  HostMaterial* GetMaterial() const { return _material.lock().get(); }
  void SetMaterial(HostMaterial* material)
  {
    _material = material ? material->weak_from_this() : std::weak_ptr<HostMaterial>();
  }

private:
  std::weak_ptr<HostMaterial> _material;
};

class MaterialServices final : public vlm::MaterialInterface
{
public:
  // Textures are filtered with mipmaps unless the preferences say otherwise.
  MaterialServices();

  vlm::Material* GetTextureTagMaterial(const vlm::Tag* tag, int32_t flags) override;
  const vlm::Settings* GetGlobalPreferences() override { return &_preferences; }
  vlm::Settings& EditGlobalPreferences() { return _preferences; }

private:
  vlm::Settings _preferences;
};

} // namespace host
