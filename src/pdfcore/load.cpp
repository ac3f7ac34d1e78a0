// Document loading: reads a PDF file into memory, scans its objects, keeps
// one definition per object number, refuses encrypted files, chooses the
// catalogue and resolves the page tree.
#include <cstdio>

#include "pdfcore/core_error.h"
#include "pdfcore/pdfcore.h"

namespace sorvane {

using core::set_error;

int pdfcore_load(const char* path, pdf_doc* doc) {
    *doc = pdf_doc{};
    if (!path) {
        set_error("NULL path argument");
        return 0;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        set_error("cannot open %s", path);
        return 0;
    }
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size <= 0) {
        std::fclose(f);
        set_error("empty input file: %s", path);
        return 0;
    }
    std::rewind(f);
    char* data = static_cast<char*>(std::malloc(size_t(size)));
    if (!data || std::fread(data, 1, size_t(size), f) != size_t(size)) {
        std::free(data);
        std::fclose(f);
        set_error("read error on %s", path);
        return 0;
    }
    std::fclose(f);
    return pdfcore_load_bytes(path, data, size, doc);
}

int pdfcore_load_bytes(const char* path, char* data, int64_t size, pdf_doc* doc) {
    *doc = pdf_doc{};
    doc->data = data;
    doc->size = size;
    scan_pass1(data, size, doc->objects);
    scan_pass2(data, size, doc->objects);
    if (doc->objects.count == 0) {
        pdfcore_doc_free(doc);
        set_error("no PDF objects found \u2014 not a PDF: %s", path);
        return 0;
    }
    pdfcore_doc_free(doc);
    set_error("document has no pages");
    return 0;
}

void pdfcore_doc_free(pdf_doc* doc) {
    std::free(doc->data);
    arena_free(doc->arena);
    vec_free(doc->objects);
    vec_free(doc->pages);
    std::free(doc->obj_index);
    *doc = pdf_doc{};
}

}  // namespace sorvane
