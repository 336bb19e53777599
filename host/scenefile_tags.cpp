// Scene documents: cameras, animation tracks, and the tags that name other objects (morph targets, skin weights).
#include "scene_morph.h"
#include "scenefile_reader.h"

#include <cstdlib>
#include <numeric>

namespace host
{

// Reads a camera object's members in any order in one pass and writes each straight into op's
// settings. The derived vertical field of view, the clip enable flags and the near-far check wait
// until the pass ends, because they depend on members that may come later or not at all.
void SceneReader::ReadCamera(HostObject& op, JsonValue& value)
{
  JsonObject object = _json->Object(value);
  vlm::Settings& data = *op.GetSettings();
  bool fovVertical = false;
  std::optional<double> nearClip, farClip;
  // The switch below maps each member by its position in this list, with zoom as the default case
  // at position 5; inserting a name anywhere but the end shifts the meaning of every case after
  // it.
  constexpr std::string_view kMembers[] = {"projection", "fov", "fovVertical", "near", "far", "zoom"};
  _json->Members(object, kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   switch (member)
                   {
                   // IntegerIn bounds the projection by 0 and 13 before it reaches the setting.
                   case 0: data.SetInt32(vlm::CameraParameter::Projection, _json->IntegerIn(value, 0, 13)); break;
                   case 1: data.SetFloat(vlm::CameraParameter::Fov, ReadAngleBelowPi(value)); break;
                   case 2:
                     data.SetFloat(vlm::CameraParameter::VerticalFov, ReadAngleBelowPi(value));
                     fovVertical = true;
                     break;
                   // Near may be 0, but far and zoom must be above 0; the second argument of
                   // ReadLimited decides which.
                   case 3: nearClip = ReadLimited(value, false); break;
                   case 4: farClip = ReadLimited(value, true); break;
                   default: data.SetFloat(vlm::CameraParameter::Zoom, ReadLimited(value, true));
                   }
                 });
  // This runs after the pass, so a fov member given after zoom or near still counts; when no fov
  // member was given at all, the setting's existing Fov is converted. Example with a 1920 by 1080
  // render and fov 1.2: the aspect is 0.5625, tan(0.6) is about 0.684, times the aspect about
  // 0.385, its atan 0.367, and doubled about 0.735.
  if (!fovVertical)
    data.SetFloat(vlm::CameraParameter::VerticalFov, VerticalFov(data.GetFloat(vlm::CameraParameter::Fov)));
  // The enable flags are set only for a distance the document gives; a missing near or far leaves
  // both its flag and its value as they were.
  if (nearClip)
  {
    data.SetBool(vlm::CameraParameter::NearEnabled, true);
    data.SetFloat(vlm::CameraParameter::Near, *nearClip);
  }
  if (farClip)
  {
    data.SetBool(vlm::CameraParameter::FarEnabled, true);
    data.SetFloat(vlm::CameraParameter::Far, *farClip);
  }
  // Both distances are already stored when this runs, and they are compared only when both were
  // given, so a lone far of any positive size passes; equal values such as near 1 and far 1 fail.
  if (nearClip && farClip && *farClip <= *nearClip)
    _json->Fail("far", "expected a far clipping distance greater than near");
}

// With positive set, the number must be strictly above 0; otherwise 0 is allowed. A negative
// number fails either way.
double SceneReader::ReadLimited(JsonValue& value, bool positive)
{
  const double number = _json->Number(value);
  if (positive && number <= 0.0)
    _json->Fail("expected a number greater than 0");
  if (!positive && number < 0.0)
    _json->Fail("expected a number of at least 0");
  return number;
}

// The bounds are open, so 0 and pi themselves fail; half the angle then stays strictly between 0
// and pi/2, and its tangent in VerticalFov is finite and positive.
double SceneReader::ReadAngleBelowPi(JsonValue& value)
{
  const double angle = _json->Number(value);
  if (angle <= 0.0 || angle >= std::numbers::pi)
    _json->Fail("expected an angle in radians between 0 and pi");
  return angle;
}

// Keeps the tangent of the half angle in proportion to the render's height over width: tan(v/2) =
// tan(h/2) * height / width. A square render returns the horizontal angle unchanged.
double SceneReader::VerticalFov(double horizontal)
{
  const vlm::Settings& render = *_doc.RenderData().GetSettings();
  const double aspect =
      double(render.GetInt32(vlm::RenderParameter::Height)) / double(render.GetInt32(vlm::RenderParameter::Width));
  return 2.0 * std::atan(std::tan(horizontal * 0.5) * aspect);
}

