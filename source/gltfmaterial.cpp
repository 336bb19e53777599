// Materials: host standard materials read into descriptors, and their images, samplers, textures and "materials"
// entries.
#include "gltfmaterial.h"

#include "gltf.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <cmath>

namespace
{

// The three sampler filter values this file writes, used as the minification filter that the
// GLTFSampler constructor picks from the host's texture-filtering preference.
constexpr int32_t FILTER_NEAREST = 9728;
constexpr int32_t FILTER_LINEAR = 9729;
constexpr int32_t FILTER_LINEAR_MIPMAP_LINEAR = 9987;

// The host's texture-filtering preferences that choose a minification filter of their own.
constexpr int32_t FILTERING_NONE = 0;
// Together with FILTERING_NONE, the only preference values with a filter of their own. Every other
// value falls to the linear case in the GLTFSampler constructor.
constexpr int32_t FILTERING_MIPMAP = 2;

// Where a texture tag's material is asked for without options.
constexpr int32_t TAG_MATERIAL_FLAGS = 0;
// _colorSource and _normalSource of a bitmap that came from the reflectance layer.
constexpr int32_t LAYER_SOURCE = 3;
// Marks that no colour or normal source has been found yet. CollectBitmaps tests for it, so the
// first source found is kept: a channel before the reflectance layer, Normal before Bump.
constexpr int32_t NO_SOURCE = -1;

// The slot that GetTexture refers to for an unknown type. Made before the host is there, so its filter stays linear.
const GLTFTexture defaultTextureSlot;

// Serves both const and non-const descriptors, since decltype gives a const pointer for a const
// descriptor. An unknown type yields nullptr, so callers check the type first, as GetTexture does.
template <typename Descriptor> auto SlotOf(Descriptor& d, uint16_t type) -> decltype(&d._baseColorTexture)
{
  switch (type)
  {
  case TextureType::BaseColor: return &d._baseColorTexture;
  case TextureType::MetallicRoughness: return &d._metallicRoughnessTexture;
  case TextureType::Normal: return &d._normalTexture;
  case TextureType::Occlusion: return &d._occlusionTexture;
  case TextureType::Emissive: return &d._emissiveTexture;
  default: return nullptr;
  }
}

// Whether the material's channel is switched on. Every Read and Collect step below is gated by it.
bool IsEnabled(const vlm::Material* material, int32_t channel)
{
  return material->IsChannelEnabled(channel);
}

// Reflection or Specular switched on means the primary reflectance layer may supply colour,
// roughness, metallic and normal. Callers still require a layer base of at least zero.
bool UsesReflectance(const vlm::Material* material)
{
  return IsEnabled(material, vlm::ChannelId::Reflection) || IsEnabled(material, vlm::ChannelId::Specular);
}

// A parameter of the primary reflectance layer; 0 when the material has none.
double LayerFloat(const vlm::Material* material, int32_t layerBase, int32_t offset)
{
  // The result of the read is not checked. When the call leaves value untouched, the zero stands.
  double value = 0.0;
  material->GetParameterFloat(vlm::ParameterId({layerBase + offset, vlm::DataType::Real}), value);
  return value;
}

// The vector form of LayerFloat, with a zero vector as the starting value.
vlm::Vector LayerVector(const vlm::Material* material, int32_t layerBase, int32_t offset)
{
  vlm::Vector value{};
  material->GetParameterVector(vlm::ParameterId({layerBase + offset, vlm::DataType::Vector}), value);
  return value;
}

// The :: prefix reaches the global three-double version below. Unqualified lookup would stop at
// this namespace's one-argument name.
vlm::Vector RGBToHSV(const vlm::Vector& rgb)
{
  return ::RGBToHSV(rgb.x, rgb.y, rgb.z);
}

vlm::Vector HSVToRGB(const vlm::Vector& hsv)
{
  return ::HSVToRGB(hsv.x, hsv.y, hsv.z);
}

// Any type not matched here, including an unknown one, gets the emissiveTexture key.
// AddTextureInfo only calls it after GetTexture has accepted the type.
const vlm::InternedId& TextureInfoKey(uint16_t type)
{
  switch (type)
  {
  case TextureType::BaseColor: return GLTFKeys::baseColorTexture;
  case TextureType::MetallicRoughness: return GLTFKeys::metallicRoughnessTexture;
  case TextureType::Normal: return GLTFKeys::normalTexture;
  case TextureType::Occlusion: return GLTFKeys::occlusionTexture;
  default: return GLTFKeys::emissiveTexture;
  }
}

} // namespace

