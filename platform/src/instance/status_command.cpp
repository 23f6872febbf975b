/*
 * Fetches the running monitor's status and writes it to stdout as JSON or text, returning 0;
 * without a monitor it logs the device of port 1 and returns kStatusNoMonitor.
 */
#include "instance/status_command.h"

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "instance/instance_channel.h"
#include "metrics/status_text.h"

namespace skv::shell {

int RunStatusCommand(bool json) {
    auto status = StatusOfPeers();
    if (!status) {
        log::Linef(log::Priority::Error, "skelvorin: no monitor runs for %s", log::Shown(settings::PortDevice(1)).c_str());
        return kStatusNoMonitor;
    }
    std::string text = json ? metrics::StatusJson(*status) : metrics::StatusText(*status);
    // Both renderings already end in a newline, so none is added.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace skv::shell
