// The diagnostic log: every protocol fault is formatted with wsprintfW into this one buffer and
// written with OutputDebugStringW. Only the reader thread writes it.
#pragma once

#include "platform.h"

#define DIAGNOSTIC_TEXT_LENGTH 128
extern WCHAR g_diagnosticText[DIAGNOSTIC_TEXT_LENGTH];
