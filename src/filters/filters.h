// Stream decoding: the zlib/DEFLATE decoder for document streams and the
// filter pipeline (ASCII85Decode, FlateDecode) that turns a stream object's
// raw bytes into decoded data.
#pragma once

#include <cstdint>

#include "pdfcore/pdfcore.h"

namespace sorvane {

// Decodes the zlib stream src into dst (never more than dst_cap bytes).
// 0: success (the final block, or damaged data after *out_len good bytes);
// -1: bad header, dst too small, or input exhausted (*out_len stays 0).
int inflate_decompress(const uint8_t* src, int64_t src_len, uint8_t* dst, int64_t dst_cap,
                       int64_t* out_len);

// Removes the filter byte of each row of 1 + row_bytes bytes in place and
// undoes the PNG filters (one byte per pixel). 0, or -1 on a bad argument or
// filter type.
int inflate_png_unfilter(uint8_t* data, int64_t data_len, int64_t row_bytes);

// Decoded bytes of a stream object (ASCII85 then Flate as its /Filter says,
// other filters left undone) as a new heap block the caller frees; null when
// there is no data or decoding fails.
uint8_t* sor_stream_decode(const pdf_doc* doc, const obj_rec* obj, int64_t* out_len);

}  // namespace sorvane
