// The line settings over termios, and the modem lines.
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <iterator>

#include "core/hooks.h"
#include "serial/port.h"
#include "serial/port_problem.h"

namespace {

// Termios speed codes need not equal the rate as a number, so the table translates in both
// directions. A rate missing from it can be neither set nor reported.
struct Speed {
    DWORD baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(DWORD baud, speed_t* code) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud) {
            *code = s.code;
            return true;
        }
    return false;
}

// Returns 0 for a code outside the table. SpeedCode refuses 0, so a DCB read from such a line
// cannot be applied until its rate is changed.
DWORD BaudOf(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.baud;
    return 0;
}

// The settings a DCB asks for, or false when the line cannot do them here. Everything is checked
// before anything is applied, so an unsupported DCB changes nothing.
bool TermiosFor(const DCB& dcb, termios* t) {
    speed_t speed{};
    if (!SpeedCode(dcb.BaudRate, &speed)) return false;
    // This range also keeps the index ByteSize - 5 inside kSizes.
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > SPACEPARITY) return false;
    if (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS) return false;
    // Linux has no DSR flow control, no DTR handshake, no RTS toggling, and ties CTS output
    // flow to RTS input flow.
    if (dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) return false;
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE) return false;
    bool hardwareFlow = dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    // CRTSCTS switches both directions at once, so CTS output flow and RTS handshake must be asked
    // for together or not at all.
    if (bool(dcb.fOutxCtsFlow) != hardwareFlow) return false;
    // Replacing bad bytes and dropping nulls are not offered by the line discipline.
    if (dcb.fErrorChar || dcb.fNull) return false;

    // Raw: no line editing, no translation, no signals, no echo.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                          IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    // These fields are cleared first because the flags that follow are only added; parity or a
    // second stop bit left from the earlier settings would otherwise remain.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t->c_cflag |= kSizes[dcb.ByteSize - 5];
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark (1),
    // clear for space (0).
    switch (dcb.Parity) {
    case ODDPARITY: t->c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t->c_cflag |= PARENB; break;
    case MARKPARITY: t->c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t->c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // Checking parity means something only when the line carries a parity bit.
    if (dcb.fParity && dcb.Parity != NOPARITY) t->c_iflag |= INPCK;
    if (dcb.StopBits == TWOSTOPBITS) t->c_cflag |= CSTOPB;
    if (hardwareFlow) t->c_cflag |= CRTSCTS;
    if (dcb.fOutX) t->c_iflag |= IXON;
    if (dcb.fInX) t->c_iflag |= IXOFF;
    // Without software flow control the line keeps the start and stop characters it had.
    if (dcb.fOutX || dcb.fInX) {
        t->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
    // A blocking read waits for at least one byte, with no time limit.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return true;
}

// tcsetattr succeeds when any part took effect: compare what the line holds now.
bool Same(const termios& a, const termios& b) {
    // Only the control bits that TermiosFor decides are compared, so a difference in other bits is
    // no mismatch. The speeds are compared separately through their accessors, and the control
    // characters are left out.
    constexpr tcflag_t kCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & kCflags) == (b.c_cflag & kCflags) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// ENOTTY says that the descriptor is no terminal or does not support the request, which callers
// see as a bad handle.
DWORD ErrorOf(int error) { return error == ENOTTY ? ERROR_INVALID_HANDLE : ERROR_GEN_FAILURE; }

}  // namespace

