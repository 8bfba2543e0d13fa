// Native loops read columns through two shared helpers: a strided column reader and one dispatch from
// a numeric element type to the C++ type. Plain C++: no Python types here, so a kernel can run with
// the GIL released and be tested or reused without the binding code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace lorimet::kernels {

// n cells of T, `stride` bytes apart (negative, zero or unaligned strides are fine).
template <class T>
struct Strided {
    const char* base = nullptr;
    std::ptrdiff_t stride = 0;
    std::ptrdiff_t n = 0;
    T operator[](std::ptrdiff_t i) const {
        T v;
        std::memcpy(&v, base + i * stride, sizeof(T));
        return v;
    }
    std::ptrdiff_t size() const { return n; }
};

// A numpy bool is a byte; any non-zero byte is true, as numpy reads it.
template <>
inline bool Strided<bool>::operator[](std::ptrdiff_t i) const {
    return *reinterpret_cast<const unsigned char*>(base + i * stride) != 0;
}

// The numeric element types the kernels read, in native byte order.
enum class Num : std::uint8_t { None, F64, F32, Bool, I8, I16, I32, I64, U8, U16, U32, U64 };

// From a numpy dtype's kind character and item size; None for anything else (half floats, long
// doubles, complex, text, objects, swapped byte order).
constexpr Num num_type(char kind, std::size_t itemsize, bool native_order = true) {
    if (!native_order) return Num::None;
    switch (kind) {
        case 'f': return itemsize == 8 ? Num::F64 : itemsize == 4 ? Num::F32 : Num::None;
        case 'b': return itemsize == 1 ? Num::Bool : Num::None;
        case 'i':
            switch (itemsize) {
                case 1: return Num::I8;
                case 2: return Num::I16;
                case 4: return Num::I32;
                case 8: return Num::I64;
            }
            return Num::None;
        case 'u':
            switch (itemsize) {
                case 1: return Num::U8;
                case 2: return Num::U16;
                case 4: return Num::U32;
                case 8: return Num::U64;
            }
            return Num::None;
    }
    return Num::None;
}

template <class T>
struct Tag {
    using type = T;
};

// f(Tag<T>{}) with the C++ type of `t`, or `otherwise` for Num::None. Every branch must return R.
template <class R, class F>
R visit(Num t, F&& f, R otherwise) {
    switch (t) {
        case Num::F64: return f(Tag<double>{});
        case Num::F32: return f(Tag<float>{});
        case Num::Bool: return f(Tag<bool>{});
        case Num::I8: return f(Tag<std::int8_t>{});
        case Num::I16: return f(Tag<std::int16_t>{});
        case Num::I32: return f(Tag<std::int32_t>{});
        case Num::I64: return f(Tag<std::int64_t>{});
        case Num::U8: return f(Tag<std::uint8_t>{});
        case Num::U16: return f(Tag<std::uint16_t>{});
        case Num::U32: return f(Tag<std::uint32_t>{});
        case Num::U64: return f(Tag<std::uint64_t>{});
        case Num::None: break;
    }
    return otherwise;
}


}  // namespace lorimet::kernels
