// Everything the system's code may call.
#pragma once

#include "platform/types.h"
#include "platform/text.h"
#include "platform/debug.h"
#include "platform/systime.h"
#include "platform/thread.h"
#include "platform/serial.h"
#include "platform/window.h"
#include "platform/gdi.h"
#include "platform/resources.h"
#include "platform/shell.h"
#include "platform/entry.h"
#include "platform/extensions.h"
