/* Sanitizer builds only, linked into every program: libraries stay loaded until the process
   ends. The leak check runs at exit, and Mesa's driver is unloaded before that, when Qt closes
   the display; its allocations would then show as "<unknown module>" and no suppression by
   library name could hold them. */
int dlclose(void *handle) {
    (void)handle;
    return 0;
}
