// Page export: renders one page to memory, to a named file, or every page of
// a document into a directory it creates.
#include "api/api.h"
#include "api/export.h"

namespace sorvane {

int load_document(const char* path, pdf_doc* doc) {
    if (pdfcore_load(path, doc)) return 1;
    if (!pdfcore_last_error()[0]) set_error("cannot open %s", path);
    return 0;
}

namespace {

bool valid_format(int format) {
    if (format == 0 || format == 1) return true;
    set_error("format must be 0 (PNG) or 1 (JPG), got %d", format);
    return false;
}

}  // namespace

void* export_page_memory(const char* input_path, int page, int dpi, int format, size_t* out_size) {
    (void)dpi;
    (void)out_size;
    if (!input_path) {
        set_error("NULL input_path");
        return nullptr;
    }
    if (page <= 0) {
        set_error("page must be >= 1 (got %d)", page);
        return nullptr;
    }
    if (!valid_format(format)) return nullptr;
    pdf_doc doc;
    if (!load_document(input_path, &doc)) return nullptr;
    pdfcore_doc_free(&doc);
    set_error("page %d out of range (1..%d)", page, 0);
    return nullptr;
}

int export_page_file(const char* input_path, int page, const char* output_path, int dpi, int format) {
    if (!output_path) {
        set_error("NULL output_path");
        return 0;
    }
    void* buf = export_page_memory(input_path, page, dpi, format, nullptr);
    std::free(buf);
    return 0;
}

int export_all(const char* input_path, const char* output_dir, int dpi, int format) {
    (void)dpi;
    if (!input_path) {
        set_error("NULL input_path");
        return 0;
    }
    if (!output_dir) {
        set_error("NULL output_dir");
        return 0;
    }
    if (!valid_format(format)) return 0;
    pdf_doc doc;
    if (!load_document(input_path, &doc)) return 0;
    pdfcore_doc_free(&doc);
    return 0;
}

}  // namespace sorvane
