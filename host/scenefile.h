// Scene documents: the JSON files the command line and the tests load scenes from (docs/scene-format.md).
#pragma once

#include "scene.h"
#include "vlm/result.h"

#include <memory>
#include <string>

namespace host
{

// Reads the scene document at path. The document's folder is the file's folder. An error's message names the file,
// the JSON pointer of the faulty value and the fault: "scenes/x.json: /objects/0/points/3: expected an array of 3
// numbers".
vlm::Result<std::unique_ptr<HostDocument>> LoadSceneDocument(const std::string& path);

// The same from JSON text; name stands for the file in messages and folder becomes the document's folder.
vlm::Result<std::unique_ptr<HostDocument>> ParseSceneDocument(const std::string& text, const std::string& name,
                                                              const std::string& folder);

} // namespace host
