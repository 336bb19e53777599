// Morph targets: the shapes of a morph tag, or the keys of a point-animation track, as position deltas of a mesh.
#pragma once

#include "vlm/containers.h"
#include "vlm/libraries.h"
#include "vlm/result.h"
#include "vlm/scene.h"

#include <cstdint>

// The object's first pose-morph tag, or null (also for a null object).
vlm::Tag* GetMorphTag(const vlm::SceneObject* op);
// The object has a morph tag with a morph besides the base (morph 0, which never becomes a target).
bool HasMorphTargets(const vlm::SceneObject* op);
// The object's morph tag changes its points. A tag that doesn't holds no point data in its morphs, so it gives no
// targets (nor weights to animate).
bool MorphsPoints(const vlm::SceneObject* op);
vlm::Track* GetPointAnimationTrack(const vlm::SceneObject* op);
bool HasPointAnimationTrack(const vlm::SceneObject* op);

// Morph index of op's morph tag, prepared to read absolute positions in doc, the exporter's document (op may be a
// baked copy that belongs to no document): its target object there, or its node of op's points. Null when the tag
// does not morph points or has no such morph.
vlm::SceneObject* GetMorphTargetObject(vlm::SceneObject* op, vlm::Document* doc, int32_t index);
vlm::PoseMorphNode* GetMorphNode(vlm::SceneObject* op, vlm::Document* doc, int32_t index);
vlm::Result<int32_t> GetMorphPointCount(vlm::SceneObject* op, vlm::Document* doc, int32_t index);
// positions becomes the absolute positions of morph index, one per point of op; another point count is an error.
vlm::Result<void> ReadMorphShape(vlm::SceneObject* op, vlm::Document* doc, int32_t index,
                                 vlm::BaseArray<vlm::Vector>& positions);
// positions, holding pointCount entries, receives the absolute positions of morph index in op's point order.
vlm::Result<void> GetMorphPositions(vlm::SceneObject* op, vlm::Document* doc, int32_t index,
                                    vlm::BaseArray<vlm::Vector>& positions, int32_t pointCount);
