// What every module uses and that knows nothing of PDF: owners of heap
// blocks, the growable arrays and byte buffer, the bounds-checked byte
// read, the last-error text with its one setter, whole-file reads that
// never block, and the zlib inflater of document streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sorvane {

// ---------------------------------------------------------------- heap blocks

// Owner of a block from malloc/realloc: most blocks handed between modules
// are plain heap blocks whose receiver releases them with free().
struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using heap_ptr = std::unique_ptr<T, free_deleter>;

// Owner of a POSIX file descriptor: closed when it goes out of scope.
struct fd_owner {
    int fd;
    explicit fd_owner(int f) : fd(f) {}
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    ~fd_owner();  // base/file.cpp
};

// A block of size bytes for free() to release, null when there is no
// memory. A block of several MiB that is written whole straight away (a
// file's bytes, a page's planes) sits on 2 MiB boundaries and is asked to be
// backed by huge pages, which spares one page fault per 4 KiB. Timed in
// fresh processes (bench/first_touch.c), a 9 MiB block painted white costs
// about 1 ms that way against 4-6 ms on 4 KiB pages, prefaulted or not; a
// huge page now and then costs several ms to clear, which still leaves the
// mean below the 4 KiB pages' steady cost.
void* large_alloc(size_t size);

// ---------------------------------------------------------------- errors

// Replaces the last-error text by the formatted message (cut to 1023 bytes,
// always NUL-terminated). The format "" only clears it.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
const char* last_error();

// ---------------------------------------------------------------- bytes

// Byte pos of a text as an unsigned value; the caller has checked that pos
// lies inside the text.
inline unsigned char at(const char* text, int64_t pos) { return static_cast<unsigned char>(text[pos]); }

// ---------------------------------------------------------------- growable arrays

// Growable array of plain records: first capacity given by its push
// operation, capacity doubling; a push that cannot grow drops the element.
template <class T>
struct grow_vec {
    T* items = nullptr;
    int count = 0;
    int capacity = 0;
};

// Appends item, growing to first_cap and then by doubling. False (item
// dropped, the array as it was) when it cannot grow.
template <class T>
bool grow_push(grow_vec<T>& v, const T& item, int first_cap) {
    if (v.count == v.capacity) {
        int64_t cap = v.capacity ? int64_t(v.capacity) * 2 : first_cap;
        if (cap > INT32_MAX) return false;
        void* p = std::realloc(v.items, size_t(cap) * sizeof(T));
        if (!p) return false;
        v.items = static_cast<T*>(p);
        v.capacity = int(cap);
    }
    v.items[v.count++] = item;
    return true;
}

template <class T>
void vec_free(grow_vec<T>& v) {
    std::free(v.items);
    v = grow_vec<T>{};
}

// Heap blocks released together (the decoded object streams of a document).
using arena = grow_vec<void*>;
void* arena_alloc(arena& a, size_t n);
// Registers a malloc block in the arena; on failure the block is released.
bool arena_adopt(arena& a, void* block);
void arena_free(arena& a);

// Growable NUL-terminated byte buffer: 1 MiB first, doubling. A growth that
// fails releases the buffer (data null), so a caller checks data once at
// the end.
struct byte_buf {
    char* data = nullptr;
    int64_t size = 0;
    int64_t capacity = 0;
};

void buf_init(byte_buf& b);
void buf_reserve(byte_buf& b, int64_t n);
void buf_bytes(byte_buf& b, const void* src, int64_t n);
void buf_str(byte_buf& b, const char* s);
void buf_int(byte_buf& b, int64_t v);
void buf_free(byte_buf& b);

// A byte_buf released when it goes out of scope.
struct owned_buf {
    byte_buf buf;
    owned_buf() = default;
    ~owned_buf() { buf_free(buf); }
    owned_buf(const owned_buf&) = delete;
    owned_buf& operator=(const owned_buf&) = delete;
};

// ---------------------------------------------------------------- files (file.cpp)

// Why read_regular_file failed.
enum class read_fault {
    none,
    open_failed,  // open or fstat failed: err
    not_regular,  // a directory, FIFO, socket or device: mode
    empty,        // a regular file of no bytes
    no_memory,    // no block of size bytes
    read_failed,  // read failed: err
    shrank,       // the file ended before the size fstat gave
};
struct file_read {
    read_fault fault = read_fault::none;
    int err = 0;        // errno of open_failed and read_failed
    unsigned mode = 0;  // st_mode of not_regular
    int64_t size = 0;   // the size asked for by no_memory
};

// Reads the regular file at path whole into a malloc block (*data, *size;
// null and 0 on failure). Never blocks: a FIFO, socket or device fails at
// once as not_regular.
file_read read_regular_file(const char* path, char** data, int64_t* size);

// ---------------------------------------------------------------- inflater

// Decodes the zlib stream src into dst (never more than dst_cap bytes).
// 0: success (the final block, or damaged data after *out_len good bytes);
// -1: bad header, dst too small, or input exhausted (*out_len stays 0).
int inflate_decompress(const uint8_t* src, int64_t src_len, uint8_t* dst, int64_t dst_cap,
                       int64_t* out_len);

}  // namespace sorvane
