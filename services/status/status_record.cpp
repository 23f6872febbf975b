/*
 * Hands this process's status to peers and reads theirs, both as raw bytes. The asking side gives
 * RecordSane to the channel as its check, and copies the bytes into a Status only after the
 * channel reports success.
 */
#include "status/status_record.h"

#include "host/host.h"

namespace skv::status {
namespace {

bool Fill(unsigned char* out) {
    const metrics::Status status = metrics::ReadStatus();
    if (!status.state.published) return false;  // a process that never published has no state to tell
    std::memcpy(out, &status, sizeof status);
    return true;
}

}  // namespace

void AnswerPeers() { host::AnswerStatusWith(sizeof(metrics::Status), Fill); }

std::optional<metrics::Status> StatusOfPeers() {
    unsigned char record[sizeof(metrics::Status)];
    if (!host::StatusOfPeers(record, sizeof record, RecordSane)) return std::nullopt;
    metrics::Status status;
    std::memcpy(&status, record, sizeof status);
    return status;
}

}  // namespace skv::status
