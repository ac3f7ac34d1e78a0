// Page export behind the three rendering entry points: argument checks,
// document loading, rendering and encoding to memory, a file or a directory.
#pragma once

#include <cstddef>

#include "pdfcore/pdfcore.h"

namespace sorvane {

// pdfcore_load that writes "cannot open %s" when the load left no message.
int load_document(const char* path, pdf_doc* doc);

void* export_page_memory(const char* input_path, int page, int dpi, int format, size_t* out_size);
int export_page_file(const char* input_path, int page, const char* output_path, int dpi, int format);
int export_all(const char* input_path, const char* output_dir, int dpi, int format);

}  // namespace sorvane
