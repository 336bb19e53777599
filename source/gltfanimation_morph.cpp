// Morph-weight animation.
#include "gltfanimation.h"

namespace norvax
{

// Writes nothing yet: the node keeps its default weights.
vlm::Result<void> GLTFMorphAnimation::Extract(GLTFBuffer& /*data*/, vlm::SceneObject* /*op*/, bool /*flip*/,
                                              const GLTFOptions& /*settings*/, const TimeRange& /*range*/)
{
  return {};
}

} // namespace norvax
