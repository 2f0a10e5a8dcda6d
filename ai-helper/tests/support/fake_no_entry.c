/* A loadable library without the runtime's entry point. */
__attribute__((visibility("default"))) int tessaval_not_a_runtime(void) { return 1; }
