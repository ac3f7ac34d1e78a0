// The two ways pass 2 of the object scan removes false objects, exposed so
// that tests can check that they agree. Both keep the remaining records in
// table order.
#pragma once

#include "pdfcore/pdfcore.h"

namespace sorvane {
// With the sorted range arrays (each of objects.count + 1 entries).
void scan_remove_sorted(obj_vec& objects, sx_range* ranges, int64_t* run_max);
// Direct test against every other stream, used when the arrays cannot be
// allocated.
void scan_remove_direct(obj_vec& objects);
}  // namespace sorvane
