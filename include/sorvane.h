/*
 * sorvane: render pages of PDF files to PNG or JPEG images.
 *
 * The library keeps process-wide scratch state (the last-error text, codec
 * and rasteriser tables, the fallback fonts), so calls into it must not
 * overlap: serve it from one thread at a time, or guard every call with one
 * lock. No call keeps a document loaded: each one opens the file afresh.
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
 * the last-error text. Call once before the first rendering call. Returns 1. */
int sorvane_init(void);

/* Clears the last-error text. Releases nothing. */
void sorvane_cleanup(void);

/* The last-error text: never NULL, empty after a successful call. The pointer
 * is owned by the library and stays valid until the next call into it. */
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

#ifdef __cplusplus
}
#endif

#endif /* SORVANE_H */
