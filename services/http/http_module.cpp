// The HTTP server's module: libmicrohttpd's functions that the endpoint uses, in one table.
#include "http/http_module.h"

#include <type_traits>

namespace {

constexpr skv::metrics::http_module::Module kModule{
    skv::metrics::http_module::kVersion,
    MHD_start_daemon_va,
    MHD_queue_response,
    MHD_create_response_from_buffer,
    MHD_create_response_from_buffer_with_free_callback_cls,
    MHD_create_response_from_fd,
    MHD_add_response_header,
    MHD_destroy_response,
    MHD_lookup_connection_value,
    MHD_get_connection_info,
};

}  // namespace

// The one symbol the module exports.
extern "C" [[gnu::visibility("default")]] const skv::metrics::http_module::Module* skv_http_module() {
    static_assert(std::is_same_v<decltype(&skv_http_module), skv::metrics::http_module::Entry>);
    return &kModule;
}
