// Contact with the receiver as the screen shows it: "No contact" from the start and after every
// silent read, until a primary packet's date takes its place. Each change is one line for the
// operator and the service manager's status; nothing is written per packet.
#pragma once

#include <string>

#include "platform/extensions.h"

namespace skv::metrics {

enum class Contact { NotYet, InContact, Lost };

// Every publication passes here (RS_...); the main window's creation publishes first.
void NoteContact(UINT kind);
Contact CurrentContact();

// The service manager's status line: the receiver's device, its contact and the time daemon's
// feed.
std::string ServiceStatus();

// The monitor has said that it started: contact lines from now on go out as they come, and
// one that came before goes out now. Until then they wait, so that none comes first.
void StartWasSaid();

// Forgets the contact (tests).
void ResetContact();

}  // namespace skv::metrics