// Each element of the array is read as one track on op, in array order.
void SceneReader::ReadTracks(HostObject& op, JsonValue& value)
{
  JsonArray tracks = _json->Array(value);
  _json->Elements(tracks, [&](JsonValue& track, size_t) { ReadTrack(op, track); });
}

// Walks the track object in three passes: the required parameter; then, for anything but point
// animation, the required component; then all members, with the keys. Rewind comes before each
// later pass so that it starts again from the first member. The duplicate check and AddTrack come
// before the keys are read, so the keys go straight into the new track's curve.
void SceneReader::ReadTrack(HostObject& op, JsonValue& value)
{
  JsonObject track = _json->Object(value);
  const int32_t parameter = ReadRequiredChoice(track, "parameter", kParameters);
  std::optional<size_t> pointCount;
  vlm::ParameterId id = PointAnimationTrackId();
  std::string name = "points";
  if (parameter == vlm::TrackType::PointAnimation)
  {
    // Point animation needs op's point count up front, because each key's point rows are read
    // against it.
    const auto* points = op.FindTag<PointTag>(vlm::TagType::Points);
    if (!points)
      _json->Fail("parameter", "point animation needs points");
    pointCount = points->Data().size();
  }
  else
  {
    _json->Rewind(track);
    const int32_t component = ReadRequiredChoice(track, "component", kComponents);
    // ComponentId and the name combine the two choices, so one parameter may carry one track per
    // component; the name reads as the parameter's name, a space, then the component's name.
    id = ComponentId(parameter, component);
    name = std::string(ChoiceName(kParameters, parameter)) + " " + std::string(ChoiceName(kComponents, component));
  }
  // Only one track is allowed per id: a second track with the same parameter and component, or a
  // second point animation, fails with the name built above.
  if (op.FindTrack(id))
    _json->Fail("a second track of " + name);
  HostCurve& curve = op.AddTrack(id)->EditCurve();
  _json->Rewind(track);
  bool keys = false;
  constexpr std::string_view kMembers[] = {"parameter", "component", "keys"};
  constexpr std::string_view kPointMembers[] = {"parameter", "keys"};
  // A point animation track has no component member, so its list of accepted names leaves
  // component out.
  _json->Members(track, pointCount ? std::span<const std::string_view>(kPointMembers) : kMembers,
                 [&](size_t, JsonValue& value)
                 {
                   // The member is matched by name rather than by index, because keys sits at
                   // index 2 in one list and at index 1 in the other.
                   if (MemberName() == "keys")
                     ReadKeys(curve, value, pointCount), keys = true;
                 });
  if (!keys)
    _json->Fail("keys", "missing");
}

// Keys of a non-point track first try the text fast path when the document's text for this value
// was cut out as a row array. On a false return, or when there is no cut, the keys are read value
// by value, which also reports the fault the fast path gave up on. Point animation keys are always
// read value by value, since they hold point rows.
void SceneReader::ReadKeys(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount)
{
  constexpr const char* kShape = "expected an array of at least one key";
  const auto cut = _json->Cut(value);
  if (cut && !pointCount && ReadKeysFromText(curve, *cut))
    return;
  // A cut value is already known to be an array, so this shape check is needed only when there is
  // no cut.
  if (!cut && !_json->IsArray(value))
  {
    _json->Refuse(value);
    _json->Fail(kShape);
  }
  ReadArray(value,
            [&](JsonArray& keys)
            {
              // previous starts below every frame, so the first key may take any frame; each later
              // key must come strictly after the frame that ReadKey returned for the key before
              // it.
              double previous = -std::numeric_limits<double>::infinity();
              const size_t count = _json->Elements(keys, [&](JsonValue& key, size_t)
                                                   { previous = ReadKey(curve, key, pointCount, previous); });
              // An empty array is refused with the same shape message as a value that is not an
              // array.
              if (count == 0)
                _json->Fail(kShape);
            });
}

