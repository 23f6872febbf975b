// The screen for the web page, which reads it off the UI thread: the copy the UI thread takes
// when it is idle, what changed between two copies, and their PNGs. Named here so that the
// services reach no further into drawing.
#pragma once

#include "gdi/screen_copy.h"
#include "gdi/snapshot.h"

namespace skv::host {

using gdi::EncodeScreenPatchPng;
using gdi::EncodeScreenPng;
using gdi::KeepScreenCopy;
using gdi::kScreenRect;
using gdi::LatestScreenFrame;
using gdi::ReadScreenCopy;
using gdi::ScreenChangeKnown;
using gdi::ScreenChange;
using gdi::ScreenCopy;

}  // namespace skv::host