// Part of the key of DuplicationDetector. The same files combined differently, such as colour with
// alpha versus roughness with metallic, must not share an image.
ImageMaking ImageMakingOf(uint16_t type)
{
  switch (type)
  {
  case TextureType::BaseColor: return ImageMaking::ColorAndAlpha;
  case TextureType::MetallicRoughness: return ImageMaking::RoughnessAndMetallic;
  default: return ImageMaking::Single;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Samplers and the image re-use record

GLTFSampler::GLTFSampler()
{
  // Without a host, a materials interface or preferences, the sampler keeps its member defaults.
  const vlm::FunctionTable* host = vlm::Host();
  const vlm::Settings* preferences = host && host->materials ? host->materials->GetGlobalPreferences() : nullptr;
  if (!preferences)
    return;
  // A missing preference reads as 0, FILTERING_NONE, and so gives FILTER_NEAREST. A value of 2
  // gives FILTER_LINEAR_MIPMAP_LINEAR, and 1 or 5 give FILTER_LINEAR.
  switch (preferences->GetInt32(vlm::GlobalPreference::TextureFiltering, 0))
  {
  case FILTERING_NONE: _minFilter = FILTER_NEAREST; break;
  case FILTERING_MIPMAP: _minFilter = FILTER_LINEAR_MIPMAP_LINEAR; break;
  default: _minFilter = FILTER_LINEAR; break;
  }
}

// Mixes the two filename hashes and the making with a multiplier of 31 in wrapping uint32
// arithmetic. For example, hashes 1 and 2 with making 0 give names = 31 + 2 = 33, then 31 × 33 + 0
// = 1023.
size_t DuplicationDetector::KeyHash::operator()(const Key& key) const
{
  const uint32_t names = 31u * key.first.GetHashCode() + key.second.GetHashCode();
  return 31u * names + static_cast<uint32_t>(key.making);
}

// Absence is an error rather than a sentinel index. FindReusableImage only tests IsOk on the
// result.
vlm::Result<int32_t> DuplicationDetector::FindTexture(const vlm::String& first, const vlm::String& second,
                                                      ImageMaking making) const
{
  const auto found = _entries.find(Key{first, second, making});
  if (found == _entries.end())
    return VLM_ERROR(ILLEGALSTATE, "DuplicationDetector::FindTexture Entry not found.");
  return found->second;
}

vlm::Result<void> DuplicationDetector::AddTexture(const vlm::String& first, const vlm::String& second,
                                                  ImageMaking making, int32_t index)
{
  // A later registration under the same filenames and making replaces the stored image index. It
  // never fails.
  _entries.insert_or_assign(Key{first, second, making}, index);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Colour maths

double ClampToOne(double x)
{
  // Caps only from above: negative values pass through unchanged.
  return std::min(x, 1.0);
}

vlm::Vector ClampVectorToOne(const vlm::Vector& v)
{
  return {ClampToOne(v.x), ClampToOne(v.y), ClampToOne(v.z)};
}

// Returns hue, saturation and value each in 0 to 1 for inputs in 0 to 1. For example, (1, 0, 0.5)
// has maximum 1 and minimum 0, so s = 1 and d = 1. Red is largest, so h = (0 − 0.5)/1 = −0.5,
// which becomes −0.0833 after dividing by six and then 0.9167 after wrapping.
vlm::Vector RGBToHSV(double r, double g, double b)
{
  const double maximum = std::max({r, g, b});
  const double minimum = std::min({r, g, b});
  // Black, or colours with no positive component, give all zeros and avoid dividing by the
  // maximum.
  if (maximum <= 0.0)
    return {0.0, 0.0, 0.0};
  const double s = 1.0 - minimum / maximum;
  // Near-grey colours get hue and saturation 0, with the value taken from the minimum.
  if (s < 0.001)
    return {0.0, 0.0, minimum};
  const double d = maximum - minimum;
  double h = 0.0;
  if (r == maximum)
    h = (g - b) / d;
  else if (g == maximum)
    h = (b - r) / d + 2.0;
  else
    h = (r - g) / d + 4.0;
  h /= 6.0;
  if (h < 0.0)
    h += 1.0;
  return {h, s, maximum};
}

// Builds the colour from the sixth of the hue circle, f, and the fraction within it, x. For
// example, h = 0.5, s = 1, v = 1 gives f = 3, x = 0, p = 0, q = 1, t = 0, so case 3 returns (0, 1,
// 1).
vlm::Vector HSVToRGB(double h, double s, double v)
{
  if (s < 0.001)
    return {v, v, v};
  // A hue of exactly one is the same as zero. Without this, f would be 6 and miss every case.
  if (h == 1.0)
    h = 0.0;
  const double f = std::floor(6.0 * h);
  const double x = 6.0 * h - f;
  const double p = (1.0 - s) * v;
  const double q = (1.0 - x * s) * v;
  const double t = (1.0 - (1.0 - x) * s) * v;
  // Hues outside 0 to 1 (and NaN) fall to the last case, as the host's formula has it.
  switch (f >= 1.0 && f <= 5.0 ? static_cast<int>(f) : 0)
  {
  case 1: return {q, v, p};
  case 2: return {p, v, t};
  case 3: return {p, q, v};
  case 4: return {t, p, v};
  case 5: return {v, p, q};
  default: return {v, t, p};
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Scene look-ups

const vlm::Tag* FindTextureTag(const vlm::SceneObject* op)
{
  // Walks from op up through its parents. On each object the last texture tag among its tags is
  // kept, and the first object that has one wins. So a child's tag beats a parent's.
  for (const vlm::SceneObject* object = op; object; object = object->GetParent())
  {
    const vlm::Tag* last = nullptr;
    for (const vlm::Tag* tag = object->GetFirstTag(); tag; tag = tag->GetNextSibling())
      if (tag->GetType() == vlm::TagType::Texture)
        last = tag;
    if (last)
      return last;
  }
  return nullptr;
}

// Returns -1 for a null material or a missing layer. Otherwise it returns the number that layer
// parameter offsets are added to.
int32_t GetReflectanceLayerBase(const vlm::Material* material)
{
  if (!material)
    return -1;
  int32_t first = -1, second = -1;
  material->GetPrimaryLayerIndices(first, second);
  // The first primary index is preferred, and the second is used only when the first is -1 or
  // less.
  const vlm::ReflectanceLayer* layer = material->GetLayer(first > -1 ? first : second);
  if (!layer)
    return -1;
  // A layer whose parameter ids would leave the range of Int32 has none that can be read.
  const int64_t base = (int64_t{layer->id} + 1024) * 512;
  return base >= 0 && base + vlm::LayerParameter::ColorTextureMix <= INT32_MAX ? static_cast<int32_t>(base) : -1;
}

// ---------------------------------------------------------------------------------------------------------------
// The descriptor

MaterialDescriptor::MaterialDescriptor(const ColorAlpha& baseColor, double metallicFactor, double roughnessFactor,
                                       const vlm::Vector& emissiveFactor, vlm::String alphaMode, double alphaCutoff)
    : _baseColor(baseColor), _metallicFactor(metallicFactor), _roughnessFactor(roughnessFactor),
      _emissiveFactor(emissiveFactor), _alphaMode(std::move(alphaMode)), _alphaCutoff(alphaCutoff)
{
}

// White opaque base colour, metallic and roughness factors of one, no emission, OPAQUE mode and a
// cutoff of one half.
MaterialDescriptor MaterialDescriptor::MakeDefault()
{
  return MaterialDescriptor(ColorAlpha{1.0, 1.0, 1.0, 1.0}, 1.0, 1.0, vlm::Vector{0.0, 0.0, 0.0}, "OPAQUE", 0.5);
}

// On an unknown type the slot still points at a real texture, so a caller that ignores the error
// never reads through null. The error carries an empty message.
vlm::Result<void> MaterialDescriptor::GetTexture(uint16_t type, const GLTFTexture*& slot) const
{
  slot = SlotOf(*this, type);
  if (slot)
    return {};
  slot = &defaultTextureSlot;
  return VLM_ERROR(ILLEGALARGUMENT, "");
}

// Checks the index against BitmapSlot::Count before indexing the filename array.
vlm::Result<vlm::Filename> MaterialDescriptor::GetBitmapFilename(uint16_t index) const
{
  if (index >= BitmapSlot::Count)
    return VLM_ERROR(ILLEGALARGUMENT, "MaterialDescriptor::GetBitmapFilename Index Out of Range");
  return _bitmapFilenames[index];
}

// Valid types run from 0 up to TextureType::Count minus one. These flags are filled by
// FindReusableImage.
vlm::Result<bool> MaterialDescriptor::IsNeedsNewImage(uint16_t type) const
{
  if (type >= TextureType::Count)
    return VLM_ERROR(ILLEGALARGUMENT, "MaterialDescriptor::IsNeedsNewImage Index Out of Range");
  return _needsNewImage[type];
}

// The image index a reused texture points to, or 0 when a new image is to be made.
vlm::Result<int32_t> MaterialDescriptor::GetSourceIndex(uint16_t type) const
{
  if (type >= TextureType::Count)
    return VLM_ERROR(ILLEGALARGUMENT, "MaterialDescriptor::GetSourceIndex Index Out of Range");
  return _sourceIndices[type];
}

// Stores the detector before the material checks, so even a descriptor left empty carries it. A
// missing or non-standard material returns success with _material unset, which LeavesOutTextures
// reads as nothing to leave out.
vlm::Result<void> MaterialDescriptor::InitFromTextureTag(const vlm::Tag* texture_tag, bool exportTextures,
                                                         const MaterialIndices& materialIndices,
                                                         DuplicationDetector* dupdetect, bool glb)
{
  if (!texture_tag)
    return VLM_ILLEGAL_ARGUMENT("texture_tag");
  if (!dupdetect)
    return VLM_ILLEGAL_ARGUMENT("dupdetect");
  _dupDetector = dupdetect;
  vlm::MaterialInterface* materials = vlm::Host()->materials;
  const vlm::Material* material =
      materials ? materials->GetTextureTagMaterial(texture_tag, TAG_MATERIAL_FLAGS) : nullptr;
  if (!material || material->GetType() != vlm::MaterialType::Standard)
    return {};
  _material = material;
  // A material already written only records its index. Nothing is read again and no images are
  // made.
  if (const auto written = materialIndices.find(material); written != materialIndices.end())
  {
    _materialIndex = written->second;
    return {};
  }
  _name = material->GetName();
  // Order matters here. CollectBitmaps fills _needsNewImage before the Read steps consult it, and
  // ReadTransparency sets _transparency before ReadColor turns it into the base colour's alpha.
  if (exportTextures)
    VLM_TRY(CollectBitmaps());
  VLM_TRY(ReadTransparency());
  VLM_TRY(ReadLuminance(glb));
  VLM_TRY(ReadColor(glb));
  return ReadDiffusion(glb);
}

// Gathers the filenames and, when the mesh has texture coordinates, the pixels of every enabled
// channel. It then fills from the reflectance layer only the slots a channel left empty, for
// colour and normal.
vlm::Result<void> MaterialDescriptor::CollectBitmaps()
{
  const vlm::Material* m = _material;
  if (IsEnabled(m, vlm::ChannelId::Color) && _colorSource == NO_SOURCE)
    VLM_TRY(CollectChannel(vlm::ChannelId::Color, BitmapSlot::Color, &_colorSource));
  // An alpha channel alone switches the material to BLEND, whether or not a file is found.
  if (IsEnabled(m, vlm::ChannelId::Alpha))
  {
    _alphaMode = "BLEND";
    VLM_TRY(CollectChannel(vlm::ChannelId::Alpha, BitmapSlot::Alpha, nullptr));
  }
  for (const int32_t channel : {vlm::ChannelId::Normal, vlm::ChannelId::Bump})
    if (IsEnabled(m, channel) && _normalSource == NO_SOURCE)
      VLM_TRY(CollectChannel(channel, BitmapSlot::Normal, &_normalSource));
  if (IsEnabled(m, vlm::ChannelId::Diffusion))
    VLM_TRY(CollectChannel(vlm::ChannelId::Diffusion, BitmapSlot::Diffusion, nullptr));
  if (IsEnabled(m, vlm::ChannelId::Luminance))
    VLM_TRY(CollectChannel(vlm::ChannelId::Luminance, BitmapSlot::Luminance, nullptr));
  const int32_t layerBase = GetReflectanceLayerBase(m);
  if (UsesReflectance(m) && layerBase >= 0)
  {
    if (_colorSource == NO_SOURCE)
      VLM_TRY(CollectLayer(layerBase, vlm::LayerParameter::ColorTexture, BitmapSlot::Color, &_colorSource));
    VLM_TRY(CollectLayer(layerBase, vlm::LayerParameter::RoughnessTexture, BitmapSlot::Roughness, nullptr));
    VLM_TRY(CollectLayer(layerBase, vlm::LayerParameter::MetallicTexture, BitmapSlot::Metallic, nullptr));
    if (_normalSource == NO_SOURCE)
      VLM_TRY(CollectLayer(layerBase, vlm::LayerParameter::NormalTexture, BitmapSlot::Normal, &_normalSource));
  }
  // Runs after every slot is filled, because the reuse key needs both filenames of a pair.
  FindReusableImages();
  return {};
}

// With texture coordinates the bitmap is loaded along with its filename. Without them only the
// filename is looked up, which still counts for HasTextureFiles. sourceId records the channel id
// only when a file is found and a pointer is given.
vlm::Result<void> MaterialDescriptor::CollectChannel(int32_t channel, int32_t slot, int32_t* sourceId)
{
  if (_meshHasTexCoords)
    return LoadChannelBitmap(_material, channel, _bitmaps[slot], _bitmapFilenames[slot], sourceId);
  if (FindChannelTextureFile(_material, channel, _bitmapFilenames[slot]) && sourceId)
    *sourceId = channel;
  return {};
}

// The same as CollectChannel for a layer parameter, but the recorded source is LAYER_SOURCE rather
// than a channel id.
vlm::Result<void> MaterialDescriptor::CollectLayer(int32_t layerBase, int32_t offset, int32_t slot, int32_t* sourceId)
{
  if (_meshHasTexCoords)
    return LoadLayerBitmap(_material, layerBase, offset, _bitmaps[slot], _bitmapFilenames[slot], sourceId);
  if (FindLayerTextureFile(_material, layerBase, offset, _bitmapFilenames[slot]) && sourceId)
    *sourceId = LAYER_SOURCE;
  return {};
}

// True when any bitmap slot has a non-empty filename, even if no pixels were loaded.
bool MaterialDescriptor::HasTextureFiles() const
{
  return std::any_of(_bitmapFilenames.begin(), _bitmapFilenames.end(),
                     [](const vlm::Filename& name) { return !name.IsEmpty(); });
}

// Frees pixels once their image has been made or found reusable. Each Read step calls it whether
// or not a new image was needed.
void MaterialDescriptor::ReleaseBitmaps(std::initializer_list<int32_t> slots)
{
  for (const int32_t slot : slots)
    _bitmaps[slot].reset();
}

// Decides, for each texture type, whether an earlier image can be reused. A type is considered
// only when its channel, or the layer, is in use and at least one of its bitmaps was loaded.
void MaterialDescriptor::FindReusableImages()
{
  const vlm::Material* m = _material;
  if (!m)
    return;
  const bool reflectance = UsesReflectance(m);
  const auto loaded = [this](int32_t slot) { return _bitmaps[slot] != nullptr; };
  if ((IsEnabled(m, vlm::ChannelId::Color) || IsEnabled(m, vlm::ChannelId::Alpha) || reflectance) &&
      (loaded(BitmapSlot::Color) || loaded(BitmapSlot::Alpha)))
  {
    // A lightened image differs from every image made from the same files, so it is never taken from another.
    const int32_t layerBase = GetReflectanceLayerBase(m);
    // With only an alpha bitmap loaded, lightened is false and reuse is allowed. With a colour
    // bitmap and a mix of, say, 0.3, the image differs from its files and is made anew.
    const bool lightened = loaded(BitmapSlot::Color) && ReadColorMix(reflectance && layerBase != -1, layerBase) < 0.5;
    FindReusableImage(TextureType::BaseColor, BitmapSlot::Color, BitmapSlot::Alpha, !lightened);
  }
  if (reflectance && (loaded(BitmapSlot::Roughness) || loaded(BitmapSlot::Metallic)))
    FindReusableImage(TextureType::MetallicRoughness, BitmapSlot::Roughness, BitmapSlot::Metallic, true);
  if ((IsEnabled(m, vlm::ChannelId::Normal) || IsEnabled(m, vlm::ChannelId::Bump) || reflectance) &&
      loaded(BitmapSlot::Normal))
    FindReusableImage(TextureType::Normal, BitmapSlot::Normal, -1, true);
  if (IsEnabled(m, vlm::ChannelId::Diffusion) && loaded(BitmapSlot::Diffusion))
    FindReusableImage(TextureType::Occlusion, BitmapSlot::Diffusion, -1, true);
  if (IsEnabled(m, vlm::ChannelId::Luminance) && loaded(BitmapSlot::Luminance))
    FindReusableImage(TextureType::Emissive, BitmapSlot::Luminance, -1, true);
}

// The key is the first filename, the second filename or an empty string, and the type's image
// making. On a hit the slot's image is marked valid, so AddMaterial writes a texture info pointing
// at the found image index.
void MaterialDescriptor::FindReusableImage(uint16_t type, int32_t firstBitmap, int32_t secondBitmap, bool mayReuse)
{
  const vlm::String none;
  const vlm::String& first = _bitmapFilenames[firstBitmap].GetString();
  const vlm::String& second = secondBitmap >= 0 ? _bitmapFilenames[secondBitmap].GetString() : none;
  // Starts as a failure, so the case where reuse is not allowed, or there is no detector, reads as
  // not found.
  vlm::Result<int32_t> found = VLM_ERROR(ILLEGALSTATE, "");
  if (mayReuse && _dupDetector)
    found = _dupDetector->FindTexture(first, second, ImageMakingOf(type));
  _needsNewImage[type] = !found.IsOk();
  _sourceIndices[type] = found.IsOk() ? found.GetValue() : 0;
  if (found.IsOk())
    SlotOf(*this, type)->_image._isValid = true;
}

// The colour channel's own mix wins, defaulting to one. Otherwise the layer's mix is used when the
// layer is in use, and 0 when it is not.
double MaterialDescriptor::ReadColorMix(bool layerInUse, int32_t layerBase) const
{
  if (IsEnabled(_material, vlm::ChannelId::Color))
    return _material->GetSettings()->GetFloat(vlm::MaterialParameter::ColorTextureMix, 1.0);
  return layerInUse ? LayerFloat(_material, layerBase, vlm::LayerParameter::ColorTextureMix) : 0.0;
}

vlm::Result<void> MaterialDescriptor::ReadTransparency()
{
  if (!IsEnabled(_material, vlm::ChannelId::Transparency))
    return {};
  const vlm::Settings& settings = *_material->GetSettings();
  const vlm::Vector color = settings.GetVector(vlm::MaterialParameter::TransparencyColor, vlm::Vector{0.0, 0.0, 0.0});
  // Transparency is the colour's value, its largest component, times the brightness. For example,
  // colour (0.5, 0.2, 0.1) at brightness 0.8 gives 0.4, BLEND, and later an alpha of 0.6.
  _transparency = RGBToHSV(color).z * settings.GetFloat(vlm::MaterialParameter::TransparencyBrightness, 0.0);
  if (_transparency > 0.0)
    _alphaMode = "BLEND";
  return {};
}

vlm::Result<void> MaterialDescriptor::ReadLuminance(bool glb)
{
  if (!IsEnabled(_material, vlm::ChannelId::Luminance))
    return {};
  const vlm::Settings& settings = *_material->GetSettings();
  // Scales the HSV value by the brightness and converts back, clamping each component to one. For
  // example, (1, 0.5, 0) at brightness 2 gives h = 0.0833, s = 1, v = 2, then RGB (2, 1, 0),
  // clamped to (1, 1, 0).
  vlm::Vector hsv = RGBToHSV(settings.GetVector(vlm::MaterialParameter::LuminanceColor, vlm::Vector{0.0, 0.0, 0.0}));
  hsv.z *= settings.GetFloat(vlm::MaterialParameter::LuminanceBrightness, 1.0);
  _emissiveFactor = ClampVectorToOne(HSVToRGB(hsv));
  if (_needsNewImage[TextureType::Emissive])
    VLM_TRY(SaveEmissiveImage(glb));
  ReleaseBitmaps({BitmapSlot::Luminance});
  return {};
}

// Derives the base colour, roughness, metallic and normal scale, then makes the colour,
// metallic-roughness and normal images that were not found reusable.
vlm::Result<void> MaterialDescriptor::ReadColor(bool glb)
{
  const vlm::Material* m = _material;
  const vlm::Settings& settings = *m->GetSettings();
  const bool colorChannel = IsEnabled(m, vlm::ChannelId::Color);
  const int32_t layerBase = GetReflectanceLayerBase(m);
  const bool layerInUse = UsesReflectance(m) && layerBase != -1;

  // White when neither the colour channel nor the layer is in use. The channel's colour defaults
  // to black when unset.
  vlm::Vector color{1.0, 1.0, 1.0};
  if (colorChannel)
    color = settings.GetVector(vlm::MaterialParameter::Color, vlm::Vector{0.0, 0.0, 0.0});
  else if (layerInUse)
    color = LayerVector(m, layerBase, vlm::LayerParameter::Color);
  vlm::Vector hsv = RGBToHSV(color);

  double brightness = 1.0;
  double mix = 0.0;
  // Brightness scales the colour only when there is no colour texture. With a texture, the mix
  // shapes the factor instead, and brightness stays one.
  if (_colorSource == NO_SOURCE)
  {
    if (colorChannel)
      brightness = settings.GetFloat(vlm::MaterialParameter::ColorBrightness, 1.0);
    else if (layerInUse)
      brightness = LayerFloat(m, layerBase, vlm::LayerParameter::ColorBrightness);
    hsv.z *= brightness;
  }
  else
  {
    mix = ReadColorMix(layerInUse, layerBase);
    // Above one half the texture wins over the colour, so the factor moves towards white.
    if (mix > 0.5)
    {
      // For example, mix 0.75 halves the saturation and, from a value of 0.4, gives 0.4 + 0.5 ×
      // 0.6 = 0.7. A mix of one gives white.
      hsv.y *= 2.0 * (1.0 - mix);
      hsv.z += (2.0 * mix - 1.0) * (1.0 - hsv.z);
    }
  }
  const vlm::Vector rgb = ClampVectorToOne(HSVToRGB(hsv));
  // A transparency above one would make the alpha negative, which no glTF colour may be.
  _baseColor = ColorAlpha{rgb.x, rgb.y, rgb.z, std::clamp(1.0 - _transparency, 0.0, 1.0)};

  if (layerInUse)
  {
    // Brightness here is the layer's only when there is no colour source. For example, roughness
    // 0.6 times brightness 2 gives 1.2, clamped to 1.
    _roughnessFactor = ClampToOne(LayerFloat(m, layerBase, vlm::LayerParameter::Roughness) * brightness);
    _metallicFactor = ClampToOne(LayerFloat(m, layerBase, vlm::LayerParameter::Metallic) * brightness);
  }
  else
  {
    _roughnessFactor = 1.0;
    _metallicFactor = 1.0;
  }

  double normalScale = 1.0;
  // A layer normal scales by strength times factor, clamped to one. A channel normal or bump takes
  // its own strength unclamped, and any other case keeps one.
  if (layerInUse && _normalSource == LAYER_SOURCE)
    normalScale = ClampToOne(LayerFloat(m, layerBase, vlm::LayerParameter::NormalStrength) *
                             LayerFloat(m, layerBase, vlm::LayerParameter::NormalStrengthFactor));
  else if (IsEnabled(m, vlm::ChannelId::Normal) || IsEnabled(m, vlm::ChannelId::Bump))
  {
    if (_normalSource == vlm::ChannelId::Normal)
      normalScale = settings.GetFloat(vlm::MaterialParameter::NormalStrength, 1.0);
    else if (_normalSource == vlm::ChannelId::Bump)
      normalScale = settings.GetFloat(vlm::MaterialParameter::BumpStrength, 1.0);
  }

  // Images are made only where no reusable one was found. Each pair of bitmaps is released right
  // after its image, to keep at most one pair in memory.
  if (_needsNewImage[TextureType::BaseColor])
    VLM_TRY(MergeColorAlpha(_bitmaps[BitmapSlot::Color].get(), _bitmaps[BitmapSlot::Alpha].get(), mix, glb));
  ReleaseBitmaps({BitmapSlot::Color, BitmapSlot::Alpha});
  if (_needsNewImage[TextureType::MetallicRoughness])
    VLM_TRY(MergeRoughnessMetallic(_bitmaps[BitmapSlot::Roughness].get(), _bitmaps[BitmapSlot::Metallic].get(), glb));
  ReleaseBitmaps({BitmapSlot::Roughness, BitmapSlot::Metallic});
  if (_needsNewImage[TextureType::Normal])
    VLM_TRY(SaveNormalImage(glb));
  ReleaseBitmaps({BitmapSlot::Normal});
  _normalTexture._factor = normalScale;
  return {};
}

vlm::Result<void> MaterialDescriptor::ReadDiffusion(bool glb)
{
  if (!IsEnabled(_material, vlm::ChannelId::Diffusion))
    return {};
  // The occlusion strength defaults to 0 when the parameter is unset.
  _occlusionTexture._factor = _material->GetSettings()->GetFloat(vlm::MaterialParameter::DiffusionStrength, 0.0);
  if (_needsNewImage[TextureType::Occlusion])
    VLM_TRY(SaveOcclusionImage(glb));
  ReleaseBitmaps({BitmapSlot::Diffusion});
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// The exporter's entries

vlm::Result<int32_t> GLTFExporter::AddTexture(GLTFTexture& texture, bool newImage, int32_t& imageIndex)
{
  if (newImage)
  {
    // The image's bytes or data URI are taken over, not copied: each is megabytes.
    vlm::DictionaryRef image = vlm::NewDictionary();
    // In binary output the image's bytes become a buffer view with a mime type. Otherwise the
    // image carries its URI. Either way the slot's data is moved from.
    if (_settings._binary)
    {
      int32_t view = 0;
      VLM_TRY_ASSIGN(view, AddGLBBufferView(std::move(texture._image._data)));
      image->SetData(GLTFKeys::bufferView, view);
      image->SetData(GLTFKeys::mimeType, texture._image._mimeType);
    }
    else
    {
      image->SetData(GLTFKeys::uri, std::move(texture._image._uri));
    }
    _images.emplace_back(std::move(image));
    imageIndex = static_cast<int32_t>(_images.size() - 1);
  }
  vlm::DictionaryRef sampler = vlm::NewDictionary();
  sampler->SetData(GLTFKeys::magFilter, texture._sampler._magFilter);
  sampler->SetData(GLTFKeys::minFilter, texture._sampler._minFilter);
  sampler->SetData(GLTFKeys::wrapS, texture._sampler._wrapS);
  sampler->SetData(GLTFKeys::wrapT, texture._sampler._wrapT);
  _samplers.emplace_back(std::move(sampler));

  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::sampler, static_cast<int32_t>(_samplers.size() - 1));
  entry->SetData(GLTFKeys::source, imageIndex);
  _textures.emplace_back(std::move(entry));
  return static_cast<int32_t>(_textures.size() - 1);
}

// Reads the reuse flag and source index, then lets GetTexture reject an unknown type before SlotOf
// could return null.
vlm::Result<void> GLTFExporter::AddTextureInfo(MaterialDescriptor& descriptor, uint16_t type, uint16_t firstBitmap,
                                               int16_t secondBitmap, vlm::DataDictionary& target)
{
  bool newImage = false;
  int32_t imageIndex = 0;
  const GLTFTexture* found = nullptr;
  VLM_TRY_ASSIGN(newImage, descriptor.IsNeedsNewImage(type));
  VLM_TRY_ASSIGN(imageIndex, descriptor.GetSourceIndex(type));
  VLM_TRY(descriptor.GetTexture(type, found));
  GLTFTexture* slot = SlotOf(descriptor, type);
  int32_t texture = 0;
  VLM_TRY_ASSIGN(texture, AddTexture(*slot, newImage, imageIndex));
  // A newly written image is registered under its filenames and making for later materials. A
  // modified image is not registered, because files alone do not describe it.
  if (newImage)
  {
    vlm::Filename first, second;
    VLM_TRY_ASSIGN(first, descriptor.GetBitmapFilename(firstBitmap));
    if (secondBitmap >= 0)
    {
      VLM_TRY_ASSIGN(second, descriptor.GetBitmapFilename(static_cast<uint16_t>(secondBitmap)));
    }
    if (!slot->_isModified)
      VLM_TRY(_duplicationDetector.AddTexture(first.GetString(), second.GetString(), ImageMakingOf(type), imageIndex));
  }
  vlm::DictionaryRef info = vlm::NewDictionary();
  info->SetData(GLTFKeys::index, texture);
  // Only normal and occlusion infos carry the slot's factor, under the normal texture's "scale"
  // key and the occlusion "strength" key respectively.
  if (type == TextureType::Normal)
    info->SetData(GLTFKeys::textureScale, slot->_factor);
  else if (type == TextureType::Occlusion)
    info->SetData(GLTFKeys::strength, slot->_factor);
  target.SetData(TextureInfoKey(type), std::move(info));
  return {};
}

// Textures are added only for slots marked valid. The order of the calls fixes the order of the
// image, sampler and texture entries. Returns the new entry's index in "materials".
vlm::Result<int32_t> GLTFExporter::AddMaterial(MaterialDescriptor& descriptor)
{
  vlm::DictionaryRef pbr = vlm::NewDictionary();
  if (descriptor._baseColorTexture._image._isValid)
    VLM_TRY(AddTextureInfo(descriptor, TextureType::BaseColor, BitmapSlot::Color, BitmapSlot::Alpha, *pbr));
  vlm::ValueArray baseColor;
  VLM_TRY(MakeColorAlphaValues(descriptor._baseColor, baseColor));
  pbr->SetData(GLTFKeys::baseColorFactor, std::move(baseColor));
  if (descriptor._metallicRoughnessTexture._image._isValid)
    VLM_TRY(
        AddTextureInfo(descriptor, TextureType::MetallicRoughness, BitmapSlot::Roughness, BitmapSlot::Metallic, *pbr));
  pbr->SetData(GLTFKeys::metallicFactor, descriptor._metallicFactor);
  pbr->SetData(GLTFKeys::roughnessFactor, descriptor._roughnessFactor);

  vlm::DictionaryRef material = vlm::NewDictionary();
  material->SetData(GLTFKeys::pbrMetallicRoughness, std::move(pbr));
  if (descriptor._normalTexture._image._isValid)
    VLM_TRY(AddTextureInfo(descriptor, TextureType::Normal, BitmapSlot::Normal, -1, *material));
  if (descriptor._occlusionTexture._image._isValid)
    VLM_TRY(AddTextureInfo(descriptor, TextureType::Occlusion, BitmapSlot::Diffusion, -1, *material));
  if (descriptor._emissiveTexture._image._isValid)
    VLM_TRY(AddTextureInfo(descriptor, TextureType::Emissive, BitmapSlot::Luminance, -1, *material));
  vlm::ValueArray emissive;
  VLM_TRY(MakeColorValues(descriptor._emissiveFactor, emissive));
  material->SetData(GLTFKeys::emissiveFactor, std::move(emissive));
  material->SetData(GLTFKeys::alphaMode, descriptor._alphaMode);
  // alphaCutoff is written only in MASK mode, since it has no meaning in the other modes.
  if (descriptor._alphaMode == "MASK")
    material->SetData(GLTFKeys::alphaCutoff, descriptor._alphaCutoff);
  material->SetData(GLTFKeys::doubleSided, _settings._doubleSided);
  material->SetData(GLTFKeys::name, descriptor._name);
  _materials.emplace_back(std::move(material));
  return static_cast<int32_t>(_materials.size() - 1);
}

// True when this descriptor's entry leaves out textures its material has, which happens only for a
// mesh without texture coordinates.
bool GLTFExporter::LeavesOutTextures(const MaterialDescriptor& descriptor) const
{
  if (descriptor._meshHasTexCoords || !descriptor._material)
    return false;
  // Not yet written: any texture file found means the entry made now will lack it.
  if (descriptor._materialIndex < 0)
    return descriptor.HasTextureFiles();
  // A material written before: its entry for meshes without texture coordinates is its only one when it has no
  // texture files.
  const auto textured = _materialIndices.find(descriptor._material);
  // _materialIndices holds the material's textured entry. A missing record, or one that differs
  // from this descriptor's index, marks this entry as the untextured one.
  return textured == _materialIndices.end() || textured->second != descriptor._materialIndex;
}