// Reads a cut array of key objects through ReadKeyRows and adds each key as soon as it passes. A
// false return leaves the caller to read the array value by value. For frames 0, 5, 5, the third
// key's callback returns false, ReadKeyRows fails, the curve is emptied, and ReadKeys reads the
// array again and fails at that key's frame.
bool SceneReader::ReadKeysFromText(HostCurve& curve, const DocumentText::CutArray& cut)
{
  // An empty cut goes to the value-by-value reader, which reports that at least one key is needed.
  if (cut.count == 0)
    return false;
  // Reserve uses the cut's object count, which is known before any key is read.
  curve.Reserve(cut.count, _keyPages);
  // Whatever the value-by-value reader would refuse, it reads again, to name the fault.
  double previous = -std::numeric_limits<double>::infinity();
  const bool read = ReadKeyRows(cut.text.data(), cut.count, kInterpolations,
                                [&](const KeyFields& key)
                                {
                                  // A missing frame, a frame beyond kMaxFrame on either side of 0,
                                  // a frame not after the previous one, or a missing value stops
                                  // the reading here.
                                  if (!key.frame || std::abs(*key.frame) > static_cast<double>(kMaxFrame) ||
                                      *key.frame <= previous || !key.value)
                                    return false;
                                  previous = *key.frame;
                                  AddKey(curve, key, std::nullopt);
                                  return true;
                                });
  // Keys added before the refusal would stay and be added a second time by the value-by-value
  // reader, so the curve is replaced by an empty one first.
  if (!read)
    curve = HostCurve();
  return read;
}

// Reads one key object and returns its frame, so the caller can check the next key's order.
// Indices 0 and 2 mean the same in both lists; index 1 is points for point animation and value
// otherwise; indices 3 and 4 exist only in the plain list. The checks wait until after the pass,
// because frame and value may come in any order or be missing.
double SceneReader::ReadKey(HostCurve& curve, JsonValue& value, std::optional<size_t> pointCount, double previous)
{
  JsonObject object = _json->Object(value);
  KeyFields key;
  std::optional<std::vector<vlm::Vector>> points;
  constexpr std::string_view kMembers[] = {"frame", "value", "interpolation", "in", "out"};
  constexpr std::string_view kPointMembers[] = {"frame", "points", "interpolation"};
  _json->Members(object, pointCount ? std::span<const std::string_view>(kPointMembers) : kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   // Only index 1 reaches the last two branches: it gives point rows sized to op's
                   // point count for point animation, and a plain number otherwise.
                   if (member == 0)
                     key.frame = ReadFrame(value);
                   else if (member == 2)
                     key.interpolation = _json->Choice(value, kInterpolations);
                   else if (member == 3)
                     key.in = _json->Number(value);
                   else if (member == 4)
                     key.out = _json->Number(value);
                   else if (pointCount)
                     points = ReadPointRows(value, *pointCount);
                   else
                     key.value = _json->Number(value);
                 });
  // A missing frame fails before the order check below, which dereferences it.
  if (!key.frame)
    _json->Fail("frame", "missing");
  if (*key.frame <= previous)
    _json->Fail("frame", "expected a frame after the previous key's frame");
  // Point keys carry points instead of a value; AddKey gives them the value 0.
  if (!pointCount && !key.value)
    _json->Fail("value", "missing");
  AddKey(curve, key, std::move(points));
  return *key.frame;
}

// For every remainder r from 0 to fps-1, stores 1000 times gcd(r, fps), the factor that reduces a
// whole frame's time fraction. For fps 24: r 0 gives 24000, r 6 gives 6000 and r 5 gives 1000.
FrameTimes::FrameTimes(int32_t fps) : _fps(fps), _inverse(1.0 / fps)
{
  for (int32_t rest = 0; rest < fps; ++rest)
    _divisors.push_back(1000.0 * std::gcd(rest, fps));
}

// Whole nonzero frames use a table lookup instead of FrameTime. With rest = |frame| mod fps and d
// taken from the table, the time is frame*1000/d over fps*1000/d. For fps 24: frame 30 has rest 6
// and d 6000, giving Time(5, 4); frame 48 gives Time(2, 1); frame -30 uses magnitude 30 and gives
// Time(-5, 4). Fractional frames and frame 0 go to FrameTime.
vlm::Time FrameTimes::operator()(double frame) const
{
  const auto whole = static_cast<int64_t>(frame);
  if (whole != frame || whole == 0)
    return FrameTime(frame, _fps);
  // The quotient from the inverse falls one short where the product rounds down to just below a whole number.
  const int64_t magnitude = std::abs(whole);
  // The quotient comes from the stored inverse rather than a division; the next line corrects the
  // one case the comment above names.
  int64_t rest = magnitude - static_cast<int64_t>(static_cast<double>(magnitude) * _inverse) * _fps;
  if (rest >= _fps)
    rest -= _fps;
  const double divisor = _divisors[static_cast<size_t>(rest)];
  return vlm::Time(frame * 1000.0 / divisor, _fps * 1000.0 / divisor);
}

