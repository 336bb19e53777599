// Materials, texture tags and the global preferences of the stand-in host.
#include "material.h"

#include <array>
#include <atomic>

namespace host
{

namespace
{

// The channels every standard material has.
constexpr std::array STANDARD_CHANNELS{
    vlm::ChannelId::Color,      vlm::ChannelId::Luminance, vlm::ChannelId::Transparency,
    vlm::ChannelId::Reflection, vlm::ChannelId::Bump,      vlm::ChannelId::Alpha,
    vlm::ChannelId::Specular,   vlm::ChannelId::Diffusion, vlm::ChannelId::Normal};

// Mipmapped filtering, the application's default.
constexpr int32_t DEFAULT_TEXTURE_FILTERING = 2;

// One counter for all materials, starting at 1. It is atomic, so materials made on different
// threads get distinct uids. Copies keep their source's uid, which CopyMaterials relies on.
uint64_t NextMaterialUid()
{
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

// The one-level id of a parameter; 0 for ids of another depth, which no material parameter has.
int32_t OneLevelId(const vlm::ParameterId& id)
{
  // Ids with no level or several levels map to 0.
  return id.levels.size() == 1 ? id.levels[0].id : 0;
}

} // namespace

// --- materials

HostMaterial::HostMaterial() : HostMaterial(vlm::MaterialType::Standard) {}

// Only the standard type gets these nine channels, each default-constructed by try_emplace.
HostMaterial::HostMaterial(int32_t type) : NodeParts(type), _uid(NextMaterialUid())
{
  if (type == vlm::MaterialType::Standard)
    for (const int32_t channel : STANDARD_CHANNELS)
      _channels.try_emplace(channel);
}

// The uid, channels, layers and links are copied, but the document is not: InsertMaterial sets it.
// The enable_shared_from_this base starts afresh.
HostMaterial::HostMaterial(const HostMaterial& other)
    : NodeParts(other), std::enable_shared_from_this<HostMaterial>(), _uid(other._uid), _channels(other._channels),
      _layers(other._layers), _primaryFirst(other._primaryFirst), _primarySecond(other._primarySecond),
      _links(other._links)
{
}

vlm::Document* HostMaterial::GetDocument() const
{
  return _doc;
}

bool HostMaterial::IsChannelEnabled(int32_t channel) const
{
  const auto found = _channels.find(channel);
  // A channel the material lacks counts as disabled.
  return found != _channels.end() && found->second.IsEnabled();
}

const vlm::MaterialChannel* HostMaterial::GetChannel(int32_t channel) const
{
  const auto found = _channels.find(channel);
  return found == _channels.end() ? nullptr : &found->second;
}

void HostMaterial::GetPrimaryLayerIndices(int32_t& first, int32_t& second) const
{
  first = _primaryFirst;
  second = _primarySecond;
}

const vlm::ReflectanceLayer* HostMaterial::GetLayer(int32_t index) const
{
  // Any index outside the layer list gives null.
  return index >= 0 && static_cast<size_t>(index) < _layers.size() ? &_layers[static_cast<size_t>(index)] : nullptr;
}

bool HostMaterial::GetParameterVector(const vlm::ParameterId& id, vlm::Vector& value) const
{
  // False when the parameter is not stored or holds something other than a vector.
  const vlm::Settings::Value* stored = GetSettings()->Find(OneLevelId(id));
  const auto* vector = stored ? std::get_if<vlm::Vector>(stored) : nullptr;
  if (!vector)
    return false;
  value = *vector;
  return true;
}

const vlm::Node* HostMaterial::GetParameterLink(const vlm::ParameterId& id, const vlm::Document* doc) const
{
  // Links answer only to the document that holds this material.
  if (!doc || doc != _doc)
    return nullptr;
  const auto found = _links.find(OneLevelId(id));
  return found == _links.end() ? nullptr : &found->second;
}

HostChannel* HostMaterial::EditChannel(int32_t channel)
{
  const auto found = _channels.find(channel);
  return found == _channels.end() ? nullptr : &found->second;
}

int32_t HostMaterial::AddLayer(int32_t layerId)
{
  // The layer is appended even when its id is out of range, but only ids 0 to MAX_LAYER_ID get
  // default settings. Either way the result is the new layer's index.
  _layers.push_back(vlm::ReflectanceLayer{layerId});
  if (layerId < 0 || layerId > MAX_LAYER_ID)
    return static_cast<int32_t>(_layers.size() - 1);
  // A new layer is white at full brightness, covered by its texture where it gets one, and its normals at full
  // strength.
  vlm::Settings& settings = *GetSettings();
  const int32_t base = vlm::LayerBase(layerId);
  settings.SetVector(base + vlm::LayerParameter::Color, vlm::Vector{1.0, 1.0, 1.0});
  settings.SetFloat(base + vlm::LayerParameter::ColorBrightness, 1.0);
  settings.SetFloat(base + vlm::LayerParameter::ColorTextureMix, 1.0);
  settings.SetFloat(base + vlm::LayerParameter::Roughness, 0.0);
  settings.SetFloat(base + vlm::LayerParameter::Metallic, 0.0);
  settings.SetFloat(base + vlm::LayerParameter::NormalStrength, 1.0);
  settings.SetFloat(base + vlm::LayerParameter::NormalStrengthFactor, 1.0);
  return static_cast<int32_t>(_layers.size() - 1);
}

void HostMaterial::SetPrimaryLayerIndices(int32_t first, int32_t second)
{
  _primaryFirst = first;
  _primarySecond = second;
}

HostNode& HostMaterial::LinkBitmapShader(int32_t parameter, const vlm::Filename& file)
{
  // Any link already on this parameter is replaced.
  HostNode& shader = _links.insert_or_assign(parameter, HostNode(HostNodeType::BitmapShader)).first->second;
  shader.GetSettings()->SetFilename(vlm::ShaderParameter::FileName, file);
  return shader;
}

// --- documents

HostMaterial* HostDocument::InsertMaterial(std::unique_ptr<HostMaterial> material)
{
  // The document takes ownership and becomes the material's document.
  material->_doc = this;
  _materials.push_back(std::shared_ptr<HostMaterial>(std::move(material)));
  return _materials.back().get();
}

void HostDocument::CopyMaterials(HostDocument& copy) const
{
  for (const auto& material : _materials)
    copy.InsertMaterial(std::make_unique<HostMaterial>(*material));
  // Each texture tag in the copy that names a material is pointed at the copy's material with the
  // same uid. When none matches, the tag gets null; when several match, the last one wins.
  copy.ForEachObject(
      [&copy](HostObject& op)
      {
        for (vlm::Tag* tag = op.GetFirstTag(); tag; tag = tag->GetNextSibling())
        {
          auto* texture = dynamic_cast<TextureTag*>(tag);
          const HostMaterial* linked = texture ? texture->GetMaterial() : nullptr;
          if (!linked)
            continue;
          HostMaterial* own = nullptr;
          for (const auto& material : copy._materials)
            if (material->GetUid() == linked->GetUid())
              own = material.get();
          texture->SetMaterial(own);
        }
      });
}

// --- services

MaterialServices::MaterialServices()
{
  // Set here, so a fresh set of preferences already has the default filtering.
  _preferences.SetInt32(vlm::GlobalPreference::TextureFiltering, DEFAULT_TEXTURE_FILTERING);
}

vlm::Material* MaterialServices::GetTextureTagMaterial(const vlm::Tag* tag, int32_t /*flags*/)
{
  // Tags other than texture tags give null; the flags are not used.
  const auto* texture = dynamic_cast<const TextureTag*>(tag);
  return texture ? texture->GetMaterial() : nullptr;
}

} // namespace host
