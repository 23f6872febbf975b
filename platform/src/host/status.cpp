/*
 * Forwards both status calls to the instance channel and keeps nothing here.
 */
#include "host/host.h"

#include "instance/instance_channel.h"

namespace skv::host {

// Size and callback go as one braced argument.
void AnswerStatusWith(std::uint32_t size, bool (*fill)(unsigned char* out)) { shell::AnswerStatusWith({size, fill}); }

bool StatusOfPeers(unsigned char* out, std::size_t size, bool (*sane)(const unsigned char* record)) {
    return shell::StatusOfPeers(out, size, sane);
}

}  // namespace skv::host