// Adds one key to curve at the key's frame time with its interpolation, then attaches point rows
// when they are given and tangents when either side is given; when both in and out are given, each
// keeps its own slope.
void SceneReader::AddKey(HostCurve& curve, const KeyFields& key, std::optional<std::vector<vlm::Vector>> points)
{
  // The FrameTimes table is rebuilt only when the document's frame rate differs from the rate it
  // was built for, so keys read after a rate change use the new rate.
  if (!_keyTimes || _keyTimes->Rate() != _doc.GetFrameRate())
    _keyTimes.emplace(_doc.GetFrameRate());
  const size_t index = curve.AddKeyAt((*_keyTimes)(*key.frame), key.value.value_or(0.0), key.interpolation);
  if (points)
    curve.SetPoints(index, std::move(*points));
  // One given tangent makes the key smooth: the other side takes the same slope.
  if (key.in || key.out)
    curve.SetTangents(index, key.in.value_or(*key.out), key.out.value_or(*key.in));
}

// Builds a pose morph tag for op, whose Points tag must already exist because it is used without a
// check. Morph 0 is named Base and starts with op's own points; a base member replaces them with
// rows read against the same count. The poses member is required. PrepareMorphs runs once all
// morphs are added, before op takes the tag.
void SceneReader::ReadMorphs(HostObject& op, JsonObject& object)
{
  const std::vector<vlm::Vector>& points = op.FindTag<PointTag>(vlm::TagType::Points)->Data();
  auto tag = std::make_unique<PoseMorphTag>();
  vlm::Settings& data = *tag->GetSettings();
  tag->AddMorph("Base", 1.0);
  tag->SetMorphPoints(0, points);
  bool poses = false;
  bool tracks = false;
  constexpr std::string_view kMembers[] = {"strength", "morphPoints", "base", "poses", "tracks"};
  _json->Members(object, kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   switch (member)
                   {
                   // The cases follow the positions in kMembers, and the default case is tracks at
                   // index 4.
                   case 0: data.SetFloat(vlm::PoseMorphParameter::Strength, _json->Number(value)); break;
                   case 1: data.SetBool(vlm::PoseMorphParameter::MorphPoints, _json->Bool(value)); break;
                   case 2: tag->SetMorphPoints(0, ReadPointRows(value, points.size())); break;
                   case 3:
                   {
                     JsonArray list = _json->Array(value);
                     // Each pose is appended after Base in array order, so pose i of the array
                     // becomes morph i+1.
                     _json->Elements(list, [&](JsonValue& pose, size_t) { ReadPose(*tag, pose, points.size()); });
                     poses = true;
                     break;
                   }
                   default: tracks = true; // they name poses, read once all are known
                   }
                 });
  if (!poses)
    _json->Fail("poses", "missing");
  if (tracks)
    ReadLater(object, "tracks",
              [&](JsonValue& value)
              {
                JsonArray list = _json->Array(value);
                _json->Elements(list, [&](JsonValue& track, size_t) { ReadStrengthTrack(*tag, track); });
              });
  tag->PrepareMorphs(&_doc);
  op.AddTag(std::move(tag));
}

// Reads one strength track on the morph tag. Without a pose member the track animates the overall
// strength; with one, it animates that pose's strength. The object is walked in three passes: the
// pose lookup, the presence of parameter, then all members. Each pass after the first starts from
// Rewind.
void SceneReader::ReadStrengthTrack(PoseMorphTag& tag, JsonValue& value)
{
  JsonObject track = _json->Object(value);
  JsonValue found;
  vlm::ParameterId id = OverallStrengthId();
  std::string name = "the overall strength";
  if (_json->Find(track, "pose", found))
  {
    // The path is pushed while the pose name is read and looked up, so a fault there is reported
    // under pose.
    _json->Path().Push("pose");
    const std::string pose(_json->String(found));
    id = MorphStrengthId(FindPose(tag, pose));
    name = "the strength of pose " + Quoted(pose);
    _json->Path().Pop();
  }
  // Duplicate ids fail before AddTrack, so a second track for the same pose, or a second overall
  // track, never adds a curve.
  if (tag.FindTrack(id))
    _json->Fail("a second track of " + name);
  _json->Rewind(track);
  if (!_json->Find(track, "parameter", found))
    _json->Fail("parameter", "missing");
  HostCurve& curve = tag.AddTrack(id)->EditCurve();
  _json->Rewind(track);
  bool keys = false;
  constexpr std::string_view kMembers[] = {"parameter", "pose", "keys"};
  _json->Members(track, kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   // The parameter's value must be one of kStrengthParameters but is not kept,
                   // because the pose member already fixed the id.
                   if (member == 0)
                     _json->Choice(value, kStrengthParameters);
                   else if (member == 2)
                     ReadKeys(curve, value, std::nullopt), keys = true;
                 });
  if (!keys)
    _json->Fail("keys", "missing");
}