// Translates the line's present termios settings back into a DCB, the reverse of TermiosFor. The
// result is built in a local record, so the caller's stays untouched on failure.
BOOL GetCommState(HANDLE handle, LPDCB dcb) {
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    termios t{};
    if (::tcgetattr(port->fd(), &t) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    int lines = 0;
    // When the modem lines cannot be read, DTR is reported as enabled, and so is RTS unless
    // hardware flow control owns it.
    bool haveLines = skv::serial::ModemLines(port->fd(), TIOCMGET, lines) == 0;
    DCB d{};
    d.DCBlength = sizeof(DCB);
    d.BaudRate = BaudOf(cfgetispeed(&t));
    d.fBinary = 1;
    d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    bool hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
    d.fOutxCtsFlow = hardwareFlow ? 1 : 0;
    d.fDtrControl = (!haveLines || (lines & TIOCM_DTR)) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    d.fTXContinueOnXoff = 1;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    d.fRtsControl = hardwareFlow ? RTS_CONTROL_HANDSHAKE
                    : (!haveLines || (lines & TIOCM_RTS)) ? RTS_CONTROL_ENABLE
                                                          : RTS_CONTROL_DISABLE;
    switch (t.c_cflag & CSIZE) {
    case CS5: d.ByteSize = 5; break;
    case CS6: d.ByteSize = 6; break;
    case CS7: d.ByteSize = 7; break;
    default: d.ByteSize = 8; break;
    }
    // PARENB is tested first because PARODD and CMSPAR carry no meaning without it.
    if (!(t.c_cflag & PARENB))
        d.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        d.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        d.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    d.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    d.EofChar = static_cast<char>(t.c_cc[VEOF]);
    *dcb = d;
    return TRUE;
}

namespace {

// Works in steps: record, check, apply, read back, then move the modem lines. The line is
// untouched until tcsetattr, and if the settings read back differ from those wanted, the earlier
// ones are written again.
BOOL ApplyCommState(const std::shared_ptr<skv::serial::Port>& port, LPDCB dcb) {
    if (!dcb) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(dcb);
        // Recorded before its contents are checked, so refused settings are recorded as well.
        skv::hooks::RecordCommCall({true, std::vector<unsigned char>(bytes, bytes + sizeof(DCB)), 0});
    }
    if (skv::hooks::ConsumeFailure(skv::hooks::FailingCall::SetCommState)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    termios before{};
    if (::tcgetattr(port->fd(), &before) != 0) {
        // Saved at once, because the reporting call may change errno.
        int error = errno;
        skv::serial::ReportSetupProblem(port->name(), port->path(), "configure", error);
        SetLastError(ErrorOf(error));
        return FALSE;
    }
    // Starts from the present settings, so whatever TermiosFor does not touch is preserved.
    termios wanted = before;
    if (!TermiosFor(*dcb, &wanted)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    termios now{};
    // The order matters: set, read back, then compare, each step only if the one before succeeded.
    if (::tcsetattr(port->fd(), TCSANOW, &wanted) != 0 || ::tcgetattr(port->fd(), &now) != 0 || !Same(now, wanted)) {
        skv::serial::ReportSetupProblem(port->name(), port->path(), "configure", EINVAL);
        ::tcsetattr(port->fd(), TCSANOW, &before);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The modem lines follow the DCB as on the real platform; a line without them (a
    // pseudo-terminal) just has none to set.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    skv::serial::ModemLines(port->fd(), dcb->fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, dtr);
    // Under hardware flow control the driver moves RTS itself, so it is neither set nor remembered
    // here.
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE)
        skv::serial::ModemLines(port->fd(), dcb->fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, rts);
    port->RememberLine(now);
    // The first argument holds the bits that were raised, the second those lowered: a disabled DTR
    // gives 0 and TIOCM_DTR.
    port->RememberModemLines(dcb->fDtrControl == DTR_CONTROL_DISABLE ? 0 : TIOCM_DTR,
                             dcb->fDtrControl == DTR_CONTROL_DISABLE ? TIOCM_DTR : 0);
    if (dcb->fRtsControl != RTS_CONTROL_HANDSHAKE)
        port->RememberModemLines(dcb->fRtsControl == RTS_CONTROL_DISABLE ? 0 : TIOCM_RTS,
                                 dcb->fRtsControl == RTS_CONTROL_DISABLE ? TIOCM_RTS : 0);
    return TRUE;
}

}  // namespace

// Every failure inside ApplyCommState, from a null DCB to a refused setting, is noted in this one
// place; a handle that names no port returns earlier and is not.
BOOL SetCommState(HANDLE handle, LPDCB dcb) {
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    if (ApplyCommState(port, dcb)) return TRUE;
    skv::serial::NoteSetupFailure();
    return FALSE;
}

// Raises or lowers one modem line and leaves the other settings alone. The request is recorded
// before it is checked, so unsupported function codes are recorded too.
BOOL EscapeCommFunction(HANDLE handle, DWORD function) {
    auto port = skv::serial::Lookup(handle);
    if (!port) return FALSE;
    skv::hooks::RecordCommCall({false, {}, function});
    int bits = 0;
    unsigned long request = 0;
    switch (function) {
    case SETDTR: bits = TIOCM_DTR; request = TIOCMBIS; break;
    case CLRDTR: bits = TIOCM_DTR; request = TIOCMBIC; break;
    case SETRTS: bits = TIOCM_RTS; request = TIOCMBIS; break;
    case CLRRTS: bits = TIOCM_RTS; request = TIOCMBIC; break;
    default:
        // XON/XOFF and break would send something down the line: not offered.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Unlike in ApplyCommState, a port without modem lines is an error here, since moving one is
    // all the caller asked for.
    if (skv::serial::ModemLines(port->fd(), request, bits) != 0) {
        SetLastError(ErrorOf(errno));
        return FALSE;
    }
    // Reached only after the request succeeded. SETDTR passes (TIOCM_DTR, 0) and CLRDTR passes (0,
    // TIOCM_DTR).
    port->RememberModemLines(request == TIOCMBIS ? bits : 0, request == TIOCMBIC ? bits : 0);
    return TRUE;
}
