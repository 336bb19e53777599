/*
 * Writes the saver's default settings, reads the settings of one save into a GLTFOptions, and
 * tells the host which parameters may be edited. ReadGLTFOptions falls back to the same defaults
 * that WriteDefaultOptions writes, so a setting that is missing reads as its default. The morph
 * choice is one integer that becomes two flags, at most one of them true. The scale is not stored
 * but computed at read time from the active document's unit and the chosen export unit.
 */
#include "gltfoptions.h"

#include "vlm/plugin.h"

void WriteDefaultOptions(vlm::Settings& settings)
{
  settings.SetBool(GLTFEXPORTER_NORMALS, true);
  settings.SetBool(GLTFEXPORTER_UVS, true);
  settings.SetBool(GLTFEXPORTER_TEXTURES, true);
  settings.SetBool(GLTFEXPORTER_DOUBLESIDED, false);
  settings.SetBool(GLTFEXPORTER_ANIMATION, true);
  settings.SetBool(GLTFEXPORTER_BAKE, false);
  settings.SetInt32(GLTFEXPORTER_SUBSTEPS, 0);
  // Morph-tag targets are the default; the other value of this integer is
  // GLTFEXPORTER_MORPHS_POINTANIMATION.
  settings.SetInt32(GLTFEXPORTER_MORPHS, GLTFEXPORTER_MORPHS_MORPHTAG);
  settings.SetBool(GLTFEXPORTER_JOINTANIMATION, false);
  settings.SetInt32(GLTFEXPORTER_FRAMEMODE, GLTFEXPORTER_FRAMEMODE_CURRENT);
  settings.SetBool(GLTFEXPORTER_CAMERAS, true);
  settings.SetBool(GLTFEXPORTER_FLIPZ, true);
  settings.SetBool(GLTFEXPORTER_BINARY, false);
}

// The factor from the active document's unit to the export unit; 1.0 without an active document.
static double ReadUnitScale(const vlm::Settings& settings)
{
  // Without an active document there is no document unit to convert from, so the scale stays 1.0.
  vlm::Document* active = vlm::Host()->scene->GetActiveDocument();
  if (!active)
    return 1.0;
  // A missing unit on either side falls back to a default-constructed UnitScaleData before the
  // host computes the factor.
  const vlm::UnitScaleData* exportUnit = settings.GetUnitScale(GLTFEXPORTER_SCALE);
  const vlm::UnitScaleData* docUnit = active->GetSettings()->GetUnitScale(vlm::DocumentParameter::Unit);
  return vlm::Host()->scene->GetUnitScaleFactor(docUnit ? *docUnit : vlm::UnitScaleData{},
                                                exportUnit ? *exportUnit : vlm::UnitScaleData{});
}

void ReadGLTFOptions(GLTFOptions& options, const vlm::Settings& settings)
{
  options._exportNormals = settings.GetBool(GLTFEXPORTER_NORMALS, true);
  options._exportUVs = settings.GetBool(GLTFEXPORTER_UVS, true);
  options._scale = ReadUnitScale(settings);
  options._exportTextures = settings.GetBool(GLTFEXPORTER_TEXTURES, true);
  options._doubleSided = settings.GetBool(GLTFEXPORTER_DOUBLESIDED, false);
  options._exportAnimation = settings.GetBool(GLTFEXPORTER_ANIMATION, true);
  options._bakeAnimation = settings.GetBool(GLTFEXPORTER_BAKE, false);
  options._bakeSubsteps = settings.GetInt32(GLTFEXPORTER_SUBSTEPS, 0);
  // One integer chooses the morph source. For example, 1012 sets only _pointAnimationTargets, and
  // any value other than 1011 or 1012 turns both flags off.
  const int32_t morphs = settings.GetInt32(GLTFEXPORTER_MORPHS, GLTFEXPORTER_MORPHS_MORPHTAG);
  options._morphTagTargets = morphs == GLTFEXPORTER_MORPHS_MORPHTAG;
  options._pointAnimationTargets = morphs == GLTFEXPORTER_MORPHS_POINTANIMATION;
  options._exportJointAnimation = settings.GetBool(GLTFEXPORTER_JOINTANIMATION, false);
  options._frameMode = settings.GetInt32(GLTFEXPORTER_FRAMEMODE, GLTFEXPORTER_FRAMEMODE_CURRENT);
  // The frame is read whatever the frame mode is; it only takes effect in the custom mode.
  options._frame = settings.GetInt32(GLTFEXPORTER_FRAME, 0);
  options._exportCameras = settings.GetBool(GLTFEXPORTER_CAMERAS, true);
  options._flipZ = settings.GetBool(GLTFEXPORTER_FLIPZ, true);
  options._binary = settings.GetBool(GLTFEXPORTER_BINARY, false);
}

bool IsOptionEnabled(int32_t id, const vlm::Settings& settings)
{
  switch (id)
  {
  case GLTFEXPORTER_BAKE:
    // Baking is offered whenever something animated is exported: node animation, morph-tag
    // targets, or joint animation.
    return settings.GetBool(GLTFEXPORTER_ANIMATION) ||
           settings.GetInt32(GLTFEXPORTER_MORPHS, GLTFEXPORTER_MORPHS_MORPHTAG) == GLTFEXPORTER_MORPHS_MORPHTAG ||
           settings.GetBool(GLTFEXPORTER_JOINTANIMATION);
  // Substeps only matter when baking is on.
  case GLTFEXPORTER_SUBSTEPS: return settings.GetBool(GLTFEXPORTER_BAKE);
  case GLTFEXPORTER_FRAME:
    return settings.GetInt32(GLTFEXPORTER_FRAMEMODE, GLTFEXPORTER_FRAMEMODE_CURRENT) == GLTFEXPORTER_FRAMEMODE_CUSTOM;
  // Every parameter not listed here is always editable.
  default: return true;
  }
}
