/* A program built against an installed sorvane: prints the page count of
 * the PDF file it is given and checks that page 1 renders to a PNG file in
 * memory. Exit status 0 when both work. */
#include <sorvane.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    sorvane_init();
    int pages = sorvane_page_count(argv[1]);
    if (pages <= 0) {
        fprintf(stderr, "consumer: %s\n", sorvane_last_error());
        return 1;
    }
    size_t size = 0;
    unsigned char *png = sorvane_page_memory(argv[1], 1, 36, SORVANE_PNG, &size);
    int ok = png && size > 8 && memcmp(png, "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!ok) fprintf(stderr, "consumer: %s\n", sorvane_last_error());
    sorvane_free_buffer(png);
    printf("pages: %d\n", pages);
    return ok ? 0 : 1;
}
