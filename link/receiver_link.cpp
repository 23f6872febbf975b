// Opening the receiver's port, the reader thread, and the stop at WM_DESTROY.
#include "link/link.h"
#include "protocol/framer.h"
#include "protocol/messages.h"

#define READ_BUFFER_SIZE 256

// Close the port on a set-up failure after it was opened.
static void ClosePortAfterFailure() {
    CloseHandle(g_hPort.load(std::memory_order_relaxed));
    g_hPort.store(NULL, std::memory_order_relaxed);
}

int OpenReceiverPort(HWND hwnd) {
    g_hMainWnd = hwnd;

    HANDLE port = CreateFileW(g_portName, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    g_hPort.store(port, std::memory_order_relaxed);
    if (port == INVALID_HANDLE_VALUE) {
        MessageBoxW(g_hMainWnd, u"Could not open serial port", g_portName, MB_ICONERROR);
        return 0;
    }

    // Zeros where GetCommState cannot fill the record: its result is not tested.
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    GetCommState(port, &dcb);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(port, &dcb)) {
        MessageBoxW(g_hMainWnd, u"Unable to configure the serial port", u"Error", MB_OK);
        ClosePortAfterFailure();
        return 0;
    }

    COMMTIMEOUTS timeouts = {};
    GetCommTimeouts(port, &timeouts);
    timeouts.ReadIntervalTimeout = 10;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 2000;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port, &timeouts)) {
        MessageBoxW(g_hMainWnd, u"Unable to set the time-out parameters", u"Error", MB_OK);
        ClosePortAfterFailure();
        return 0;
    }

    EscapeCommFunction(port, SETDTR);
    EscapeCommFunction(port, SETRTS);

    // The handle is only tested: the thread is never waited on, and its id is not used.
    DWORD threadId;
    HANDLE thread = CreateThread(NULL, 0, ReaderThread, g_hMainWnd, 0, &threadId);
    if (thread == NULL) {
        MessageBoxW(g_hMainWnd, u"Unable to create the read thread", u"Error", MB_OK);
        ClosePortAfterFailure();
        return 0;
    }
    return 1;
}

DWORD ReaderThread(LPVOID) {
    // Both live on this thread's stack for its whole run: fixed sizes, nothing allocated.
    PacketFramer framer;
    BYTE readBuffer[READ_BUFFER_SIZE];
    ResetFramer(&framer);

    while (g_stopReader.load(std::memory_order_relaxed) == 0) {
        DWORD bytesRead = 0;
        if (!ReadFile(g_hPort.load(std::memory_order_relaxed), readBuffer, READ_BUFFER_SIZE, &bytesRead, NULL))
            continue;
        if (bytesRead == 0) {
            ResetFramer(&framer);
            SendMessageW(g_hMainWnd, WM_NO_CONTACT, 0, 0);
            continue;
        }
        FeedFramerBytes(&framer, readBuffer, bytesRead);
    }
    return 0;
}

void StopReceiver() {
    HANDLE port = g_hPort.load(std::memory_order_relaxed);
    if (port != NULL && port != INVALID_HANDLE_VALUE) {
        CloseHandle(port);
        g_hPort.store(NULL, std::memory_order_relaxed);
    }
    g_stopReader.store(1, std::memory_order_relaxed);
}
