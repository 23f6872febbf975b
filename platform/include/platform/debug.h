// The debugger output.
#pragma once

#include "platform/types.h"

// Written as it stands, no line end added; also a `debug` event of the trace.
void OutputDebugStringW(LPCWSTR text);