// Searches poses from index 1, so the Base morph at index 0 is never found by name. A name must
// match exactly one pose: a second match fails as not unique, and no match fails as unknown.
int32_t SceneReader::FindPose(const PoseMorphTag& tag, const std::string& name)
{
  int32_t found = 0;
  for (int32_t i = 1; i < tag.GetMorphCount(); ++i)
  {
    if (tag.GetMorph(i)->Name() != name)
      continue;
    if (found != 0)
      _json->Fail("pose name " + Quoted(name) + " is not unique");
    found = i;
  }
  if (found == 0)
    _json->Fail("unknown pose " + Quoted(name));
  return found;
}

// Appends one pose to the tag from either its own point rows or another object's points. The name
// defaults to Pose and the strength to 0, and exactly one of points and target must be given.
void SceneReader::ReadPose(PoseMorphTag& tag, JsonValue& value, size_t pointCount)
{
  JsonObject object = _json->Object(value);
  std::string name = "Pose";
  double strength = 0.0;
  std::optional<std::vector<vlm::Vector>> points;
  std::optional<std::string> target;
  constexpr std::string_view kMembers[] = {"name", "strength", "points", "target"};
  _json->Members(object, kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   switch (member)
                   {
                   case 0: name = _json->String(value); break;
                   case 1: strength = _json->Number(value); break;
                   case 2: points = ReadPointRows(value, pointCount); break;
                   default: target = _json->String(value);
                   }
                 });
  if (points && target)
    _json->Fail("target", "give either points or target, not both");
  if (!points && !target)
    _json->Fail("a pose needs points or a target");
  // AddMorph comes first, so the new morph is the last one, at index count minus 1, which is the
  // index SetMorphPoints addresses.
  HostMorph& morph = tag.AddMorph(std::move(name), strength);
  if (points)
  {
    tag.SetMorphPoints(tag.GetMorphCount() - 1, std::move(*points));
    return;
  }
  // The path stays pushed until the target passes both checks, so the target's faults are reported
  // under target.
  _json->Path().Push("target");
  const HostObject& shape = FindNamed(*target, "target");
  const auto* targetPoints = shape.FindTag<PointTag>(vlm::TagType::Points);
  if (!targetPoints)
    _json->Fail("target " + Quoted(shape.GetName().Std()) + " has no points");
  // A target must have exactly as many points as op; for example, 8 points on op and 6 on the
  // target fail with both counts named.
  if (targetPoints->Data().size() != pointCount)
    _json->Fail("expected a target with " + std::to_string(pointCount) + " points, " + Quoted(shape.GetName().Std()) +
                " has " + std::to_string(targetPoints->Data().size()));
  morph.SetTarget(shape);
  _json->Path().Pop();
}

// _byName maps each name to every object that carries it, and a name must map to exactly one
// object. what names the kind of reference in the messages, such as target or joint.
HostObject& SceneReader::FindNamed(const std::string& name, const std::string& what)
{
  auto found = _byName.find(name);
  if (found == _byName.end())
    _json->Fail("unknown " + what + " " + Quoted(name));
  if (found->second.size() > 1)
    _json->Fail(what + " name " + Quoted(name) + " is not unique");
  return *found->second.front();
}

