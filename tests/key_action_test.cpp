/*
 * Tests applyAction, which applies one PlayerAction with its key to a PlayState and returns an
 * ActionResult telling whether it acted, what WindowWork the windows must do and, for
 * kSayNoSuchFrame, the frame number typed. Each case builds two states from the same base,
 * tenFrames plus the case's `before` change. It applies the key to one, applies the expected
 * `after` change to the other, and compares the two as describe() strings. The test also counts
 * redraw requests through redrawRequests, which must be exactly one for the actions that change
 * the point cloud's view and zero for every other action.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "player/key_action.h"
#include "tests/redraw_counter.h"

namespace {

using Change = std::function<void(PlayState &)>;

// Ten frames, all found, on frame 5 (4 from 0), playing at 25 frames/s.
PlayState tenFrames(const Change &change) {
  // A default PlayState with only the fields the cases rely on set; frame is counted from 0, so 4
  // is the fifth frame.
  PlayState s;
  s.frames = 10;
  s.framesFinal = true;
  s.frame = 4;
  s.playing = true;
  s.timed = false;
  s.fps = 25;
  // Starts clear so a test can see whether applyAction marked the titles stale.
  s.titlesStale = false;
  // Applied last so a case can override any field above; a null change leaves the base as it is.
  if (change) change(s);
  return s;
}

// Puts every compared field in one string, so a failure prints both states side by side. frames,
// framesFinal, timed and liveSource are not in it, so a change to them goes unchecked.
std::string describe(const PlayState &s) {
  std::ostringstream out;
  out << "frame " << s.frame << (s.playing ? " playing" : " paused") << " fps " << s.fps << " pace " << s.pace
      << (s.loop ? " loop" : "") << " typed '" << s.typed << "' range " << s.rangeFirst << "-" << s.rangeLast
      << (s.quitting ? " quitting" : "") << (s.titlesStale ? " stale" : "") << (s.live ? " live" : "")
      << " kept from " << s.firstKept << " view " << s.view.rotX << ","
      << s.view.rotY << "," << s.view.dragX << "," << s.view.dragY << " x" << s.view.zoom;
  return out.str();
}

Change timedAt(double pace) {
  // The comma operator sets both timed and pace.
  return [pace](PlayState &s) { s.timed = true, s.pace = pace; };
}

// Live sensors, frames kept from `firstKept` on, shown live.
Change liveKeeping(long firstKept) {
  // The chained assignment sets liveSource and live to true; framesFinal is cleared because a live
  // source is still growing.
  return [firstKept](PlayState &s) { s.liveSource = s.live = true, s.framesFinal = false, s.firstKept = firstKept; };
}

Change atFps(double fps) {
  return [fps](PlayState &s) { s.fps = fps; };
}

// Stores the pointer, which stays valid because every call passes a string literal.
Change typed(const char *digits) {
  return [digits](PlayState &s) { s.typed = digits; };
}

// One row of the table: the state to start from, the action and key, and the expected change,
// window work and typed frame.
struct KeyCase {
  const char *what;
  Change before;     // from tenFrames()
  PlayerAction action;
  int key;
  Change after;      // what the key changes besides the titles
  // Defaults to no window work; typedFrame is compared only when work is kSayNoSuchFrame.
  WindowWork work = WindowWork::kNone;
  long typedFrame = 0;
};

// Each key on a state where it matters: its edges (the ends of the
// recording, the limits of the rates, a number being typed).
TEST(KeyAction, EachKeyChangesThePlayStateAsItShould) {
  // Frame numbers typed count from 1: "7" goes to frame 6 and "10" to frame 9, the last of ten.
  // "11" and "0" change no frame and return kSayNoSuchFrame with the number typed. With firstKept
  // 5, "3" names a frame already let go, so it fails the same way. E records the current frame, 4,
  // as rangeLast even when rangeFirst is 7, and the order is not swapped. A typed string of nine
  // digits refuses a tenth. Esc first drops a typed number and quits only when nothing is typed,
  // while q quits at once.
  const KeyCase cases[] = {
      {"space at the end of a finished recording plays it from the start",
       [](PlayState &s) { s.frame = 9, s.playing = false; }, kTogglePlay, ' ',
       [](PlayState &s) { s.frame = 0, s.playing = true; }},
      {"space at the end of a recording still growing plays on from there",
       [](PlayState &s) { s.frame = 9, s.playing = false, s.framesFinal = false; }, kTogglePlay, ' ',
       [](PlayState &s) { s.playing = true; }},
      {"space pauses", nullptr, kTogglePlay, ' ', [](PlayState &s) { s.playing = false; }},
      {"a step forward pauses", nullptr, kStepForward, '.', [](PlayState &s) { s.frame = 5, s.playing = false; }},
      {"a step forward at the last frame stays there", [](PlayState &s) { s.frame = 9; }, kStepForward, '.',
       [](PlayState &s) { s.playing = false; }},
      {"a step back at the first frame stays there", [](PlayState &s) { s.frame = 0; }, kStepBack, ',',
       [](PlayState &s) { s.playing = false; }},
      {"End goes to the last frame found so far", [](PlayState &s) { s.framesFinal = false; }, kLastFrame, 0,
       [](PlayState &s) { s.frame = 9; }},
      {"End with no frame yet stays at the first", [](PlayState &s) { s.frames = 0, s.frame = 0; }, kLastFrame, 0,
       nullptr},
      {"Home", nullptr, kFirstFrame, 0, [](PlayState &s) { s.frame = 0; }},
      // Live sensors: playing is live; anything that holds the view pauses it; End or space returns to live.
      {"live, space holds the view", liveKeeping(3), kTogglePlay, ' ',
       [](PlayState &s) { s.playing = s.live = false; }},
      {"held at the newest frame, space returns to live, not to the start",
       [](PlayState &s) { liveKeeping(3)(s), s.frame = 9, s.playing = s.live = false; }, kTogglePlay, ' ',
       [](PlayState &s) { s.playing = s.live = true; }},
      {"live, a step back holds the frame before", liveKeeping(3), kStepBack, ',',
       [](PlayState &s) { s.frame = 3, s.playing = s.live = false; }},
      {"live, a step back at the oldest frame kept stays there", liveKeeping(4), kStepBack, ',',
       [](PlayState &s) { s.playing = s.live = false; }},
      {"live, Home holds the oldest frame kept", liveKeeping(2), kFirstFrame, 0,
       [](PlayState &s) { s.frame = 2, s.playing = s.live = false; }},
      {"held, End returns to live", [](PlayState &s) { liveKeeping(2)(s), s.playing = s.live = false; }, kLastFrame, 0,
       [](PlayState &s) { s.frame = 9, s.playing = s.live = true; }},
      {"G to a frame let go says so and stays", [](PlayState &s) { liveKeeping(5)(s), s.typed = "3"; }, kGoToTyped,
       'g', [](PlayState &s) { s.typed.clear(); }, WindowWork::kSayNoSuchFrame, 3},
      // The rates: halved and doubled, held at their limits, past x8 as fast as it can.
      {"] from x1", timedAt(1), kFaster, ']', [](PlayState &s) { s.pace = 2; }},
      {"] from x8 goes as fast as it can", timedAt(8), kFaster, ']', [](PlayState &s) { s.pace = kFastestPace; }},
      {"] as fast as it can stays", timedAt(kFastestPace), kFaster, ']', nullptr},
      {"[ as fast as it can returns to x8", timedAt(kFastestPace), kSlower, '[', [](PlayState &s) { s.pace = 8; }},
      {"[ at x1/8 stays", timedAt(kSlowestPace), kSlower, '[', nullptr},
      {"] at x1/8", timedAt(kSlowestPace), kFaster, ']', [](PlayState &s) { s.pace = 0.25; }},
      {"] untimed doubles the frames a second", nullptr, kFaster, ']', [](PlayState &s) { s.fps = 50; }},
      {"] untimed at the fastest stays", atFps(kFastestFps), kFaster, ']', nullptr},
      {"[ untimed at the slowest stays", atFps(kSlowestFps), kSlower, '[', nullptr},
      {"[ untimed from 1000", atFps(kFastestFps), kSlower, '[', [](PlayState &s) { s.fps = 500; }},
      {"L", nullptr, kToggleLoop, 'l', [](PlayState &s) { s.loop = true; }},
      // Typing a frame number, and going there.
      {"a digit is typed", typed("1"), kTypeDigit, '2', [](PlayState &s) { s.typed = "12"; }},
      {"a tenth digit is not typed", typed("123456789"), kTypeDigit, '1', nullptr},
      {"Backspace drops a digit", typed("12"), kEraseDigit, 8, [](PlayState &s) { s.typed = "1"; }},
      {"Backspace with nothing typed", nullptr, kEraseDigit, 8, nullptr},
      {"G goes to the frame typed, paused", typed("7"), kGoToTyped, 'g',
       [](PlayState &s) { s.frame = 6, s.playing = false, s.typed.clear(); }},
      {"G goes to the last frame typed", typed("10"), kGoToTyped, 'g',
       [](PlayState &s) { s.frame = 9, s.playing = false, s.typed.clear(); }},
      {"G past the last frame says so and stays", typed("11"), kGoToTyped, 'g',
       [](PlayState &s) { s.typed.clear(); }, WindowWork::kSayNoSuchFrame, 11},
      {"G to frame 0 says so and stays", typed("0"), kGoToTyped, 'g', [](PlayState &s) { s.typed.clear(); },
       WindowWork::kSayNoSuchFrame, 0},
      {"G with nothing typed", nullptr, kGoToTyped, 'g', nullptr},
      {"Esc drops a number being typed", typed("12"), kQuitPlayer, 27, [](PlayState &s) { s.typed.clear(); }},
      {"Esc quits", nullptr, kQuitPlayer, 27, [](PlayState &s) { s.quitting = true; }},
      {"Q quits with a number being typed", typed("12"), kQuitPlayer, 'q', [](PlayState &s) { s.quitting = true; }},
      // The range and what the windows do.
      {"B marks the range's first frame", nullptr, kMarkFirst, 'b', [](PlayState &s) { s.rangeFirst = 4; }},
      {"E marks its last", [](PlayState &s) { s.rangeFirst = 7; }, kMarkLast, 'e',
       [](PlayState &s) { s.rangeLast = 4; }},
      {"W asks the windows to export", nullptr, kExportRange, 'w', nullptr, WindowWork::kExportRange},
      {"S asks the windows to save", nullptr, kSaveFrame, 's', nullptr, WindowWork::kSaveFrame},
      {"H asks for the help", nullptr, kPrintHelp, 'h', nullptr, WindowWork::kPrintHelp},
      // The point cloud's view is the player's own.
      {"A zooms out", nullptr, kZoomOut, 'a', [](PlayState &s) { s.view.zoom = 0.9f; }},
      {"D zooms in", nullptr, kZoomIn, 'd', [](PlayState &s) { s.view.zoom = 1.1f; }},
      {"Z looks from the top", nullptr, kTopView, 'z', [](PlayState &s) { s.view.rotX = -90, s.view.dragY = -320; }},
      {"R resets a turned view", [](PlayState &s) { s.view.rotY = 30, s.view.dragX = 107, s.view.zoom = 3; },
       kResetView, 'r', [](PlayState &s) { s.view.rotY = 0, s.view.dragX = 0, s.view.zoom = 1; }},
  };
  for (const KeyCase &c : cases) {
    // Both states start from the same base, so the only expected difference is what `after` sets.
    PlayState state = tenFrames(c.before), expected = tenFrames(c.before);
    if (c.after) c.after(expected);
    // Every case, even those whose `after` is null, expects the titles marked stale once the
    // action is applied.
    expected.titlesStale = true;
    // Reset per case so each count covers only this key.
    redrawRequests = 0;
    const ActionResult result = applyAction(state, c.action, c.key);
    // Relies on the view actions lying contiguously in the enum from kZoomOut to kResetView.
    const bool viewChanged = c.action >= kZoomOut && c.action <= kResetView;
    EXPECT_EQ(redrawRequests, viewChanged ? 1 : 0) << c.what << ": the cloud is redrawn when its view changes";
    EXPECT_EQ(describe(state), describe(expected)) << c.what;
    // Every key in the table is one applyAction acts on, including those that leave the state as
    // it was.
    EXPECT_TRUE(result.acted) << c.what;
    // Cast to int so a mismatch prints as numbers.
    EXPECT_EQ((int)result.work, (int)c.work) << c.what;
    if (c.work == WindowWork::kSayNoSuchFrame) {
      EXPECT_EQ(result.typedFrame, c.typedFrame) << c.what;
    }
  }
}

// kNoAction must report that it did not act and leave the state as it was, with the typed "3" kept
// and the titles not marked stale.
TEST(KeyAction, AKeyWithNoActionChangesNothing) {
  PlayState state = tenFrames(typed("3"));
  const ActionResult result = applyAction(state, kNoAction, 'k');
  EXPECT_FALSE(result.acted);
  EXPECT_EQ(describe(state), describe(tenFrames(typed("3"))));
}

}  // namespace
