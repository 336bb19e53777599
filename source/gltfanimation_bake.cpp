// Baking and resampling.
#include "gltfanimation.h"

namespace norvax
{

vlm::Result<bool> GLTFTRSAnimation::BakeCurves(vlm::SceneObject* /*op*/, CurveList& /*curves*/,
                                               TemporaryTracks& /*tempTracks*/, const GLTFOptions& /*options*/,
                                               const TimeRange& /*range*/)
{
  return VLM_ERROR(FUNCTIONNOTIMPLEMENTED, "Baking animation is not available.");
}

vlm::Result<void> ResampleCurves(CurveList& /*curves*/, bool /*allStep*/, const GLTFOptions& /*options*/,
                                 const TimeRange& /*range*/)
{
  return VLM_ERROR(FUNCTIONNOTIMPLEMENTED, "Baking animation is not available.");
}

} // namespace norvax
