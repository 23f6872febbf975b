/*
 * Tells the services how this monitor stands with its port, main window, display and peers, asking
 * the owning area afresh on each call, and lets them add descriptors to the UI thread's wait.
 */
#include "host/host.h"

#include "core/displays.h"
#include "core/settings.h"
#include "display/backend.h"
#include "instance/instance_channel.h"
#include "platform.h"
#include "serial/port.h"
#include "window/wm.h"

namespace skv::host {

bool MonitorShown() {
    HWND main = wm::MainWindow();
    // A hidden main window gives false even with a port open.
    return serial::AnyPortOpen() && main && IsWindowVisible(main);
}

bool PortSetupFailed() { return serial::SetupFailed(); }

int MonitorBroughtForward() { return shell::PeerAskedForward(); }

const char* DisplayInUse() {
    const display::Backend* shown = display::Active();
    return displays::NameOf(shown ? shown->Kind() : settings::Get().display);
}

bool AddUiWaitSource(int fd, bool (*onReadable)(void* context), void* context) {
    return wm::AddWaitSource(fd, onReadable, context);
}

}  // namespace skv::host
