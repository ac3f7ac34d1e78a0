/* Calls every exported function from C through the shared library: proves
 * that sorvane.h is valid C and that the names are unmangled. */
#include <stdio.h>
#include <string.h>

#include "sorvane.h"

static int failures;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s (last error: %s)\n", what, sorvane_last_error());
        failures++;
    }
}

int main(void) {
    size_t size = 123;
    expect(sorvane_init() == 1, "sorvane_init returns 1");
    expect(strcmp(sorvane_last_error(), "") == 0, "error text empty after init");
    expect(sorvane_page_count(NULL) == 0, "page count of NULL is 0");
    expect(strcmp(sorvane_last_error(), "NULL path") == 0, "NULL path message");
    expect(sorvane_page_memory("x.pdf", 1, 72, 2, &size) == NULL && size == 0, "bad format refused");
    expect(sorvane_page(NULL, 1, NULL, 72, 0) == 0, "NULL output path refused");
    expect(strcmp(sorvane_last_error(), "NULL output_path") == 0, "NULL output_path message");
    expect(sorvane_all(NULL, "out", 72, 0) == 0, "NULL input refused");
    sorvane_free_buffer(NULL);
    sorvane_cleanup();
    expect(strcmp(sorvane_last_error(), "") == 0, "error text empty after cleanup");
    return failures ? 1 : 0;
}
