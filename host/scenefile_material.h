// The materials of scene documents: the top-level "materials" list and the texture tags of objects.
#pragma once

#include "material.h"
#include "scenefile_json.h"

#include <map>
#include <string>

namespace host
{

using MaterialsByName = std::map<std::string, HostMaterial*, std::less<>>;

// Reads the list the reader's path is at into standard materials of doc, each with a unique name.
MaterialsByName ReadMaterials(JsonReader& json, JsonValue& value, HostDocument& doc);
// Reads the list of material names the reader's path is at: one texture tag per name on op, in that order.
void ReadMaterialTags(JsonReader& json, JsonValue& value, HostObject& op, const MaterialsByName& materials);

} // namespace host
