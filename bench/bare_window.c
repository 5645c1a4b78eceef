// The yardstick for the window benchmark: a plain WebKitGTK window of the
// same size as Halvexa's that loads one page and nothing else.
//
//   bare_window [--automation] [--hide-on-close] [--software] PAGE
//
// PAGE is a file path or an address. --automation lets one WebDriver session
// drive the window, as Halvexa's own --automation does. --hide-on-close hides
// the window when it is closed, as Halvexa does with a tray icon. --software
// draws without GL compositing, as Halvexa's window does.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

static WebKitWebView* view;

static WebKitWebView* on_create_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean automation = FALSE;
  gboolean hide_on_close = FALSE;
  gboolean software = FALSE;
  const char* page = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else if (strcmp(argv[i], "--hide-on-close") == 0)
      hide_on_close = TRUE;
    else if (strcmp(argv[i], "--software") == 0)
      software = TRUE;
    else
      page = argv[i];
  }
  if (!page) {
    g_printerr("usage: bare_window [--automation] [--hide-on-close] [--software] PAGE\n");
    return 2;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "is-controlled-by-automation", automation, NULL));
  if (software)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare_window");
  gtk_window_set_default_size(GTK_WINDOW(window), 860, 560);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (hide_on_close)
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);

  gchar* uri = NULL;
  if (g_uri_peek_scheme(page)) {
    uri = g_strdup(page);
  } else {
    gchar* absolute = g_canonicalize_filename(page, NULL);
    uri = g_filename_to_uri(absolute, NULL, NULL);
    g_free(absolute);
  }
  if (!uri) {
    g_printerr("bare_window: cannot load %s\n", page);
    return 2;
  }
  webkit_web_view_load_uri(view, uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
