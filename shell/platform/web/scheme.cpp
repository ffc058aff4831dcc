#include "scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "gobj.h"
#include "serve.h"
#include "tasks.h"
#include "web_context.h"

namespace platform {
namespace {

void finish(WebKitURISchemeRequest* request, AppResponse& served) {
  // The body moves into the GBytes, which frees it when WebKit is done with the stream.
  auto* body = new std::vector<uint8_t>(std::move(served.body));
  GByt bytes(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, body));
  auto stream = take(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = take(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes.get())));
  webkit_uri_scheme_response_set_status(response.get(), served.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
  // WebKit reads the type from the header map, not only from the response's own field.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(const std::string& scheme, const std::string& origin,
                         const std::string& csp, const AssetTable& table) {
  const AssetTable* t = &table;
  web_context::register_scheme(
      scheme,
      [origin, csp, t](WebKitURISchemeRequest* request) {
        auto held = std::make_shared<GObj<WebKitURISchemeRequest>>(wrap(request));
        std::string address = webkit_uri_scheme_request_get_uri(request);
        spawn_task([held, address = std::move(address), origin, csp, t] {
          auto served = std::make_shared<AppResponse>(serve_app_request(*t, origin, csp, address));
          post_to_main([held, served] { finish(held->get(), *served); });
        });
      },
      true);
}

}  // namespace platform
