// The libmicrohttpd functions the endpoint calls, as the program's own: each goes through the
// HTTP server's module, loaded when the first of them (MHD_start_daemon) is called. Without the
// module the daemon does not start, with one line saying why.
#include <cstdarg>
#include <string>

#include "core/log.h"
#include "core/modules.h"
#include "http/http_module.h"

namespace {

using skv::metrics::http_module::Module;

const Module* Http() {
    static const Module* module = [] {
        namespace http = skv::metrics::http_module;
        std::string why;
        const Module* m = skv::modules::LoadTable<http::Entry>(http::kName, http::kEntry, http::kVersion, why);
        if (!m) skv::log::Line(skv::log::Priority::Warning, "skelvorin: the HTTP server's module cannot be loaded (" + why + ")");
        return m;
    }();
    return module;
}

}  // namespace

MHD_Daemon* MHD_start_daemon(unsigned int flags, uint16_t port, MHD_AcceptPolicyCallback apc, void* apc_cls,
                             MHD_AccessHandlerCallback dh, void* dh_cls, ...) {
    const Module* http = Http();
    if (!http) return nullptr;
    va_list options;
    va_start(options, dh_cls);
    MHD_Daemon* daemon = http->startDaemon(flags, port, apc, apc_cls, dh, dh_cls, options);
    va_end(options);
    return daemon;
}

// The rest are called only from inside the daemon's callbacks, once the module is loaded.
MHD_Result MHD_queue_response(MHD_Connection* connection, unsigned int status_code, MHD_Response* response) {
    return Http()->queueResponse(connection, status_code, response);
}

MHD_Response* MHD_create_response_from_buffer(size_t size, void* buffer, enum MHD_ResponseMemoryMode mode) {
    return Http()->createResponseFromBuffer(size, buffer, mode);
}

MHD_Response* MHD_create_response_from_buffer_with_free_callback_cls(size_t size, void* buffer,
                                                                      MHD_ContentReaderFreeCallback crfc,
                                                                      void* crfc_cls) {
    return Http()->createResponseFromBufferWithFree(size, buffer, crfc, crfc_cls);
}

MHD_Response* MHD_create_response_from_fd(size_t size, int fd) { return Http()->createResponseFromFd(size, fd); }

MHD_Result MHD_add_response_header(MHD_Response* response, const char* header, const char* content) {
    return Http()->addResponseHeader(response, header, content);
}

void MHD_destroy_response(MHD_Response* response) { Http()->destroyResponse(response); }

const char* MHD_lookup_connection_value(MHD_Connection* connection, enum MHD_ValueKind kind, const char* key) {
    return Http()->lookupConnectionValue(connection, kind, key);
}

const union MHD_ConnectionInfo* MHD_get_connection_info(MHD_Connection* connection,
                                                        enum MHD_ConnectionInfoType info_type, ...) {
    // Only the kinds that take no further argument are asked for.
    return Http()->getConnectionInfo(connection, info_type);
}
