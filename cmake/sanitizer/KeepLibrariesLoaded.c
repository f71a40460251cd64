/* Sanitizer builds only, linked into every program: libraries of the system stay loaded until
   the process ends. The leak check runs at exit, and Mesa's driver is unloaded before that,
   when Qt closes the display; its allocations would then show as "<unknown module>" and no
   suppression by library name could hold them. Every other library (ours, the tests') is
   unloaded as it would be without the sanitizers: when it goes is behaviour under test. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int installedBySystem(void *handle) {
    struct link_map *map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
    return strncmp(map->l_name, "/usr/", 5) == 0 || strncmp(map->l_name, "/lib", 4) == 0;
}

int dlclose(void *handle) {
    static int (*realDlclose)(void *);  /* any thread may look it up first: the same value */
    if (installedBySystem(handle)) return 0;
    int (*close)(void *) = __atomic_load_n(&realDlclose, __ATOMIC_ACQUIRE);
    if (!close) {
        close = (int (*)(void *))dlsym(RTLD_NEXT, "dlclose");
        __atomic_store_n(&realDlclose, close, __ATOMIC_RELEASE);
    }
    return close(handle);
}
