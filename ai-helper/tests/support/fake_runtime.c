/* A library that offers the runtime's entry point but reports an older version. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const void* (*get_api)(uint32_t);
    const char* (*get_version)(void);
} FakeBase;

static const void* no_api(uint32_t version) { (void)version; return NULL; }
static const char* version(void) { return FAKE_VERSION; }
static const FakeBase base = {no_api, version};

__attribute__((visibility("default"))) const FakeBase* OrtGetApiBase(void) { return &base; }
