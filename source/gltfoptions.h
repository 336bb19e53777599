// The export settings of one save, read from the saver's settings container.
#pragma once

#include "vlm/types.h"

#include <cstdint>

// Parameter ids of the saver's settings. MORPHS_MORPHTAG and MORPHS_POINTANIMATION are values of
// GLTFEXPORTER_MORPHS, and FRAMEMODE_CURRENT and FRAMEMODE_CUSTOM are values of
// GLTFEXPORTER_FRAMEMODE, not parameters of their own.
enum : int32_t
{
  GLTFEXPORTER_NORMALS = 1001,
  GLTFEXPORTER_UVS = 1002,
  GLTFEXPORTER_SCALE = 1003,
  GLTFEXPORTER_TEXTURES = 1005,
  GLTFEXPORTER_DOUBLESIDED = 1006,
  GLTFEXPORTER_ANIMATION = 1008,
  GLTFEXPORTER_MORPHS = 1009,
  GLTFEXPORTER_MORPHS_MORPHTAG = 1011,
  GLTFEXPORTER_MORPHS_POINTANIMATION = 1012,
  GLTFEXPORTER_JOINTANIMATION = 1013,
  GLTFEXPORTER_BAKE = 1014,
  GLTFEXPORTER_SUBSTEPS = 1015,
  GLTFEXPORTER_FRAMEMODE = 1017,
  GLTFEXPORTER_FRAMEMODE_CURRENT = 1018,
  GLTFEXPORTER_FRAMEMODE_CUSTOM = 1019,
  GLTFEXPORTER_FRAME = 1020,
  GLTFEXPORTER_CAMERAS = 1021,
  GLTFEXPORTER_FLIPZ = 1022,
  GLTFEXPORTER_BINARY = 1023,
};

struct GLTFOptions
{
  bool _exportNormals = true;
  bool _exportUVs = true;
  // The factor from the active document's unit to the export unit, as computed by ReadGLTFOptions.
  double _scale = 1.0;
  bool _exportTextures = true;
  bool _doubleSided = false;
  bool _exportAnimation = true;
  bool _bakeAnimation = false;
  int32_t _bakeSubsteps = 0;
  // After ReadGLTFOptions, at most one of these two flags is true, since both are derived from one
  // setting.
  bool _morphTagTargets = true;
  bool _pointAnimationTargets = false;
  bool _exportJointAnimation = false;
  int32_t _frameMode = GLTFEXPORTER_FRAMEMODE_CURRENT;
  int32_t _frame = 0;
  bool _exportCameras = true;
  bool _flipZ = true;
  bool _binary = false;
};

void WriteDefaultOptions(vlm::Settings& settings);
void ReadGLTFOptions(GLTFOptions& options, const vlm::Settings& settings);
// Whether the host may offer the parameter for editing, given the current settings.
bool IsOptionEnabled(int32_t id, const vlm::Settings& settings);
