/* A library with every function the internet layer takes from libcurl, whose start fails as
 * libcurl's does on a machine that cannot start it (its TLS library refusing to start). Only the
 * start and the text of its error are ever called. */

#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

enum { kFailedInit = 2 };

EXPORT int curl_global_init(long flags) { (void)flags; return kFailedInit; }
EXPORT const char *curl_easy_strerror(int code)
{
    return code == kFailedInit ? "Failed initialization" : "Unknown error";
}
EXPORT void *curl_easy_init(void) { return NULL; }
EXPORT void curl_easy_cleanup(void *curl) { (void)curl; }
EXPORT void curl_easy_reset(void *curl) { (void)curl; }
EXPORT int curl_easy_setopt(void *curl, int option, ...) { (void)curl; (void)option; return kFailedInit; }
EXPORT int curl_easy_getinfo(void *curl, int info, ...) { (void)curl; (void)info; return kFailedInit; }
EXPORT int curl_easy_perform(void *curl) { (void)curl; return kFailedInit; }
EXPORT void *curl_slist_append(void *list, const char *text) { (void)list; (void)text; return NULL; }
EXPORT void curl_slist_free_all(void *list) { (void)list; }
EXPORT void *curl_url(void) { return NULL; }
EXPORT void curl_url_cleanup(void *url) { (void)url; }
EXPORT int curl_url_set(void *url, int part, const char *text, unsigned flags) { (void)url; (void)part; (void)text; (void)flags; return 1; }
EXPORT int curl_url_get(void *url, int part, char **text, unsigned flags) { (void)url; (void)part; (void)text; (void)flags; return 1; }
EXPORT void curl_free(void *p) { (void)p; }
EXPORT void *curl_multi_init(void) { return NULL; }
EXPORT int curl_multi_cleanup(void *multi) { (void)multi; return 1; }
EXPORT int curl_multi_add_handle(void *multi, void *curl) { (void)multi; (void)curl; return 1; }
EXPORT int curl_multi_remove_handle(void *multi, void *curl) { (void)multi; (void)curl; return 1; }
EXPORT int curl_multi_perform(void *multi, int *running) { (void)multi; if (running) *running = 0; return 1; }
EXPORT int curl_multi_poll(void *multi, void *fds, unsigned n, int ms, int *ret) { (void)multi; (void)fds; (void)n; (void)ms; (void)ret; return 1; }
EXPORT void *curl_multi_info_read(void *multi, int *left) { (void)multi; if (left) *left = 0; return NULL; }
