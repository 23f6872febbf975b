// Where each of the system's publications goes: the shared record, contact and the history;
// the first also starts the endpoint, when the process entry asked for it.
#include "platform/extensions.h"

#include "metrics/contact.h"
#include "metrics/history.h"
#include "web/routes.h"
#include "metrics/state.h"

void PublishReceiverState(const RECEIVERSTATE* state) {
    if (!state) return;
    skv::metrics::StartEndpointIfAsked();
    skv::metrics::Publish(*state, skv::metrics::ArrivalRealtimeNanos(*state));
    skv::metrics::NoteContact(state->uKind);
    if (skv::metrics::History* history = skv::metrics::TheHistory()) history->Record(*state);
}
