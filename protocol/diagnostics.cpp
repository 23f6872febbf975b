/*
 * Holds the single text buffer that diagnostic lines are formatted into.
 */
#include "protocol/diagnostics.h"

WCHAR g_diagnosticText[DIAGNOSTIC_TEXT_LENGTH];
