// Animated GIF pictures in the paged view. Qt's movie reader plays a picture's frames from the moment the
// formatted document gets the picture (a note's load) until the item goes (the note's unload frees it,
// and its animator with it). Each new frame repaints only the box where the picture was last painted; a
// movie whose box is out of the view, or whose view is hidden, pauses at its next frame and goes on when
// the picture is painted again, so that a picture nobody sees costs no time.
#pragma once

#include "document/model/ZVItemRect.h"

class QWidget;

namespace qzr {

class TCustomZVData;

// Animates the GIF pictures of the documents whose outermost document is doc, painted on viewport (which
// must outlive the registration; the view unregisters in its destructor).
void RegisterZVQtAnimatedView(TCustomZVData* doc, QWidget* viewport);
void UnregisterZVQtAnimatedView(TCustomZVData* doc);

// Whether an animator runs (its movie is neither paused nor stopped); false for no animator. For tests.
bool ZVQtAnimatorRunning(const TZVAnimator* animator);
// How many animators exist in the process. For tests.
int ZVQtLiveAnimators();

} // namespace qzr