// Reads skin weights. The joints are read first, wherever the member stands, because each row's
// width depends on the joint count; a second pass then reads points and ignores joints. The
// document's rows are per point with one weight per joint, while perJoint holds them per joint, so
// each joint is added with its own column of point weights. op's Points tag must exist.
void SceneReader::ReadWeights(HostObject& op, JsonObject& object)
{
  JsonValue found;
  if (!_json->Find(object, "joints", found))
    _json->Fail("joints", "missing");
  _json->Path().Push("joints");
  // The path is pushed around the joint list so that faults there are reported under joints.
  const std::vector<HostObject*> joints = ReadJoints(found);
  _json->Path().Pop();
  _json->Rewind(object);
  const size_t pointCount = op.FindTag<PointTag>(vlm::TagType::Points)->Data().size();
  std::optional<std::vector<std::vector<double>>> perJoint;
  constexpr std::string_view kMembers[] = {"joints", "points"};
  _json->Members(object, kMembers,
                 [&](size_t member, JsonValue& value)
                 {
                   if (member == 1)
                     perJoint = ReadWeightRows(value, pointCount, joints.size());
                 });
  if (!perJoint)
    _json->Fail("points", "missing");
  auto tag = std::make_unique<WeightTag>();
  // perJoint[j] is moved out, so each column is handed to its joint once.
  for (size_t j = 0; j < joints.size(); ++j)
    tag->AddJoint(*joints[j], std::move((*perJoint)[j]));
  op.AddTag(std::move(tag));
}

// Resolves each name to exactly one object of type Joint or Null and keeps the array order; a name
// listed twice fails. The duplicate search is linear for each name, so the whole check grows with
// the square of the joint count.
std::vector<HostObject*> SceneReader::ReadJoints(JsonValue& value)
{
  JsonArray list = _json->Array(value);
  std::vector<HostObject*> joints;
  _json->Elements(list,
                  [&](JsonValue& name, size_t)
                  {
                    HostObject* joint = &FindNamed(std::string(_json->String(name)), "joint");
                    // A null object is allowed: it holds its weights, and an export leaves it out of the skin.
                    if (joint->GetType() != vlm::ObjectType::Joint && joint->GetType() != vlm::ObjectType::Null)
                      _json->Fail("expected a joint or null object, " + Quoted(joint->GetName().Std()) + " is a " +
                                  std::string(ChoiceName(kObjectTypes, joint->GetType())) + " object");
                    if (std::find(joints.begin(), joints.end(), joint) != joints.end())
                      _json->Fail("joint " + Quoted(joint->GetName().Std()) + " is listed twice");
                    joints.push_back(joint);
                  });
  return joints;
}

std::vector<std::vector<double>> SceneReader::ReadWeightRows(JsonValue& value, size_t pointCount, size_t jointCount)
{
  // The same message serves a value that is not an array and an array of the wrong length.
  const std::string countFault = "expected an array of " + std::to_string(pointCount) + " entries, one per point";
  if (!_json->IsArray(value))
  {
    _json->Refuse(value);
    _json->Fail(countFault);
  }
  // Every weight starts at 0 and is overwritten by its row; the layout is perJoint[joint][point].
  std::vector<std::vector<double>> perJoint(jointCount, std::vector<double>(pointCount));
  ReadArray(value,
            [&](JsonArray& rows)
            {
              // The length is checked before any row is read.
              if (_json->Count(rows) != pointCount)
              {
                _json->Refuse(rows);
                _json->Fail(countFault);
              }
              _json->Elements(rows, [&](JsonValue& row, size_t i) { ReadWeightRow(row, i, perJoint); });
            });
  return perJoint;
}

// Reads one point's weights into perJoint[j][point] for each joint j. Each row must be an array of
// exactly jointCount numbers, each at least 0; nothing requires a row's weights to add up to any
// total. Row applies the check to each element and reports a count and the index of a refused
// element.
void SceneReader::ReadWeightRow(JsonValue& value, size_t point, std::vector<std::vector<double>>& perJoint)
{
  const size_t jointCount = perJoint.size();
  const std::string shape = "expected an array of " + std::to_string(jointCount) + " numbers, one per joint";
  JsonArray weights;
  if (value.get_array().get(weights) != simdjson::SUCCESS)
  {
    _json->Refuse(value);
    _json->Fail(shape);
  }
  std::string problem;
  const JsonReader::RowCount count = _json->Row(weights, jointCount,
                                                [&](JsonValue& weight, size_t j)
                                                {
                                                  double number = 0.0;
                                                  // problem records why an element was refused, since
                                                  // the RowCount carries only counts and an index.
                                                  if (!_json->TryNumber(weight, number))
                                                    return problem = "expected a number", false;
                                                  if (number < 0.0)
                                                    return problem = "expected a number of at least 0", false;
                                                  perJoint[j][point] = number;
                                                  return true;
                                                });
  // The row's length is checked before any refused element.
  if (count.count != jointCount)
    _json->Fail(shape);
  if (count.refused != JsonReader::kNone)
  {
    // The refused index is pushed onto the path so that the message points at that element.
    _json->Path().Push(count.refused);
    _json->Fail(problem);
  }
}

} // namespace host
