// The two phases of pass 2 of the object scan, and the two ways its second
// phase removes false objects, exposed so that tests can check that they
// agree. Both removals keep the remaining records in table order.
#pragma once

#include "pdfcore/pdfcore.h"

namespace sorvane {
// First phase: data_end, endobj_pos and obj_end of every stream record.
void scan_settle_streams(const char* data, int64_t len, obj_vec& objects);
// With the sorted range arrays (each of objects.count + 1 entries).
void scan_remove_sorted(obj_vec& objects, sx_range* ranges, int64_t* run_max);
// dict_stream_kw for each "<<" position in starts (increasing, as pass 1
// asks), through one shared record of what earlier scans met.
void memo_stream_kws(const char* data, int64_t len, const int64_t* starts, int64_t n, int64_t* out);
// Direct test against every other stream, used when the arrays cannot be
// allocated.
void scan_remove_direct(obj_vec& objects);
}  // namespace sorvane
