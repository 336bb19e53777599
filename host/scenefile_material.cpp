// The materials of scene documents.
#include "scenefile_material.h"

#include <span>
#include <string_view>
#include <vector>

namespace host
{

namespace
{

// What a value may be. Brightness and strengths beyond what an application's material editor offers are refused, so
// that every material of a scene gives factors glTF can hold.
enum class ValueKind
{
  // Brightness and mix are read through ReadValue, which checks each number against its kind
  // before it reaches the settings, so a refused value never changes the material.
  Color,        // three numbers >= 0
  NonNegative,  // a number >= 0
  UnitInterval, // a number from 0 to 1
  Number,       // any number
};

// One number or colour a channel or layer takes, and where in the material's settings it goes.
struct ValueFormat
{
  // The member name, which must equal the entry at the same place in the owning member list after
  // its fixed members.
  std::string_view key;
  // A material parameter, or for a layer the offset from its base.
  int32_t parameter;
  // Decides whether ReadValue asks for a vector or a number and which range check applies.
  ValueKind kind;
};

// A material channel as an object of the document: its member names, the channel it edits, and the
// values it stores.
struct ChannelFormat
{
  std::string_view key;
  int32_t channel;
  // Every member the channel takes: "enabled", "texture", "folder", then its values.
  std::span<const std::string_view> members;
  // values[i] belongs to members[i + 3]; ReadChannel relies on this order, so the two lists must
  // grow together.
  std::span<const ValueFormat> values;
};

namespace MP = vlm::MaterialParameter;
namespace LP = vlm::LayerParameter;

// Colour brightness may exceed 1 while mix may not, which keeps each factor in a range glTF can
// hold.
constexpr ValueFormat kColorValues[] = {{"color", MP::Color, ValueKind::Color},
                                        {"brightness", MP::ColorBrightness, ValueKind::NonNegative},
                                        {"mix", MP::ColorTextureMix, ValueKind::UnitInterval}};
constexpr ValueFormat kLuminanceValues[] = {{"color", MP::LuminanceColor, ValueKind::Color},
                                            {"brightness", MP::LuminanceBrightness, ValueKind::NonNegative}};
// Transparency brightness is limited to 0 to 1, unlike luminance brightness, which only has to be
// >= 0.
constexpr ValueFormat kTransparencyValues[] = {{"color", MP::TransparencyColor, ValueKind::Color},
                                               {"brightness", MP::TransparencyBrightness, ValueKind::UnitInterval}};
constexpr ValueFormat kDiffusionValues[] = {{"strength", MP::DiffusionStrength, ValueKind::UnitInterval}};
// Normal and bump strengths take any number, negative ones included.
constexpr ValueFormat kNormalValues[] = {{"strength", MP::NormalStrength, ValueKind::Number}};
constexpr ValueFormat kBumpValues[] = {{"strength", MP::BumpStrength, ValueKind::Number}};

// Channels without values take only these three members; their values span is empty, and Members
// refuses any other key before ReadChannel could index it.
constexpr std::string_view kPlainMembers[] = {"enabled", "texture", "folder"};
constexpr std::string_view kColorMembers[] = {"enabled", "texture", "folder", "color", "brightness", "mix"};
constexpr std::string_view kShadeMembers[] = {"enabled", "texture", "folder", "color", "brightness"};
constexpr std::string_view kStrengthMembers[] = {"enabled", "texture", "folder", "strength"};

// Entries follow kMaterialMembers from index 1 on: ReadMaterial maps member n to kChannels[n - 1],
// so "bump" (member 6) reads kChannels[5].
constexpr ChannelFormat kChannels[] = {
    {"color", vlm::ChannelId::Color, kColorMembers, kColorValues},
    {"luminance", vlm::ChannelId::Luminance, kShadeMembers, kLuminanceValues},
    {"transparency", vlm::ChannelId::Transparency, kShadeMembers, kTransparencyValues},
    {"reflection", vlm::ChannelId::Reflection, kPlainMembers, {}},
    {"specular", vlm::ChannelId::Specular, kPlainMembers, {}},
    {"bump", vlm::ChannelId::Bump, kStrengthMembers, kBumpValues},
    {"alpha", vlm::ChannelId::Alpha, kPlainMembers, {}},
    {"diffusion", vlm::ChannelId::Diffusion, kStrengthMembers, kDiffusionValues},
    {"normal", vlm::ChannelId::Normal, kStrengthMembers, kNormalValues},
};

// The last name, "reflectance", is a layer, not a channel. Members keeps one bit per name in a
// 64-bit mask, so a list may hold at most 64 names.
constexpr std::string_view kMaterialMembers[] = {"name", "color", "luminance", "transparency", "reflection", "specular",
                                                 "bump", "alpha", "diffusion", "normal",       "reflectance"};

// Members 1 to 7 of kLayerMembers map here in order, and members 8 to 11 map to kLayerTextures.
constexpr ValueFormat kLayerValues[] = {{"roughness", LP::Roughness, ValueKind::NonNegative},
                                        {"metallic", LP::Metallic, ValueKind::NonNegative},
                                        {"normalStrength", LP::NormalStrength, ValueKind::Number},
                                        {"normalFactor", LP::NormalStrengthFactor, ValueKind::Number},
                                        {"color", LP::Color, ValueKind::Color},
                                        {"brightness", LP::ColorBrightness, ValueKind::NonNegative},
                                        {"mix", LP::ColorTextureMix, ValueKind::UnitInterval}};
constexpr std::pair<std::string_view, int32_t> kLayerTextures[] = {{"colorTexture", LP::ColorTexture},
                                                                   {"roughnessTexture", LP::RoughnessTexture},
                                                                   {"metallicTexture", LP::MetallicTexture},
                                                                   {"normalTexture", LP::NormalTexture}};
constexpr std::string_view kLayerMembers[] = {
    "id",         "roughness", "metallic",     "normalStrength",   "normalFactor",    "color",
    "brightness", "mix",       "colorTexture", "roughnessTexture", "metallicTexture", "normalTexture"};

// Writes one checked value into settings at base + parameter. Channels pass base 0, so the
// parameter is the material parameter itself.
void ReadValue(JsonReader& json, JsonValue& value, const ValueFormat& format, int32_t base, vlm::Settings& settings)
{
  // For a layer the id is the layer's base plus the offset, e.g. LayerBase(layerId) +
  // LP::Metallic.
  const int32_t id = base + format.parameter;
  if (format.kind == ValueKind::Color)
  {
    // Vector faults on any value that is no vector, so only the sign of each component is left to
    // check here.
    const vlm::Vector color = json.Vector(value);
    if (color.x < 0.0 || color.y < 0.0 || color.z < 0.0)
      json.Fail("expected a colour of 3 numbers >= 0");
    settings.SetVector(id, color);
    return;
  }
  // Faults are reported at the path Members set, which names the member, e.g.
  // ".../color/brightness".
  const double number = json.Number(value);
  if (format.kind == ValueKind::NonNegative && number < 0.0)
    json.Fail("expected a number >= 0");
  if (format.kind == ValueKind::UnitInterval && (number < 0.0 || number > 1.0))
    json.Fail("expected a number from 0 to 1");
  settings.SetFloat(id, number);
}

// A channel given in the document is on unless it says "enabled": false.
void ReadChannel(JsonReader& json, JsonValue& value, const ChannelFormat& format, HostMaterial& material)
{
  // The object must be taken before the channel is edited, so a wrong kind leaves the material's
  // channels unchanged.
  JsonObject object = json.Object(value);
  HostChannel& channel = *material.EditChannel(format.channel);
  // Set before the members are read, so an "enabled" member, wherever it stands, overrides it.
  channel.SetEnabled(true);
  json.Members(object, format.members,
               [&](size_t member, JsonValue& value)
               {
                 // Texture and folder go into the channel's own settings, while the values go into
                 // the material's settings.
                 if (member == 0)
                   channel.SetEnabled(json.Bool(value));
                 else if (member == 1)
                   channel.EditSettings().SetString(vlm::ChannelParameter::TextureName,
                                                    vlm::String(json.String(value)));
                 else if (member == 2)
                   channel.EditSettings().SetFilename(vlm::ChannelParameter::SuggestedFolder,
                                                      vlm::Filename(vlm::String(json.String(value))));
                 else
                   ReadValue(json, value, format.values[member - 3], 0, *material.GetSettings());
               });
}

// Adds one layer and makes it primary; its values are written at offsets from the base that its id
// gives.
void ReadLayer(JsonReader& json, JsonValue& value, HostMaterial& material)
{
  JsonObject object = json.Object(value);
  int32_t layerId = 0;
  JsonValue idValue;
  // "id" is found first because the layer and its base depend on it; a missing id gives layer 0.
  if (json.Find(object, "id", idValue))
  {
    // Pushing the key makes a range fault name "id" rather than the layer object.
    json.Path().Push("id");
    layerId = json.IntegerIn(idValue, 0, MAX_LAYER_ID);
    json.Path().Pop();
  }
  // Find leaves the object at the member it found; without Rewind, Members would start past it.
  json.Rewind(object);
  material.SetPrimaryLayerIndices(material.AddLayer(layerId), -1);
  const int32_t base = vlm::LayerBase(layerId);
  constexpr size_t kValueCount = std::size(kLayerValues);
  json.Members(object, kLayerMembers,
               [&](size_t member, JsonValue& value)
               {
                 // "id" was already read above; it stays in kLayerMembers only so that Members
                 // accepts it.
                 if (member == 0)
                   return;
                 // Example: member 9, "roughnessTexture", is past the 7 values and maps to
                 // kLayerTextures[9 - 1 - 7], RoughnessTexture.
                 if (member <= kValueCount)
                   ReadValue(json, value, kLayerValues[member - 1], base, *material.GetSettings());
                 else
                   material.LinkBitmapShader(base + kLayerTextures[member - 1 - kValueCount].second,
                                             vlm::Filename(vlm::String(json.String(value))));
               });
}

void ReadMaterial(JsonReader& json, JsonValue& value, HostDocument& doc, MaterialsByName& byName)
{
  JsonObject object = json.Object(value);
  // The material is in the document before its members are read; a fault ends the reading through
  // a noreturn Fail.
  HostMaterial& material = *doc.InsertMaterial(std::make_unique<HostMaterial>());
  bool named = false;
  json.Members(object, kMaterialMembers,
               [&](size_t member, JsonValue& value)
               {
                 if (member == 0)
                 {
                   const std::string_view name = json.String(value);
                   if (byName.count(name) != 0)
                     json.Fail("expected a name no other material has");
                   material.SetName(vlm::String(name));
                   // The key is copied because the reader's string views last only while the
                   // reader lives, and the map is returned.
                   byName.emplace(std::string(name), &material);
                   named = true;
                 }
                 else if (member == std::size(kMaterialMembers) - 1)
                   ReadLayer(json, value, material);
                 else
                   ReadChannel(json, value, kChannels[member - 1], material);
               });
  // Checked after all members are read, since "name" may come anywhere in the object.
  if (!named)
    json.Fail("name", "missing");
}

} // namespace

// The returned map is what ReadMaterialTags resolves names with, so materials must be read first.
MaterialsByName ReadMaterials(JsonReader& json, JsonValue& value, HostDocument& doc)
{
  MaterialsByName byName;
  JsonArray list = json.Array(value);
  json.Elements(list, [&](JsonValue& material, size_t) { ReadMaterial(json, material, doc, byName); });
  return byName;
}

void ReadMaterialTags(JsonReader& json, JsonValue& value, HostObject& op, const MaterialsByName& materials)
{
  JsonArray list = json.Array(value);
  json.Elements(list,
                [&](JsonValue& name, size_t)
                {
                  // An unknown name is a fault at the element's index in the path.
                  const auto found = materials.find(json.String(name));
                  if (found == materials.end())
                    json.Fail("expected the name of a material of the document's \"materials\"");
                  // The tag keeps the pointer from the map, which points to the material the
                  // document holds.
                  op.AddTag(std::make_unique<TextureTag>())->SetMaterial(found->second);
                });
}

} // namespace host
