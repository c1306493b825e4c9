#include "player/key_action.h"

#include <algorithm>
#include <string>

namespace {

const int kEscape = 27;
const size_t kLongestTyped = 9;  // digits of a frame number; more could not be a frame

// G or Enter: the frame typed, paused there, or the number back when the
// recording has no such frame.
ActionResult goToTyped(PlayState &s) {
  ActionResult result{true};
  if (s.typed.empty()) return result;
  const long wanted = std::stol(s.typed);
  s.typed.clear();
  if (wanted >= s.firstKept + 1 && wanted <= s.frames) {
    s.frame = wanted - 1;
    s.playing = false;
  } else {
    result.work = WindowWork::kSayNoSuchFrame;
    result.typedFrame = wanted;
  }
  return result;
}

}  // namespace

ActionResult applyAction(PlayState &s, PlayerAction action, int key) {
  const long last = std::max(0L, s.frames - 1);
  ActionResult result{true};
  switch (action) {
    case kTogglePlay:
      s.playing = !s.playing;
      // Played again at the end of a finished recording: from its start.
      if (s.playing && s.frame >= last && s.framesFinal && !s.liveSource) s.frame = 0;
      break;
    case kStepForward: s.playing = false, s.frame = std::min(last, s.frame + 1); break;
    case kStepBack: s.playing = false, s.frame = std::max(s.firstKept, s.frame - 1); break;
    case kFirstFrame:
      s.frame = s.firstKept;
      if (s.liveSource) s.playing = false;  // held at the oldest frame kept while others come
      break;
    case kLastFrame:
      s.frame = last;
      if (s.liveSource) s.playing = true;  // End returns to the live frames
      break;
    // At a limit the rate stays, so that the other key returns to every rate it left.
    case kSlower:
      if (s.timed && s.pace / 2 >= kSlowestPace) s.pace = s.pace >= kFastestPace ? kLargestPace : s.pace / 2;
      else if (!s.timed && s.fps / 2 >= kSlowestFps) s.fps /= 2;
      break;
    case kFaster:
      if (s.timed && s.pace < kFastestPace) s.pace *= 2;
      else if (!s.timed && s.fps * 2 <= kFastestFps) s.fps *= 2;
      break;
    case kToggleLoop: s.loop = !s.loop; break;
    case kSaveFrame: result.work = WindowWork::kSaveFrame; break;
    case kPrintHelp: result.work = WindowWork::kPrintHelp; break;
    case kQuitPlayer:
      if (key == kEscape && !s.typed.empty()) s.typed.clear();
      else s.quitting = true;
      break;
    // The view's own functions ask the cloud window to redraw.
    case kZoomOut: zoomOut(s.view); break;
    case kZoomIn: zoomIn(s.view); break;
    case kTopView: setTopView(s.view); break;
    case kLeftSideView: setLeftSideView(s.view); break;
    case kObliqueView: setObliqueView(s.view); break;
    case kResetView: resetView(s.view); break;
    case kTypeDigit: if (s.typed.size() < kLongestTyped) s.typed += (char)key; break;
    case kEraseDigit: if (!s.typed.empty()) s.typed.pop_back(); break;
    case kGoToTyped: result = goToTyped(s); break;
    case kMarkFirst: s.rangeFirst = s.frame; break;
    case kMarkLast: s.rangeLast = s.frame; break;
    case kExportRange: result.work = WindowWork::kExportRange; break;
    case kNoAction: return ActionResult();
  }
  // Live sensors: playing is live, the newest frames shown as they come;
  // paused, stepped or sent back, the view holds while frames keep coming.
  if (s.liveSource) s.live = s.playing;
  s.titlesStale = true;
  return result;
}
