// The messages instances send each other: a request that decodes must encode back to the very
// same bytes, and a damaged one must be refused before anything reads past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instance/instance_wire.h"
#include "metrics/status_text.h"
#include "platform_testing.h"
#include "status/status_record.h"

namespace wire = skv::shell::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the message's end is caught.
    std::vector<unsigned char> bytes(data, data + size);
    if (size >= wire::kHeaderSize) {
        std::size_t announced = wire::AnnouncedSize(bytes.data());
        if (announced != 0 && (announced < wire::kHeaderSize || announced > wire::kMaxRequestSize)) std::abort();
    }
    if (auto request = wire::Decode(bytes.data(), bytes.size())) {
        unsigned char again[wire::kMaxRequestSize];
        std::size_t n = wire::Encode(*request, again);
        if (n != size || std::memcmp(again, bytes.data(), n) != 0) std::abort();
    }
    if (auto reply = wire::DecodeReply(bytes.data(), bytes.size())) {
        unsigned char again[wire::kReplySize];
        wire::EncodeReply(*reply, again);
        if (std::memcmp(again, bytes.data(), wire::kReplySize) != 0) std::abort();
    }
    // A status record as `skelvorin --status` takes it from a peer (the input is the record,
    // cut or padded to its size): one that passes the checks must print, as text and as JSON,
    // without reading past it.
    if (size >= wire::kStatusHeaderSize) (void)wire::StatusRecordSize(bytes.data(), sizeof(skv::metrics::Status));
    unsigned char record[sizeof(skv::metrics::Status)] = {};
    if (size != 0) std::memcpy(record, bytes.data(), size < sizeof record ? size : sizeof record);
    if (skv::status::RecordSane(record)) {
        skv::metrics::Status status;
        std::memcpy(&status, record, sizeof status);
        (void)skv::metrics::StatusText(status);
        (void)skv::metrics::StatusJson(status);
    }
    skv::testing::ForgetRecords();
    return 0;
}
