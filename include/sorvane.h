/*
 * sorvane: render pages of PDF files to PNG or JPEG images.
 *
 * Threads: any number of threads may call any function at the same time.
 * Each call keeps its scratch memory to itself; what is shared (built-in
 * tables, the fallback fonts) is made once and then only read. The
 * last-error text is per thread.
 *
 * Two interfaces: the eight path functions (sorvane_page_count ...
 * sorvane_all) open the file afresh on every call; the document functions
 * (sorvane_open ... sorvane_close) parse a document once and render its
 * pages as often as wanted, from several threads at once if need be.
 *
 * Every failing call returns 0 or NULL and leaves a one-line message that
 * sorvane_last_error() returns.
 */
#ifndef SORVANE_H
#define SORVANE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output formats for the format arguments below. */
#define SORVANE_PNG 0
#define SORVANE_JPEG 1

/* Looks up the fallback fonts (on disk, else the built-in copies) and clears
 * the last-error text. Returns 1. The fonts are looked up once per process,
 * by this call or by the first rendering call, whichever comes first. */
int sorvane_init(void);

/* Clears the last-error text. Releases nothing. */
void sorvane_cleanup(void);

/* The last-error text of the calling thread: never NULL, empty after a
 * successful call. The pointer is owned by the library and stays valid until
 * the thread's next call into it. */
const char *sorvane_last_error(void);

/* Number of pages of the PDF file at path; 0 on failure. A success leaves
 * the last-error text as it was. */
int sorvane_page_count(const char *path);

/* Renders page (counted from 1) of input_path at dpi (clamped to 1..2400) as
 * PNG (format 0) or JPEG (format 1). Returns a heap buffer holding the whole
 * encoded file and stores its size in *out_size (out_size may be NULL; it is
 * set to 0 first). The caller owns the buffer and releases it with
 * sorvane_free_buffer. NULL on failure. */
void *sorvane_page_memory(const char *input_path, int page, int dpi, int format,
                          size_t *out_size);

/* Releases a buffer returned by sorvane_page_memory. NULL is allowed. */
void sorvane_free_buffer(void *buffer);

/* Renders one page as sorvane_page_memory does and writes it to output_path
 * (created or truncated). Returns 1 on success, 0 on failure. */
int sorvane_page(const char *input_path, int page, const char *output_path,
                 int dpi, int format);

/* Renders every page of input_path into output_dir (created like mkdir -p),
 * one file per page named page_001.png, page_002.png ... (.jpg for JPEG).
 * Stops at the first page that fails; files of earlier pages stay. Returns 1
 * on success, 0 on failure. */
int sorvane_all(const char *input_path, const char *output_dir, int dpi,
                int format);

/* ------------------------------------------------------------------------
 * Documents: parsed once, rendered page by page.
 */

/* An open document. Opaque; released with sorvane_close. */
typedef struct sorvane_doc sorvane_doc;

/* Opens the PDF file at path (a regular file; a directory, a FIFO or a
 * device is refused with a message). password: the user or owner password
 * of an encrypted document, NULL for none; it is ignored for a document
 * that is not encrypted. NULL on failure. */
sorvane_doc *sorvane_open(const char *path, const char *password);

/* Opens a PDF held in memory: size bytes at data (size 1 or more). The bytes
 * are copied once, so the caller keeps ownership of data and may release it
 * as soon as the call returns. NULL on failure. */
sorvane_doc *sorvane_open_memory(const void *data, size_t size, const char *password);

/* Releases a document. NULL is allowed. Closing a document while another
 * thread still renders it, or using it after it was closed, is the caller's
 * error and undefined. */
void sorvane_close(sorvane_doc *doc);

/* Number of pages (at least 1 for an open document); 0 for a NULL handle. */
int sorvane_doc_page_count(const sorvane_doc *doc);

/* Page boxes (ISO 32000-1 14.11.2) for sorvane_options.box and
 * sorvane_doc_page_size. */
