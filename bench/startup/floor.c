/* The start-up floor: the least a WebKitGTK program must do to show the client. One window,
 * one view, the built client read into memory at start and served uncompressed through a
 * custom scheme. No Brotli, no bridge, no tray, no single-instance check.
 *
 * usage: floor CLIENT_DIST
 *
 * The page's first native call is marked as the program marks it: a user script puts a
 * stand-in `__SHELL__.core.invoke` into the page, and its first call writes
 * g_get_monotonic_time() into the file TESSIK_BENCH_FIRST_CALL names. The call is a POST to the
 * floor's own scheme, which is how the program's calls travel too. A script message handler
 * would be one hop shorter, but its WebKitJavascriptResult starts JavaScriptCore in this
 * process, about 5 MiB of RSS the program never pays, and a floor must not carry that.
 */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FLOOR_SCHEME "tessik"
#define FLOOR_ORIGIN FLOOR_SCHEME "://localhost"
#define CALL_PATH "/__first-call"

/* Runs before any page script, as the program's bridge does. */
static const char kStandInBridge[] =
    "(function () {\n"
    "  if (window.__SHELL__) return\n"
    "  function invoke (cmd, args) {\n"
    "    return fetch('" CALL_PATH "/' + encodeURIComponent(cmd), {\n"
    "      method: 'POST', body: JSON.stringify(args === undefined ? {} : args), cache: 'no-store'\n"
    "    }).then(function (response) { return response.json() })\n"
    "  }\n"
    "  function listen () { return Promise.resolve(function () { return Promise.resolve() }) }\n"
    "  window.__SHELL__ = { core: { invoke: invoke }, event: { listen: listen } }\n"
    "})()\n";

/* Path below the client folder ("/index.html") to its bytes; filled once, before the loop. */
static GHashTable *assets;

static void load_dir(const char *root, const char *rel) {
  g_autofree char *dir_path = g_build_filename(root, rel, NULL);
  g_autoptr(GError) error = NULL;
  g_autoptr(GDir) dir = g_dir_open(dir_path, 0, &error);
  if (!dir) {
    g_printerr("floor: %s\n", error->message);
    exit(2);
  }
  const char *name;
  while ((name = g_dir_read_name(dir))) {
    g_autofree char *child_rel = g_build_filename(rel, name, NULL);
    g_autofree char *child = g_build_filename(root, child_rel, NULL);
    if (g_file_test(child, G_FILE_TEST_IS_DIR)) {
      load_dir(root, child_rel);
      continue;
    }
    char *data = NULL;
    gsize size = 0;
    if (!g_file_get_contents(child, &data, &size, &error)) {
      g_printerr("floor: %s\n", error->message);
      exit(2);
    }
    /* Keys always start with one "/", whatever g_build_filename made of an empty rel. */
    const char *key_tail = child_rel[0] == '/' ? child_rel + 1 : child_rel;
    g_hash_table_insert(assets, g_strconcat("/", key_tail, NULL), g_bytes_new_take(data, size));
  }
}

static const char *content_type_of(const char *path) {
  static const struct {
    const char *suffix;
    const char *type;
  } kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},       {".ttf", "font/ttf"},
      {".json", "application/json"}, {".wasm", "application/wasm"},
  };
  for (size_t i = 0; i < G_N_ELEMENTS(kTypes); ++i) {
    if (g_str_has_suffix(path, kTypes[i].suffix)) return kTypes[i].type;
  }
  return "application/octet-stream";
}

static void mark_first_call(void) {
  static gboolean marked = FALSE;
  if (marked) return;
  marked = TRUE;
  const char *path = g_getenv("TESSIK_BENCH_FIRST_CALL");
  if (!path || !*path) return;
  g_autofree char *stamp = g_strdup_printf("%" G_GINT64_FORMAT, g_get_monotonic_time());
  g_autoptr(GError) error = NULL;
  if (!g_file_set_contents(path, stamp, -1, &error)) g_printerr("floor: %s\n", error->message);
}

static void finish(WebKitURISchemeRequest *request, GBytes *bytes, const char *type) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, type);
  /* Module scripts are fetched in CORS mode; the headers must name the type as well. */
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", FLOOR_ORIGIN);
  webkit_uri_scheme_response_set_http_headers(response, headers); /* takes the headers */
  webkit_uri_scheme_request_finish_with_response(request, response);
}

static void scheme_request_cb(WebKitURISchemeRequest *request, gpointer user_data) {
  (void)user_data;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || g_str_equal(path, "/")) path = "/index.html";
  if (g_str_has_prefix(path, CALL_PATH "/")) {
    mark_first_call();
    g_autoptr(GBytes) reply = g_bytes_new_static("null", 4);
    finish(request, reply, "application/json");
    return;
  }
  GBytes *bytes = g_hash_table_lookup(assets, path);
  if (!bytes) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  finish(request, bytes, content_type_of(path));
}

int main(int argc, char **argv) {
  if (argc != 2) {
    g_printerr("usage: floor CLIENT_DIST\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  assets = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
  load_dir(argv[1], "");

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, FLOOR_SCHEME, scheme_request_cb, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, FLOOR_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, FLOOR_SCHEME);

  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  WebKitUserScript *script =
      webkit_user_script_new(kStandInBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
  g_object_unref(ucm); /* the view holds its own reference */
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), FLOOR_ORIGIN "/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
