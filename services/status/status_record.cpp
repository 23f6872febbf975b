#include "status/status_record.h"

#include "host/host.h"

namespace skv::status {
namespace {

bool Fill(unsigned char* out) {
    const metrics::Snapshot snapshot = metrics::Read();
    if (!snapshot.published) return false;  // a process that never published has no state to tell
    std::memcpy(out, &snapshot, sizeof snapshot);
    return true;
}

}  // namespace

void AnswerPeers() { host::AnswerStatusWith(sizeof(metrics::Snapshot), Fill); }

std::optional<metrics::Snapshot> StatusOfPeers() {
    unsigned char record[sizeof(metrics::Snapshot)];
    if (!host::StatusOfPeers(record, sizeof record, RecordSane)) return std::nullopt;
    metrics::Snapshot snapshot;
    std::memcpy(&snapshot, record, sizeof snapshot);
    return snapshot;
}

}  // namespace skv::status
