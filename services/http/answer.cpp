/*
 * Turns a request into a libmicrohttpd response: Answer gets the reply from Route, lets Encode
 * compress it, wraps the resulting bytes and queues them with their headers. Error replies go the
 * same way and so get the common headers too. The wrapper depends on who owns the bytes: Owned
 * takes compressed or per-request text together with the reply's permit and keeps both until the
 * library frees the response, while Fixed only points at text that lives as long as the program.
 */
#include "http/answer.h"

#include <memory>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "http/compression.h"

namespace skv::metrics {
namespace {

// Scripts and styles come only from this endpoint, and nothing is taken for another type.
constexpr const char* kContentSecurityPolicy = "default-src 'self'";

// The arguments libmicrohttpd decoded from the request's query.
class ConnectionQuery final : public Query {
public:
    explicit ConnectionQuery(MHD_Connection* connection) : connection_(connection) {}
    const char* Argument(const char* key) const override {
        return MHD_lookup_connection_value(connection_, MHD_GET_ARGUMENT_KIND, key);
    }

private:
    MHD_Connection* connection_;
};

// A body and the permit it was made under, which goes with it.
struct Body {
    std::string text;
    Permit permit;
};

// The temporary unique_ptr deletes the Body at the end of the statement, and the permit with it.
void FreeOwned(void* owned) { std::unique_ptr<Body>(static_cast<Body*>(owned)); }

// The body handed over whole, without a copy.
MHD_Response* Owned(std::string text, Permit permit) {
    auto owned = std::make_unique<Body>(Body{std::move(text), std::move(permit)});
    // The data pointer is taken after the text has moved into the Body, since a short string's
    // characters can lie inside the string object itself and change address with the move.
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->text.size(), owned->text.data(), FreeOwned, owned.get());
    // Ownership passes to the response only once it exists; on failure the unique_ptr still frees
    // the Body.
    if (response) (void)owned.release();
    return response;
}

MHD_Response* Fixed(std::string_view text) {
    // MHD_RESPMEM_PERSISTENT makes the library neither copy nor free the bytes, so the text must
    // outlive the response.
    return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

}  // namespace

Reply Text(unsigned status, std::string_view text) { return {status, "text/plain; charset=utf-8", text}; }

Reply Route(std::span<const Path> routes, std::string_view path, std::string_view method, const Query& query) {
    const Path* route = nullptr;
    for (const Path& r : routes)
        if (r.path == path) route = &r;
    // The path is checked before the method, so a POST to an unknown path gets 404, not 405.
    if (!route) return Text(MHD_HTTP_NOT_FOUND, "Not found\n");
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
        return Text(MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n");
    return route->answer(query);
}

Encoding Encode(const Reply& reply, const char* acceptEncoding, std::string& compressed) {
    const std::string_view body = reply.Body();
    if (!reply.compressible || reply.status != MHD_HTTP_OK || body.size() < kSmallestCompressed) return Encoding::Identity;
    const Encoding encoding = ChooseEncoding(acceptEncoding);
    // When compression fails the result is Identity, and Answer then sends the reply's own body
    // and ignores `compressed`.
    return Compress(encoding, reply.live ? Effort::Fastest : Effort::Smallest, body, compressed) ? encoding
                                                                                                 : Encoding::Identity;
}

MHD_Result Answer(std::span<const Path> routes, MHD_Connection* connection, const char* url, const char* method) {
    hooks::WaitWhileAnswerHeld(url);
    Reply reply = Route(routes, url, method, ConnectionQuery(connection));
    // The same for GET and HEAD, so that both name one length.
    std::string compressed;
    const Encoding encoding = Encode(
        reply, MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING), compressed);
    const bool encoded = encoding != Encoding::Identity;
    // A view into reply.body, so it is used only in the last branch below, where nothing has been
    // moved out of the reply.
    const std::string_view body = reply.Body();
    MHD_Response* response = nullptr;
    if (encoded)
        response = Owned(std::move(compressed), std::move(reply.permit));
    else if (auto* owned = std::get_if<std::string>(&reply.body))
        response = Owned(std::move(*owned), std::move(reply.permit));
    else
        response = Fixed(body);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type);
    if (encoded) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, EncodingName(encoding));
    // A cache keeps the plain and the compressed answer apart.
    if (reply.compressible) MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, reply.live ? "no-store" : "max-age=3600");
    if (reply.status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (reply.status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(kRetryAfterSeconds).c_str());
    if (!reply.link.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LINK, reply.link.c_str());
    MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    // Drops only this function's reference; a queued response is kept by the library until it has
    // been sent.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace skv::metrics
