/*
 * Fetches a running monitor's record from the peers and writes it to standard output as JSON or
 * text; when there is none it logs an error and says so through the exit status.
 */
#include "status/status_command.h"

#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/settings.h"
#include "metrics/json.h"
#include "metrics/status_text.h"
#include "status/status_record.h"

namespace skv::status {

int RunStatusCommand(bool json) {
    auto status = StatusOfPeers();
    if (!status) {
        log::Linef(log::Priority::Error, "skelvorin: no monitor runs for %s", log::Shown(settings::PortDevice(1)).c_str());
        // A script reading the answer with a JSON tool gets one all the same.
        if (json) {
            std::string out;
            metrics::JsonObject j(out);
            j.Bool("monitor", false).Bool("connected", false).Text("device", settings::PortDevice(1));
            j.Close();
            out += '\n';
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        // The JSON answer does not turn this into a success: the status is 3 either way.
        return kStatusNoMonitor;
    }
    std::string text = json ? metrics::StatusJson(*status) : metrics::StatusText(*status);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace skv::status
