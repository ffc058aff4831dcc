#include "scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "closure.h"
#include "gobj.h"
#include "serve.h"
#include "tasks.h"
#include "web_context.h"

namespace platform {
namespace {

void finish(WebKitURISchemeRequest* request, AppResponse& served) {
  // The body moves into the GBytes, which frees it when WebKit is done with the stream.
  using Body = std::vector<uint8_t>;
  gpointer body = hand_off<Body>(std::move(served.body));
  GByt bytes(g_bytes_new_with_free_func(handed<Body>(body).data(), handed<Body>(body).size(),
                                        free_handed_cb<Body>, body));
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
        assert_main_thread("app scheme request");
        using Held = MainThreadObj<WebKitURISchemeRequest>;
        auto held = std::make_shared<Held>(wrap(request));
        std::string address = webkit_uri_scheme_request_get_uri(request);
        // The reference moves on into the closure for the main thread; the task keeps none,
        // since the engine may already have let go of its own when the task ends.
        spawn_task([held = std::move(held), address = std::move(address), origin, csp,
                    t]() mutable {
          auto served = std::make_shared<AppResponse>(serve_app_request(*t, origin, csp, address));
          post_to_main([held = std::move(held), served] {
            finish(held->get(), *served);
            held->reset();
          });
        });
      },
      true);
}

}  // namespace platform
