/*
 * Starts the program, runs its message loop and turns window messages into display and publishing
 * calls. WinMain enters the loop only once SetUpMainWindow has found no running instance, created
 * the window and opened the receiver port for it. Timing packets then reach MainWndProc as
 * messages, and it shows each one before publishing it. Closing or hiding the window leads to
 * WM_DESTROY, which stops the receiver and posts the quit message that ends the loop.
 */
#include "app/app.h"
#include "app/resource.h"
#include "display/labels.h"
#include "display/views.h"
#include "link/link.h"
#include "protocol/messages.h"

HINSTANCE g_hAppInstance = NULL;
SHACTIVATEINFO g_activateInfo = {};

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow) {
    if (!SetUpMainWindow(hInstance, nCmdShow)) return 0;

    HACCEL accelerators = LoadAcceleratorsW(hInstance, MAKEINTRESOURCEW(IDR_ACCEL));
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0)) {
        // A translated accelerator has already reached the window as a command, so its key message
        // must not be dispatched as well.
        if (!TranslateAcceleratorW(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

BOOL SetUpMainWindow(HINSTANCE hInstance, int nCmdShow) {
    g_hAppInstance = hInstance;

    WCHAR className[100];
    WCHAR title[100];
    LoadStringW(hInstance, IDS_CLASS_NAME, className, 100);
    LoadStringW(hInstance, IDS_TITLE, title, 100);

    // Searched before this process creates its own window, which would otherwise be the match.
    HWND running = FindWindowW(className, title);
    if (running != NULL) {
        // The low bit brings the running instance's owned windows (an open About box) along.
        SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(running) | 1));
        return FALSE;
    }

    RegisterMainClass(hInstance, className);
    // WM_CREATE is handled inside this call, so the labels exist and the no-contact state is
    // published before the port is opened.
    HWND hwnd = CreateWindowExW(0, className, title, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, NULL, NULL, hInstance, NULL);
    if (hwnd == NULL) return FALSE;

    if (!OpenReceiverPort(hwnd)) {
        // Sends WM_DESTROY, so StopReceiver runs on this path too, although the port did not open.
        DestroyWindow(hwnd);
        return FALSE;
    }

    ShowWindow(hwnd, nCmdShow);
    UpdateWindow(hwnd);
    return TRUE;
}

ATOM RegisterMainClass(HINSTANCE hInstance, LPCWSTR className) {
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_APP));
    wc.hCursor = NULL;
    wc.hbrBackground = g_hBlackBrush;
    wc.lpszMenuName = NULL;
    wc.lpszClassName = className;
    return RegisterClassW(&wc);
}

void OnWindowPosChanged(HWND hwnd, const WINDOWPOS* pos) {
    // Hidden is as good as closed: nothing could bring the window back.
    if (pos->flags & SWP_HIDEWINDOW) DestroyWindow(hwnd);
}

// Modal: the call returns only when the dialog ends, but the dialog's own loop keeps dispatching,
// so timing messages are still shown and published while the box is open.
static void ShowAboutBox(HWND hwnd) {
    HRSRC found = FindResourceW(g_hAppInstance, MAKEINTRESOURCEW(IDD_ABOUT), RT_DIALOG);
    HGLOBAL dialogTemplate = LoadResource(g_hAppInstance, found);
    DialogBoxIndirectParamW(g_hAppInstance, static_cast<LPCDLGTEMPLATEW>(dialogTemplate), hwnd, AboutDlgProc, 0);
}

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        g_activateInfo = SHACTIVATEINFO{};
        g_activateInfo.cbSize = sizeof(SHACTIVATEINFO);
        CreateLabels(hwnd);
        PublishDisciplineModes();
        PublishNoContact();
        return 0;

    case WM_DESTROY:
        StopReceiver();
        PostQuitMessage(0);
        return 0;

    case WM_ACTIVATE:
        SHHandleWMActivate(hwnd, wParam, lParam, &g_activateInfo, 0);
        return 0;

    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Nothing is drawn here, yet the pair is needed: BeginPaint validates the update region,
        // and without it WM_PAINT would keep coming.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }

    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;

    case WM_SETTINGCHANGE:
        SHHandleWMSettingChange(hwnd, wParam, lParam, &g_activateInfo);
        return 0;

    case WM_WINDOWPOSCHANGED:
        OnWindowPosChanged(hwnd, reinterpret_cast<const WINDOWPOS*>(lParam));
        return 0;

    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Deactivation goes first, while the window still exists for the shell call in
            // WM_ACTIVATE. The WM_CLOSE sent next destroys the window before it returns, so hwnd
            // must not be used after it.
            SendMessageW(hwnd, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
            return 0;
        }
        if (LOWORD(wParam) == IDM_ABOUT) {
            ShowAboutBox(hwnd);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);

    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(OnCtlColorStatic(hwnd, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));

    case WM_PRIMARY_TIMING:
        // wParam carries the packet's address, not its contents, so the packet must stay alive and
        // unchanged until both calls have returned.
        ShowPrimaryTiming(hwnd, reinterpret_cast<const PrimaryTimingPacket*>(wParam));
        PublishPrimaryTiming(reinterpret_cast<const PrimaryTimingPacket*>(wParam));
        return 0;

    case WM_SUPPLEMENTAL_TIMING:
        ShowSupplementalTiming(hwnd, reinterpret_cast<const SupplementalTimingPacket*>(wParam));
        PublishSupplementalTiming(reinterpret_cast<const SupplementalTimingPacket*>(wParam));
        return 0;

    case WM_NO_CONTACT:
        ShowNoContact(hwnd);
        PublishNoContact();
        return 0;

    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}
