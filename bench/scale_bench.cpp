// Scaling: doubles the pages of a document (1 -> 1024), the objects of a
// file (1k -> 1M) and the path segments of a page (1k -> 1M), and prints
// the time of each size and the growth exponent (the slope of log time
// against log size over the upper half of the range; 1.0 is linear).
// Run: build/bench/scale_bench
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pdfcore/pdfcore.h"
#include "render/render.h"
#include "sorvane.h"

using namespace sorvane;

namespace {

double seconds(const std::function<void()>& f) {
    double best = 1e30;
    for (int i = 0; i < 3; i++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

std::string write_temp(const std::string& bytes) {
    std::string path = "/tmp/sorvane-scale.pdf";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// n pages of 144 x 144 points, each with a few lines of vector content.
std::string pages_pdf(long n) {
    std::string s = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    std::string kids;
    for (long i = 0; i < n; i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
    s += "2 0 obj << /Type /Pages /MediaBox [0 0 144 144] /Kids [" + kids + "] >> endobj\n";
    for (long i = 0; i < n; i++) {
        std::string c = "0.2 0.4 0.8 rg 10 10 100 " + std::to_string(10 + i % 100) + " re f 2 w 0 0 m 144 144 l S";
        s += std::to_string(10 + 2 * i) + " 0 obj << /Type /Page /Contents " + std::to_string(11 + 2 * i) +
             " 0 R >> endobj\n" + std::to_string(11 + 2 * i) + " 0 obj << /Length " + std::to_string(c.size()) +
             " >>\nstream\n" + c + "\nendstream\nendobj\n";
    }
    return s + "trailer << /Root 1 0 R >>\n";
}

// One page and n further small objects.
std::string objects_pdf(long n) {
    std::string s = pages_pdf(1);
    for (long i = 0; i < n; i++) s += std::to_string(1000 + i) + " 0 obj << /V " + std::to_string(i) + " >> endobj\n";
    return s;
}

// One 612 x 792 page whose content strokes a zigzag of n short segments
// (so that the time is per segment rather than per pixel painted).
std::string segments_pdf(long n) {
    std::string c = "0 0 1 RG 0.5 w 10 10 m ";
    for (long i = 1; i <= n; i++) {
        char b[48];
        std::snprintf(b, sizeof b, "%.3f %.2f l ", 10 + 590.0 * i / n, 400 + (i % 2 ? 8.0 : 0.0) * ((i * 7919) % 97) / 97);
        c += b;
    }
    c += "S 1 0 0 rg 300 400 m 310 400 l 310 410 l f";
    std::string s = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
                    "3 0 obj << /Type /Page /MediaBox [0 0 612 792] /Contents 4 0 R >> endobj\n"
                    "4 0 obj << /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream\nendobj\n";
    return s + "trailer << /Root 1 0 R >>\n";
}

void series(const char* what, long from, long to, const std::function<double(long)>& time_of) {
    std::vector<double> xs, ys;
    std::printf("%s\n", what);
    for (long n = from; n <= to; n *= 2) {
        double t = time_of(n);
        std::printf("  %8ld  %9.3f ms\n", n, t * 1000);
        xs.push_back(std::log(double(n)));
        ys.push_back(std::log(t));
    }
    size_t k0 = xs.size() / 2;
    double mx = 0, my = 0;
    for (size_t k = k0; k < xs.size(); k++) mx += xs[k], my += ys[k];
    mx /= double(xs.size() - k0);
    my /= double(xs.size() - k0);
    double sxy = 0, sxx = 0;
    for (size_t k = k0; k < xs.size(); k++) sxy += (xs[k] - mx) * (ys[k] - my), sxx += (xs[k] - mx) * (xs[k] - mx);
    std::printf("  exponent %.3f\n", sxy / sxx);
}

}  // namespace

int main() {
    sorvane_init();
    series("pages: load, count and render every page at 72 dpi (sorvane_all, PNG)", 1, 1024, [](long n) {
        std::string path = write_temp(pages_pdf(n));
        return seconds([&] {
            if (!sorvane_all(path.c_str(), "/tmp/sorvane-scale-out", 72, 0)) std::abort();
        });
    });
    series("objects: load and count pages", 1000, 1 << 20, [](long n) {
        std::string bytes = objects_pdf(n);
        return seconds([&] {
            pdf_doc doc;
            char* data = static_cast<char*>(std::malloc(bytes.size()));
            std::memcpy(data, bytes.data(), bytes.size());
            if (!pdfcore_load_bytes("scale.pdf", data, int64_t(bytes.size()), &doc)) std::abort();
            pdfcore_doc_free(&doc);
        });
    });
    series("segments: render one page at 72 dpi (stroke and load)", 1000, 1 << 20, [](long n) {
        std::string bytes = segments_pdf(n);
        return seconds([&] {
            pdf_doc doc;
            char* data = static_cast<char*>(std::malloc(bytes.size()));
            std::memcpy(data, bytes.data(), bytes.size());
            if (!pdfcore_load_bytes("scale.pdf", data, int64_t(bytes.size()), &doc)) std::abort();
            int w, h;
            std::free(render_page(&doc, 0, 72, &w, &h));
            pdfcore_doc_free(&doc);
        });
    });
    return 0;
}
