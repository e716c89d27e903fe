/*
 * Serves the program's page scheme from an embedded table of page files. register_page_scheme
 * hands WebKit a heap-held Table with the span and a deleter, and WebKit then calls
 * on_page_request for each request of that scheme. A request is answered from the table only when
 * its URI is of the program's own origin and serve_page finds its path; any other request finishes
 * with a not-found error. The Table stores only the span, not the files, so the table's data has
 * to outlive the context.
 */
#include "shell/gtk/page_scheme.h"

#include <string>

#include "config/pages.h"

namespace tallowick::shell::gtk {
namespace {

struct Table {
    std::span<const config::PageFile> files;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* table = static_cast<const Table*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<config::PageResponse> page;
    // A null URI, or one that is_own_origin rejects, is answered as not found without its path
    // ever being looked up.
    if (uri && config::is_own_origin(uri)) {
        page = config::serve_page(table->files, webkit_uri_scheme_request_get_path(request));
    }
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The response is given the body's exact length and a 200 status; after finishing, each local
    // reference made here is dropped, because WebKit keeps its own.
    const gsize size = page->body.size();
    GBytes* bytes = g_bytes_new(page->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, std::span<const config::PageFile> table) {
    const std::string scheme(config::kPageScheme);
    // WebKit calls the deleter on the heap Table when the registration goes away with the context,
    // so each registration owns exactly one Table.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, new Table{table},
                                           [](gpointer data) { delete static_cast<Table*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tallowick::shell::gtk