#define SORVANE_BOX_CROP 0 /* what viewers show; the default */
#define SORVANE_BOX_MEDIA 1
#define SORVANE_BOX_TRIM 2
#define SORVANE_BOX_BLEED 3
#define SORVANE_BOX_ART 4

/* Size of page (counted from 1) in points (1/72 inch, /UserUnit applied)
 * as it is shown: after its /Rotate, of the given box (a trim, bleed or art
 * box the page lacks is its crop box). Returns 1 and the size in *width and
 * *height (either may be NULL), or 0. */
int sorvane_doc_page_size(const sorvane_doc *doc, int page, int box, double *width, double *height);

/* Pixel types for sorvane_options.pixel. */
#define SORVANE_PIXEL_DEFAULT 0 /* RGBA for PNG, RGB for JPEG: the eight functions' files */
#define SORVANE_PIXEL_RGBA 1    /* PNG colour type 6; not for JPEG */
#define SORVANE_PIXEL_RGB 2     /* PNG colour type 2, JPEG with 3 components */
#define SORVANE_PIXEL_GRAY 3    /* PNG colour type 0, JPEG with 1 component */

/* Anti-aliasing bits for sorvane_options.antialias, to be or-ed. */
#define SORVANE_AA_NONE 0     /* every pixel a shape touches is painted: the eight functions' rule */
#define SORVANE_AA_GRAPHICS 1 /* paths, clips and image edges by their area; images filtered */
#define SORVANE_AA_TEXT 2     /* glyphs by their area */
#define SORVANE_AA_ALL 3

/* How sorvane_render renders and encodes a page. Zero every field, then set
 * size = sizeof(sorvane_options) and what you need: zeroed fields give the
 * files of sorvane_page_memory at 150 dpi. The size field makes the struct
 * versioned: a program built against a later header passes a larger size,
 * accepted as long as the fields this library does not know are zero. */
typedef struct sorvane_options {
    size_t size;      /* sizeof(sorvane_options) */
    double dpi;       /* resolution in dots per inch, fractional allowed, in
                         (0, 2400]; 0: 150, unless width or height is set */
    double dpi_y;     /* vertical resolution when it differs; 0: dpi */
    int width;        /* > 0: fit the page into this many pixels across ... */
    int height;       /* ... and/or down, keeping its aspect ratio (dpi must
                         then be 0) */
    int format;       /* SORVANE_PNG or SORVANE_JPEG */
    int pixel;        /* SORVANE_PIXEL_* */
    int jpeg_quality; /* 1..100; 0: 75 (the T.81 Annex K tables as printed) */
    int box;          /* SORVANE_BOX_*; 0: the crop box */
    int density;      /* 1: write the resolution into the PNG pHYs chunk or
                         the JFIF density; 0: the eight functions' headers
                         (no pHYs, JFIF 48 dpi) */
    int no_annotations; /* 1: leave the page's annotations out; 0: draw
                           them as the eight functions do */
    int antialias;    /* SORVANE_AA_* bits; 0: whole pixels. Since 0.3: a
                         0.2 caller's smaller size leaves it 0 */
} sorvane_options;

/* Renders page (from 1) of doc as options say (NULL: all defaults). Returns
 * a heap buffer with the encoded file, its size in *out_size (may be NULL;
 * set to 0 first), to be released with sorvane_free_buffer; NULL on
 * failure. Threads may render pages of one document at once. */
void *sorvane_render(sorvane_doc *doc, int page, const sorvane_options *options, size_t *out_size);

/* sorvane_render written to output_path (created or truncated; a FIFO or
 * a directory is refused). Returns 1 on success, 0 on failure. */
int sorvane_render_file(sorvane_doc *doc, int page, const char *output_path, const sorvane_options *options);

#ifdef __cplusplus
}
#endif

#endif /* SORVANE_H */
