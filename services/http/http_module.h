// libmicrohttpd (and the GnuTLS it brings, nine libraries and about 3 MB) is a module of its
// own, loaded only when the endpoint starts (SKELVORIN_METRICS): a monitor without it maps none
// of that. The endpoint's code calls libmicrohttpd's functions as usual; the program's own
// definitions of the few it uses (http/http_calls.cpp) load the module on first use and go
// through this table of the real ones.
#pragma once

#include <microhttpd.h>

namespace skv::metrics::http_module {

// Both sides are built from one source; a module from another build is not used.
constexpr int kVersion = 1;
constexpr char kName[] = "http.so";
constexpr char kEntry[] = "skv_http_module";

struct Module {
    int version;
    decltype(&MHD_start_daemon_va) startDaemon;
    decltype(&MHD_queue_response) queueResponse;
    decltype(&MHD_create_response_from_buffer) createResponseFromBuffer;
    decltype(&MHD_create_response_from_buffer_with_free_callback_cls) createResponseFromBufferWithFree;
    decltype(&MHD_create_response_from_fd) createResponseFromFd;
    decltype(&MHD_add_response_header) addResponseHeader;
    decltype(&MHD_destroy_response) destroyResponse;
    decltype(&MHD_lookup_connection_value) lookupConnectionValue;
    decltype(&MHD_get_connection_info) getConnectionInfo;
};

using Entry = const Module* (*)();

}  // namespace skv::metrics::http_module
