// Data quality checks: missing values, infinite values, duplicated rows and numerical/categorical
// type inference. Each call builds a pandas frame from the input and answers from it, without
// touching the caller's data. Columns of dtype float64, int64, bool and object (str / None / float)
// are scanned natively; any other dtype, or an object column holding other kinds of values, is handed
// to pandas column by column, so the answers are pandas' own.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <limits>

#include <sys/mman.h>

#include "lorimet/kernels/fill.hpp"
#include "lorimet/py.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <array>
#include <optional>
#include <atomic>
#include <memory>

namespace py = pybind11;
using namespace lorimet::py;
using namespace pybind11::literals;

namespace {

// ---- columns ------------------------------------------------------------------------------------

struct Col {
    py::object s;            // the column as a pandas Series (taken on demand for columns pandas answers)
    py::object owned;        // numpy values of a column read from a Series, kept alive for `p`
    py::object owned_dtype;  // its dtype
    PyObject* dtype = nullptr;  // the column's dtype (borrowed: kept alive by the frame or `owned_dtype`)
    PyObject* block = nullptr;  // the array that holds the column's memory
    char kind = 0;              // 'f' float64, 'i' int64, 'b' bool, 'O' object, 0 anything else
    const char* p = nullptr;
    ssize_t stride = 0;
    ssize_t n = 0;
    template <class V>
    V at(ssize_t i) const {
        return lorimet::kernels::Strided<V>{p, stride, n}[i];
    }
    PyObject* obj(ssize_t i) const { return *reinterpret_cast<PyObject* const*>(p + i * stride); }
};

py::object all_rows() { return py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr)); }

char native_kind(py::handle dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return 0;
    py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    const char order = dt.byteorder();
    if (order != '=' && order != '|') return 0;
    const char k = dt.kind();
    const ssize_t size = dt.itemsize();
    if (k == 'f' && size == 8) return 'f';
    if (k == 'i' && size == 8) return 'i';
    if (k == 'b' && size == 1) return 'b';
    if (k == 'O') return 'O';
    return 0;
}

Col column_of(py::handle series) {
    Col c;
    c.s = py::reinterpret_borrow<py::object>(series);
    c.owned_dtype = c.s.attr("dtype");
    c.dtype = c.owned_dtype.ptr();
    c.kind = native_kind(c.dtype);
    if (c.kind) {
        py::array a = py::reinterpret_borrow<py::array>(c.s.attr("to_numpy")());
        if (a.ndim() != 1) {
            c.kind = 0;
            return c;
        }
        c.owned = a;
        c.block = a.ptr();
        c.p = static_cast<const char*>(a.data());
        c.stride = a.strides(0);
        c.n = a.shape(0);
    }
    return c;
}

// The Series of column j, taken once.
py::object& series(py::handle df, Col& c, ssize_t j) {
    if (!c.s) c.s = df.attr("iloc")[py::make_tuple(all_rows(), j)];
    return c.s;
}

// Every column of the frame. Columns of numpy blocks are read straight from the block, which keeps
// wide frames cheap; anything else gets its Series when pandas has to answer for it. A frame whose
// internals are not laid out as expected is read column by column.
struct Frame {
    std::vector<Col> cols;
    std::vector<py::object> owners;  // the blocks' arrays and dtypes the columns point into
};

// The frame's blocks as pandas keeps them: the values, the column positions they hold and their
// dtype. The one place that reads pandas internals; nothing where they are not laid out as expected.
struct Block {
    py::object values;
    py::array_t<int64_t> locs;
    py::object dtype;
};
std::optional<std::vector<Block>> frame_blocks(py::handle df) {
    try {
        std::vector<Block> out;
        for (py::handle blk : df.attr("_mgr").attr("blocks")) {
            py::array_t<int64_t> locs = py::array_t<int64_t, py::array::forcecast>::ensure(blk.attr("mgr_locs").attr("as_array"));
            if (!locs || locs.ndim() != 1) return std::nullopt;
            out.push_back({blk.attr("values"), locs, blk.attr("dtype")});
        }
        return out;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

Frame frame_columns(py::handle df, ssize_t n, ssize_t k) {
    Frame f;
    std::vector<Col>& cols = f.cols;
    cols.resize(k);
    try {
        auto blocks = frame_blocks(df);
        if (!blocks) throw std::runtime_error("layout");
        std::vector<bool> seen(k, false);
        for (Block& blk : *blocks) {
            py::object values = blk.values;
            py::array_t<int64_t>& locs = blk.locs;
            char kind = 0;
            py::array arr;
            if (py::isinstance<py::array>(values)) {
                arr = py::reinterpret_borrow<py::array>(values);
                kind = native_kind(arr.dtype());
                if (arr.ndim() != 2 || arr.shape(0) != locs.size() || arr.shape(1) != n) kind = 0;
            }
            py::object dtype = blk.dtype;
            f.owners.push_back(values);
            f.owners.push_back(dtype);
            for (ssize_t i = 0; i < locs.size(); ++i) {
                const int64_t loc = locs.at(i);
                if (loc < 0 || loc >= k || seen[loc]) throw std::runtime_error("layout");
                seen[loc] = true;
                Col& c = cols[loc];
                c.dtype = dtype.ptr();
                c.kind = kind;
                if (kind) {
                    c.block = arr.ptr();
                    c.p = static_cast<const char*>(arr.data()) + i * arr.strides(0);
                    c.stride = arr.strides(1);
                    c.n = n;
                }
            }
        }
        for (bool b : seen)
            if (!b) throw std::runtime_error("layout");
        return f;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (std::runtime_error&) {
    }
    f.owners.clear();
    for (ssize_t j = 0; j < k; ++j) cols[j] = column_of(df.attr("iloc")[py::make_tuple(all_rows(), j)]);
    return f;
}

py::object make_frame(py::handle data) { return pandas().attr("DataFrame")(data); }

ssize_t n_rows(py::handle df) { return py::len(df.attr("index")); }
ssize_t n_cols(py::handle df) { return py::len(df.attr("columns")); }

// ---- hashing ------------------------------------------------------------------------------------

inline uint64_t mix64(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

constexpr uint32_t EMPTY = std::numeric_limits<uint32_t>::max();

// Key -> dense code in first-seen order (open addressing, linear probing). `Keys` gives a key's
// hash and tells equal keys apart from keys that only share a hash.
template <class Keys>
class CodeTable {
   public:
    using Key = typename Keys::Key;
    CodeTable() { alloc(64); }
    uint32_t size() const { return count_; }
    uint32_t code(Key key) {
        size_t i = mix64(Keys::hash(key)) & mask_;
        for (;;) {
            Slot& s = slots_[i];
            if (s.code == EMPTY) {
                if ((count_ + 1) * 2 > slots_.size()) {
                    grow();
                    return code(key);
                }
                s = Slot{key, count_};
                return count_++;
            }
            if (Keys::same(s.key, key)) return s.code;
            i = (i + 1) & mask_;
        }
    }

   private:
    struct Slot {
        Key key;
        uint32_t code;
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t count_ = 0;
    void alloc(size_t cap) {
        slots_.assign(cap, Slot{Key{}, EMPTY});
        mask_ = cap - 1;
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        alloc(old.size() * 2);
        for (const Slot& s : old) {
            if (s.code == EMPTY) continue;
            size_t i = mix64(Keys::hash(s.key)) & mask_;
            while (slots_[i].code != EMPTY) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }
};

struct U64Keys {
    using Key = uint64_t;
    static uint64_t hash(Key k) { return k; }
    static bool same(Key a, Key b) { return a == b; }
};

// Exact str objects, equal text equal key; borrowed: the column array keeps them alive.
struct StrKeys {
    using Key = PyObject*;
    static uint64_t hash(Key o) {
        const Py_hash_t h = PyObject_Hash(o);  // cached inside the str after the first call
        if (h == -1) throw py::error_already_set();
        return static_cast<uint64_t>(h);
    }
    static bool same(Key a, Key b) { return a == b || (hash(a) == hash(b) && PyUnicode_Compare(a, b) == 0); }
};

using KeyTable = CodeTable<U64Keys>;
using StrTable = CodeTable<StrKeys>;

// Float keys: 0.0 and -0.0 are one value, as in pandas' hash tables.
inline uint64_t float_key(double x) {
    if (x == 0.0) return 0;
    uint64_t k;
    std::memcpy(&k, &x, sizeof k);
    return k;
}

// Kinds of objects the native object paths understand; anything else goes to pandas.
enum class ObjKind { Str, None, FloatNaN, Float, Int, Other };
inline ObjKind obj_kind(PyObject* o) {
    if (o == nullptr) return ObjKind::Other;
    if (PyUnicode_CheckExact(o)) return ObjKind::Str;
    if (o == Py_None) return ObjKind::None;
    if (PyFloat_CheckExact(o)) return std::isnan(PyFloat_AS_DOUBLE(o)) ? ObjKind::FloatNaN : ObjKind::Float;
    if (PyLong_CheckExact(o) || PyBool_Check(o)) return ObjKind::Int;
    return ObjKind::Other;
}

// ---- check_nan / check_inf --------------------------------------------------------------------

// Missing: NaN, None (pandas isna).
struct IsNaN {
    static constexpr bool none_is = true;
    static constexpr bool sparse = false;  // common enough that writing every cell is cheaper
    bool operator()(double v) const { return v != v; }
    // 1 / 0 for an object, -1 for one of a kind only pandas knows.
    static int obj(PyObject* o) {
        switch (obj_kind(o)) {
            case ObjKind::Str:
            case ObjKind::Float:
            case ObjKind::Int: return 0;
            case ObjKind::None:
            case ObjKind::FloatNaN: return 1;
            default: return -1;
        }
    }
#ifdef __SSE2__
    static __m128d vec(__m128d v) { return _mm_cmpunord_pd(v, v); }
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) static __m256d vec256(__m256d v) { return _mm256_cmp_pd(v, v, _CMP_UNORD_Q); }
#endif
};
// Equal to +inf or -inf (pandas isin); NaN and non-numbers are not.
struct IsInf {
    static constexpr bool none_is = false;
    static constexpr bool sparse = true;  // rare: into a zeroed result only the hits are written
    bool operator()(double v) const {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return (v == inf) | (v == -inf);
    }
    static int obj(PyObject* o) {
        switch (obj_kind(o)) {
            case ObjKind::Float: return std::isinf(PyFloat_AS_DOUBLE(o)) ? 1 : 0;
            case ObjKind::Other: return -1;
            default: return 0;
        }
    }
#ifdef __SSE2__
    static __m128d vec(__m128d v) {
        const __m128d magnitude = _mm_and_pd(v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
        return _mm_cmpeq_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::infinity()));
    }
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    __attribute__((target("avx2"))) static __m256d vec256(__m256d v) {
        const __m256d magnitude = _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
        return _mm256_cmp_pd(magnitude, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_EQ_OQ);
    }
#endif
};

// out = hit; into a zeroed result, a test whose hits are rare writes the hits only (the pages of a
// column without any stay untouched).
template <bool Zeroed, class Test>
inline void put(uint8_t* out, bool hit) {
    if constexpr (Zeroed && Test::sparse) {
        if (hit) *out = 1;
    } else {
        *out = hit ? 1 : 0;
    }
}

// Eight result bits spread to eight bytes of 0/1.
constexpr std::array<uint64_t, 256> BYTES_OF_BITS = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m)
        for (unsigned b = 0; b < 8; ++b)
            if (m >> b & 1u) t[m] |= uint64_t{1} << (8 * b);
    return t;
}();

#if defined(__x86_64__) && defined(__GNUC__)
#define LORIMET_AVX2_RUNS 1
// The same run with 256-bit registers, for processors that have them (chosen at run time).
template <bool Zeroed, class Test>
__attribute__((target("avx2"))) void test_run_avx2(const double* x, uint8_t* out, ssize_t m, Test test) {
    ssize_t i = 0;
    for (; i + 8 <= m; i += 8) {
        const __m256d a = _mm256_loadu_pd(x + i), b = _mm256_loadu_pd(x + i + 4);
        const int bits = _mm256_movemask_pd(Test::vec256(a)) | _mm256_movemask_pd(Test::vec256(b)) << 4;
        if (!(Zeroed && Test::sparse) || bits) std::memcpy(out + i, &BYTES_OF_BITS[bits], 8);
    }
    for (; i < m; ++i) put<Zeroed, Test>(out + i, test(x[i]));
}
inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// out[i] = test(x[i]) over a contiguous run, eight cells at a time where SSE2 is there. `Zeroed`:
// `out` holds zeros already.
template <bool Zeroed = false, class Test>
inline void test_run(const double* x, uint8_t* out, ssize_t m, Test test) {
#ifdef LORIMET_AVX2_RUNS
    if (m >= 64 && has_avx2()) return test_run_avx2<Zeroed>(x, out, m, test);
#endif
    ssize_t i = 0;
#ifdef __SSE2__
    for (; i + 8 <= m; i += 8) {
        const int bits = _mm_movemask_pd(Test::vec(_mm_loadu_pd(x + i))) |
                         _mm_movemask_pd(Test::vec(_mm_loadu_pd(x + i + 2))) << 2 |
                         _mm_movemask_pd(Test::vec(_mm_loadu_pd(x + i + 4))) << 4 |
                         _mm_movemask_pd(Test::vec(_mm_loadu_pd(x + i + 6))) << 6;
        if (!(Zeroed && Test::sparse) || bits) std::memcpy(out + i, &BYTES_OF_BITS[bits], 8);
    }
#endif
    for (; i < m; ++i) put<Zeroed, Test>(out + i, test(x[i]));
}

// IsInf over m object cells (pointers `stride` bytes apart) into a zeroed out[0], out[os], ...; false
// when a cell is unset or of a kind only pandas knows. Only a float can hit. A column repeats a few
// objects many times, and the kinds read here are immutable, so objects found to miss are remembered by
// address in a small table: a repeated object costs one table read instead of reading the object (the
// objects stay alive: the caller holds the interpreter lock throughout).
template <bool Contiguous>
bool inf_objects(const char* p, ssize_t stride, ssize_t m, uint8_t* out, ssize_t os) {
    constexpr int BITS = 14;  // 128 KiB: a column of a few thousand distinct objects rarely collides
    constexpr uintptr_t EMPTY = 1;  // no object (nor null) has an odd address
    std::array<uintptr_t, std::size_t{1} << BITS> missed;
    missed.fill(EMPTY);
    // Fibonacci hashing: objects of one size lie at regular steps, which the top bits spread.
    auto slot = [&](uintptr_t addr) -> uintptr_t& { return missed[(addr * 0x9E3779B97F4A7C15ULL) >> (64 - BITS)]; };
    auto unknown = [&](uintptr_t addr) { return slot(addr) ^ addr; };  // 0 when addr is remembered
    auto at = [&](ssize_t i) {
        return Contiguous ? reinterpret_cast<const uintptr_t*>(p)[i] : *reinterpret_cast<const uintptr_t*>(p + i * stride);
    };
    // One cell: false for an unset cell or a kind only pandas knows.
    auto look = [&](ssize_t i) {
        const uintptr_t addr = at(i);
        if (unknown(addr) == 0) return true;
        PyObject* o = reinterpret_cast<PyObject*>(addr);
        if (!o) return false;
        const PyTypeObject* t = Py_TYPE(o);
        if (t == &PyFloat_Type) {
            if (std::isinf(PyFloat_AS_DOUBLE(o))) {
                out[i * os] = 1;
                return true;
            }
        } else if (!(o == Py_None || t == &PyUnicode_Type || t == &PyLong_Type || t == &PyBool_Type)) {
            return false;
        }
        slot(addr) = addr;
        return true;
    };
    ssize_t i = 0;
    for (; i + 4 <= m; i += 4) {
        // Four cells at a time, one branch when all four are remembered (the common case).
        if ((unknown(at(i)) | unknown(at(i + 1)) | unknown(at(i + 2)) | unknown(at(i + 3))) == 0) [[likely]] continue;
        for (ssize_t k = i; k < i + 4; ++k)
            if (!look(k)) return false;
    }
    for (; i < m; ++i)
        if (!look(i)) return false;
    return true;
}

// A cell test over rows [r0, r1) of a column, written to out[0], out[os], out[2 * os], ... of a
// zeroed result. Returns false when the column needs pandas (an object of a kind the native path
// does not know).
template <class Test>
bool mask_rows(const Col& c, ssize_t r0, ssize_t r1, uint8_t* out, ssize_t os, Test test) {
    switch (c.kind) {
        case 'f':
            if (c.stride == sizeof(double) && os == 1) {
                test_run<true>(reinterpret_cast<const double*>(c.p) + r0, out, r1 - r0, test);
            } else {
                for (ssize_t i = r0; i < r1; ++i, out += os) put<true, Test>(out, test(c.at<double>(i)));
            }
            return true;
        case 'i':
        case 'b':
            return true;  // never missing nor infinite: the zeroed result already says so
        case 'O': {
            // Text, None, floats and ints are told apart by comparisons, not branches (text columns
            // mix them at random); a float's own value is read only for floats. Any other kind of
            // object sends the column to pandas.
            bool unknown = false;
            const char* p = c.p + r0 * c.stride;
            if constexpr (std::is_same_v<Test, IsInf>) {
                if (c.stride == sizeof(PyObject*)) return inf_objects<true>(p, c.stride, r1 - r0, out, os);
                return inf_objects<false>(p, c.stride, r1 - r0, out, os);
            }
            for (ssize_t i = r0; i < r1; ++i, out += os, p += c.stride) {
                PyObject* o = *reinterpret_cast<PyObject* const*>(p);
                if (!o) return false;  // an unset cell: pandas answers
                const PyTypeObject* t = Py_TYPE(o);
                const bool none = o == Py_None, flt = t == &PyFloat_Type;
                unknown |= !(none | flt | (t == &PyUnicode_Type) | (t == &PyLong_Type) | (t == &PyBool_Type));
                uint8_t v = none & Test::none_is;
                if (flt) v = test(PyFloat_AS_DOUBLE(o));
                *out = v;
            }
            return !unknown;
        }
        default: return false;
    }
}

// Float columns that lie side by side in one row-interleaved block (a frame made from a 2-D array)
// are tested a row at a time, reading the block in memory order. Marks the columns it handled.
template <class Test>
void float_blocks(std::vector<Col>& cols, uint8_t* base, ssize_t n, ssize_t k, bool row_major, std::vector<uint8_t>& done, Test test) {
    std::unordered_map<PyObject*, std::vector<ssize_t>> blocks;
    for (ssize_t j = 0; j < k; ++j)
        if (cols[j].kind == 'f' && cols[j].stride != sizeof(double)) blocks[cols[j].block].push_back(j);
    const ssize_t col_step = row_major ? 1 : n, row_step = row_major ? k : 1;
    for (auto& [_, js] : blocks) {
        auto by_place = [&](ssize_t a, ssize_t b) { return cols[a].p < cols[b].p; };
        if (!std::is_sorted(js.begin(), js.end(), by_place)) std::sort(js.begin(), js.end(), by_place);
        const ssize_t kb = static_cast<ssize_t>(js.size());
        const char* p0 = cols[js[0]].p;
        const ssize_t stride = cols[js[0]].stride;
        bool side_by_side = stride > 0;
        for (ssize_t g = 0; g < kb && side_by_side; ++g)
            side_by_side = cols[js[g]].p == p0 + g * static_cast<ssize_t>(sizeof(double)) && cols[js[g]].stride == stride;
        if (!side_by_side || stride % sizeof(double) != 0) continue;
        bool in_order = row_major;
        for (ssize_t g = 0; g < kb && in_order; ++g) in_order = js[g] == js[0] + g;
        if (in_order && stride == kb * static_cast<ssize_t>(sizeof(double)) && row_step == kb) {
            // The block is the whole frame, row after row: one run over all cells.
            test_run<true>(reinterpret_cast<const double*>(p0), base, n * kb, test);
            for (ssize_t j : js) done[j] = true;
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const double* row = reinterpret_cast<const double*>(p0 + i * stride);
            if (in_order) {
                test_run<true>(row, base + i * row_step + js[0], kb, test);
            } else {
                uint8_t* dst = base + i * row_step;
                for (ssize_t g = 0; g < kb; ++g) put<true, Test>(dst + js[g] * col_step, test(row[g]));
            }
        }
        for (ssize_t j : js) done[j] = true;
    }
}

// The frame's one float64 block when it holds every column in order, row after row (the array a
// frame was made from); else a null object.
py::object whole_float_block(py::handle df, ssize_t n, ssize_t k) {
    try {
        auto blocks = frame_blocks(df);
        if (!blocks || blocks->size() != 1) return py::object();
        const Block& blk = blocks->front();
        py::object values = blk.values;
        if (!py::isinstance<py::array>(values)) return py::object();
        py::array arr = py::reinterpret_borrow<py::array>(values);
        if (native_kind(arr.dtype()) != 'f' || arr.ndim() != 2 || arr.shape(0) != k || arr.shape(1) != n) return py::object();
        if (arr.strides(0) != static_cast<ssize_t>(sizeof(double)) || arr.strides(1) != k * static_cast<ssize_t>(sizeof(double)))
            return py::object();
        const py::array_t<int64_t>& locs = blk.locs;
        if (locs.size() != k) return py::object();
        for (ssize_t j = 0; j < k; ++j)
            if (locs.at(j) != j) return py::object();
        return arr;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();
    }
}

// A zeroed (rows, cols) bool array. A large one is mapped from fresh pages, which the system gives
// zeroed and which cost nothing until written: the cells left false are never touched (numpy's zeros
// may reuse freed memory and clear it all first).
py::array_t<bool> zeroed_bools(ssize_t rows, ssize_t cols) {
    const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (bytes >= (size_t{1} << 20)) {
        void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem != MAP_FAILED) {
            struct Mapping {
                void* mem;
                size_t bytes;
            };
            auto* owner = new Mapping{mem, bytes};
            py::capsule keep(owner, [](void* m) {
                auto* map = static_cast<Mapping*>(m);
                munmap(map->mem, map->bytes);
                delete map;
            });
            return py::array_t<bool>({rows, cols}, static_cast<bool*>(mem), keep);
        }
    }
    py::array_t<bool> out = py::array_t<bool>::ensure(numpy().attr("zeros")(py::make_tuple(rows, cols), py::arg("dtype") = "bool"));
    if (!out || !out.writeable()) throw std::runtime_error("unexpected result array");
    return out;
}

// One boolean per cell, shaped (rows, columns) as pandas' frame values; `pandas_col` answers a
// column pandas' way. Rows are taken in tiles across all columns, so that columns sharing one
// row-interleaved block are read in memory order; the result is laid out like most of the data.
template <class Test>
py::object cell_mask(py::handle data, Test test, const std::function<py::object(py::handle series)>& pandas_col,
                     const std::function<py::object(py::handle frame)>& pandas_frame) {
    py::object df = make_frame(data);
    const ssize_t n = n_rows(df), k = n_cols(df);
    if (k == 0) return pandas_frame(df);  // keeps pandas' own shape and dtype for a frame without columns
    if (py::object whole = whole_float_block(df, n, k)) {
        // A frame made from one 2-D float array: a single run over the array's memory.
        py::array_t<bool> out({n, k});
        test_run(static_cast<const double*>(py::reinterpret_borrow<py::array>(whole).data()), reinterpret_cast<uint8_t*>(out.mutable_data()), n * k, test);
        return out;
    }
    Frame frame = frame_columns(df, n, k);
    std::vector<Col>& cols = frame.cols;
    ssize_t interleaved = 0, natives = 0;
    for (const Col& c : cols)
        if (c.kind) {
            ++natives;
            interleaved += c.stride != (c.kind == 'b' ? 1 : 8);
        }
    const bool row_major = interleaved * 2 > natives;
    // A zeroed result: integer and boolean cells, never missing nor infinite, stay untouched.
    py::array_t<bool> out = zeroed_bools(row_major ? n : k, row_major ? k : n);
    uint8_t* base = reinterpret_cast<uint8_t*>(out.mutable_data());
    const ssize_t col_step = row_major ? 1 : n, row_step = row_major ? k : 1;
    std::vector<uint8_t> to_pandas(k, 0), done(k, 0);
    for (ssize_t j = 0; j < k; ++j) {
        to_pandas[j] = !cols[j].kind;
        done[j] = cols[j].kind == 'i' || cols[j].kind == 'b';
    }
    float_blocks(cols, base, n, k, row_major, done, test);
    // In a column-major result every column is a run of its own: helper threads test the float and
    // object columns in chunks, together with this thread. This thread keeps the interpreter lock
    // until all have joined, so no Python code runs meanwhile and every object stays alive; the
    // helpers only read the arrays, which `frame` keeps referenced, and the objects' types and values.
    constexpr ssize_t CHUNK = 1 << 16;
    std::vector<std::pair<ssize_t, ssize_t>> runs;  // (column, first row)
    if (!row_major)
        for (ssize_t j = 0; j < k; ++j)
            if (!done[j] && !to_pandas[j]) {
                for (ssize_t r = 0; r < n; r += CHUNK) runs.emplace_back(j, r);
                done[j] = true;
            }
    std::unique_ptr<std::atomic<bool>[]> declined(new std::atomic<bool>[static_cast<size_t>(k)]);
    for (ssize_t j = 0; j < k; ++j) declined[j] = false;
    const unsigned helpers = static_cast<ssize_t>(runs.size()) * CHUNK >= (1 << 21) ? lorimet::kernels::thread_budget(8) - 1 : 0;
    lorimet::kernels::share_tasks(
        static_cast<std::ptrdiff_t>(runs.size()), helpers,
        [&](std::ptrdiff_t t) {
            const auto [j, r0] = runs[static_cast<size_t>(t)];
            if (declined[j]) return;
            if (!mask_rows(cols[j], r0, std::min(n, r0 + CHUNK), base + j * n + r0, 1, test)) declined[j] = true;
        },
        [&] {
            constexpr ssize_t TILE = 2048;
            for (ssize_t r0 = 0; r0 < n; r0 += TILE) {
                const ssize_t r1 = std::min(n, r0 + TILE);
                for (ssize_t j = 0; j < k; ++j) {
                    if (to_pandas[j] || done[j]) continue;
                    if (!mask_rows(cols[j], r0, r1, base + j * col_step + r0 * row_step, row_step, test)) to_pandas[j] = true;
                }
            }
        });
    for (ssize_t j = 0; j < k; ++j)
        if (declined[j]) to_pandas[j] = true;
    for (ssize_t j = 0; j < k; ++j) {
        if (!to_pandas[j]) continue;
        py::array_t<bool> m = py::array_t<bool>::ensure(pandas_col(series(df, cols[j], j)));
        if (!m || m.ndim() != 1 || m.shape(0) != n) throw std::runtime_error("unexpected mask shape");
        auto mv = m.unchecked<1>();
        for (ssize_t i = 0; i < n; ++i) base[j * col_step + i * row_step] = mv(i);
    }
    return row_major ? py::object(out) : py::object(out.attr("T"));
}

// ---- distinct values ----------------------------------------------------------------------------

// Count a column's distinct non-missing values, stopping once the count exceeds `limit` (the answer
// is then limit + 1). Returns -1 when the column needs pandas.
long long count_distinct(const Col& c, long long limit) {
    const ssize_t n = c.n;
    switch (c.kind) {
        case 'b': {
            // By byte, as pandas hashes booleans: a bool view of other bytes keeps them apart.
            bool seen[256] = {};
            long long count = 0;
            for (ssize_t i = 0; i < n; ++i) {
                bool& s = seen[c.at<uint8_t>(i)];
                count += !s;
                s = true;
                if (count > limit) return limit + 1;
            }
            return count;
        }
        case 'f': {
            KeyTable t;
            for (ssize_t i = 0; i < n; ++i) {
                double v = c.at<double>(i);
                if (v != v) continue;
                t.code(float_key(v));
                if (t.size() > limit) return limit + 1;
            }
            return t.size();
        }
        case 'i': {
            KeyTable t;
            for (ssize_t i = 0; i < n; ++i) {
                t.code(static_cast<uint64_t>(c.at<int64_t>(i)));
                if (t.size() > limit) return limit + 1;
            }
            return t.size();
        }
        case 'O': {
            StrTable t;
            for (ssize_t i = 0; i < n; ++i) {
                PyObject* o = c.obj(i);
                switch (obj_kind(o)) {
                    case ObjKind::Str: t.code(o); break;
                    case ObjKind::None:
                    case ObjKind::FloatNaN: continue;
                    default: return -1;
                }
                // More values can only add distinct ones, so the answer is settled here.
                if (t.size() > limit) return limit + 1;
            }
            return t.size();
        }
        default: return -1;
    }
}

// ---- duplicated rows ----------------------------------------------------------------------------

struct Codes {
    std::vector<uint32_t> code;
    uint32_t distinct = 0;
};

// Codes of a float column, fed a range of rows at a time; all NaN share one code.
struct FloatCodes {
    KeyTable t;
    uint32_t nan_code = EMPTY;
    void run(const Col& c, ssize_t r0, ssize_t r1, uint32_t* dst) {
        for (ssize_t i = r0; i < r1; ++i) {
            const double v = c.at<double>(i);
            if (v != v) {
                if (nan_code == EMPTY) nan_code = t.code(0x7ff8dead00000000ULL);  // a key no number maps to
                dst[i] = nan_code;
            } else {
                dst[i] = t.code(float_key(v));
            }
        }
    }
    uint32_t distinct() const { return t.size(); }
};

// Dense codes per value of a column: equal values, equal codes. Missing values share one code when
// `merge_na` (a frame's rows), as pandas' factorize groups them; a lone column keeps None and NaN apart,
// as a Series' own duplicated does. Returns false when the column needs pandas.
bool factorize(const Col& c, bool merge_na, Codes& out) {
    const ssize_t n = c.n;
    out.code.resize(n);
    uint32_t* dst = out.code.data();
    switch (c.kind) {
        case 'b': {
            // By byte, as pandas hashes booleans.
            uint32_t code_of[256];
            std::fill(std::begin(code_of), std::end(code_of), EMPTY);
            uint32_t next = 0;
            for (ssize_t i = 0; i < n; ++i) {
                uint32_t& d = code_of[c.at<uint8_t>(i)];
                if (d == EMPTY) d = next++;
                dst[i] = d;
            }
            out.distinct = next;
            return true;
        }
        case 'i': {
            if (n == 0) return true;
            int64_t lo = c.at<int64_t>(0), hi = lo;
            for (ssize_t i = 1; i < n; ++i) {
                int64_t v = c.at<int64_t>(i);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
            if (range < static_cast<uint64_t>(n) * 2 + 1024) {
                std::vector<uint32_t> direct(range + 1, EMPTY);
                uint32_t next = 0;
                for (ssize_t i = 0; i < n; ++i) {
                    uint32_t& d = direct[static_cast<uint64_t>(c.at<int64_t>(i)) - static_cast<uint64_t>(lo)];
                    if (d == EMPTY) d = next++;
                    dst[i] = d;
                }
                out.distinct = next;
            } else {
                KeyTable t;
                for (ssize_t i = 0; i < n; ++i) dst[i] = t.code(static_cast<uint64_t>(c.at<int64_t>(i)));
                out.distinct = t.size();
            }
            return true;
        }
        case 'f': {
            FloatCodes f;
            f.run(c, 0, n, dst);
            out.distinct = f.distinct();
            return true;
        }
        case 'O': {
            StrTable t;
            uint32_t none_code = EMPTY, nan_code = EMPTY;
            // Codes of missing values are taken from the top so that they never meet string codes.
            uint32_t top = EMPTY - 1;
            for (ssize_t i = 0; i < n; ++i) {
                PyObject* o = c.obj(i);
                switch (obj_kind(o)) {
                    case ObjKind::Str: dst[i] = t.code(o); break;
                    case ObjKind::None:
                        if (none_code == EMPTY) none_code = (merge_na && nan_code != EMPTY) ? nan_code : top--;
                        dst[i] = none_code;
                        break;
                    case ObjKind::FloatNaN:
                        if (nan_code == EMPTY) nan_code = (merge_na && none_code != EMPTY) ? none_code : top--;
                        dst[i] = nan_code;
                        break;
                    default: return false;
                }
            }
            // Missing-value codes move down to follow the string codes, keeping the codes dense.
            const uint32_t n_na = EMPTY - 1 - top, n_str = t.size();
            if (n_na)
                for (ssize_t i = 0; i < n; ++i)
                    if (dst[i] > top) dst[i] = n_str + (EMPTY - 1 - dst[i]);
            out.distinct = n_str + n_na;
            return true;
        }
        default: return false;
    }
}

// pandas' factorize of the column's values; its missing-value code -1 becomes a code of its own.
void factorize_pandas(py::handle series, Codes& out) {
    py::tuple r = pandas().attr("factorize")(series.attr("values"));
    py::array_t<int64_t> codes = py::array_t<int64_t, py::array::forcecast>::ensure(r[0]);
    const ssize_t n = codes.shape(0);
    out.code.resize(n);
    bool has_na = false;
    auto cv = codes.unchecked<1>();
    for (ssize_t i = 0; i < n && !has_na; ++i) has_na = cv(i) < 0;
    const int64_t shift = has_na ? 1 : 0;  // keeps the codes dense
    for (ssize_t i = 0; i < n; ++i) out.code[i] = static_cast<uint32_t>(cv(i) + shift);
    out.distinct = static_cast<uint32_t>(py::len(r[1]) + (has_na ? 1 : 0));
}

// Rows that have an identical twin, all copies marked.
std::vector<uint8_t> duplicated_rows(py::handle df, ssize_t n, ssize_t k) {
    std::vector<uint8_t> mask(n, 0);
    if (k == 0) {
        // Without columns every row equals every other one.
        if (n >= 2) std::fill(mask.begin(), mask.end(), 1);
        return mask;
    }
    if (n < 2) return mask;
    if (n >= static_cast<ssize_t>(EMPTY) - 2) {
        // Beyond what 32-bit codes can number: pandas marks the rows.
        py::array_t<bool> m = py::array_t<bool>::ensure(df.attr("duplicated")("keep"_a = false).attr("to_numpy")());
        for (ssize_t i = 0; i < n; ++i) mask[i] = m.at(i);
        return mask;
    }
    std::vector<Codes> cols(k);
    Frame frame = frame_columns(df, n, k);
    // Float columns interleaved row by row (a frame made from a 2-D array) are coded together, a tile
    // of rows at a time, so that the block is read in memory order; the other columns one by one.
    std::vector<ssize_t> interleaved;
    std::vector<uint8_t> coded(k, 0);
    for (ssize_t j = 0; j < k; ++j)
        if (frame.cols[j].kind == 'f' && frame.cols[j].stride != static_cast<ssize_t>(sizeof(double))) interleaved.push_back(j);
    if (interleaved.size() > 1) {
        std::vector<FloatCodes> coders(interleaved.size());
        for (ssize_t j : interleaved) cols[j].code.resize(n);
        constexpr ssize_t TILE = 1024;
        for (ssize_t r0 = 0; r0 < n; r0 += TILE) {
            const ssize_t r1 = std::min(n, r0 + TILE);
            for (size_t g = 0; g < interleaved.size(); ++g) {
                const ssize_t j = interleaved[g];
                coders[g].run(frame.cols[j], r0, r1, cols[j].code.data());
            }
        }
        for (size_t g = 0; g < interleaved.size(); ++g) {
            cols[interleaved[g]].distinct = coders[g].distinct();
            coded[interleaved[g]] = 1;
            if (coders[g].distinct() == static_cast<uint32_t>(n)) return mask;  // a column without repeats
        }
    }
    for (ssize_t j = 0; j < k; ++j) {
        if (coded[j]) continue;
        Col& c = frame.cols[j];
        if (!(c.kind && factorize(c, k > 1, cols[j]))) {
            py::object& s = series(df, c, j);
            if (k == 1) {
                py::array_t<bool> m = py::array_t<bool>::ensure(s.attr("duplicated")("keep"_a = false).attr("to_numpy")());
                for (ssize_t i = 0; i < n; ++i) mask[i] = m.at(i);
                return mask;
            }
            factorize_pandas(s, cols[j]);
        }
        if (cols[j].distinct == static_cast<uint32_t>(n)) return mask;  // a column without repeats: no twin rows
    }
    std::vector<uint32_t> group(n);
    uint32_t n_groups;
    if (k == 1) {
        group.swap(cols[0].code);
        n_groups = cols[0].distinct;  // codes are dense: 0 .. distinct - 1
    } else {
        // Hash every row's codes, then group rows by hash, confirming equality code by code.
        std::vector<uint64_t> h(n, 0x9e3779b97f4a7c15ULL);
        for (ssize_t j = 0; j < k; ++j) {
            const uint32_t* cj = cols[j].code.data();
            for (ssize_t i = 0; i < n; ++i) h[i] = (h[i] ^ cj[i]) * 0x100000001b3ULL + static_cast<uint64_t>(j);
        }
        size_t cap = 64;
        while (cap < static_cast<size_t>(n) * 2) cap <<= 1;
        struct Slot {
            uint64_t hash;
            uint32_t row;
            uint32_t group;
        };
        std::vector<Slot> slots(cap, Slot{0, EMPTY, EMPTY});
        const size_t cmask = cap - 1;
        n_groups = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const uint64_t hi = mix64(h[i]);
            size_t s = hi & cmask;
            for (;;) {
                Slot& sl = slots[s];
                if (sl.row == EMPTY) {
                    sl = Slot{hi, static_cast<uint32_t>(i), n_groups++};
                    group[i] = sl.group;
                    break;
                }
                if (sl.hash == hi) {
                    bool same = true;
                    for (ssize_t j = 0; j < k && same; ++j) same = cols[j].code[sl.row] == cols[j].code[i];
                    if (same) {
                        group[i] = sl.group;
                        break;
                    }
                }
                s = (s + 1) & cmask;
            }
        }
    }
    std::vector<uint32_t> count(n_groups, 0);
    for (uint32_t g : group) ++count[g];
    for (ssize_t i = 0; i < n; ++i) mask[i] = count[group[i]] > 1;
    return mask;
}

// Whether pandas takes these column labels, used as a key of `frame[...] = ...`, as a boolean row mask
// (a mask with missing labels raises there, so it counts too).
bool labels_mask_rows(py::handle labels) {
    try {
        return truthy(late("pandas.core.common", "is_bool_indexer")(labels));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return true;
    }
}

const char* DATA_DOC =
    "Parameters\n"
    "----------\n"
    "data : np.ndarray or pd.DataFrame\n"
    "    The data to be analyzed.\n";

}  // namespace

PYBIND11_MODULE(checks, m) {
    m.doc() = "Data quality checks: missing, infinite and duplicated values, and feature type inference.";

    static const std::string nan_doc = std::string("Check if the data value is nan or None.\n\n") + DATA_DOC;
    def(m, "check_nan", {arg("data")},
        [](const Args& a) {
            return cell_mask(
                a["data"], IsNaN{}, [](py::handle s) { return s.attr("isna")().attr("to_numpy")(); },
                [](py::handle df) -> py::object { return df.attr("isna")().attr("values"); });
        },
        nan_doc.c_str());

    static const std::string inf_doc = std::string("Check if the data value is infinite.\n\n") + DATA_DOC;
    def(m, "check_inf", {arg("data")},
        [](const Args& a) {
            auto infs = [] {
                py::object np = numpy();
                return py::list(py::make_tuple(np.attr("inf"), -np.attr("inf").cast<double>()));
            };
            return cell_mask(
                a["data"], IsInf{}, [infs](py::handle s) { return s.attr("isin")(infs()).attr("to_numpy")(); },
                [infs](py::handle df) -> py::object { return df.attr("isin")(infs()).attr("values").attr("astype")("bool"); });
        },
        inf_doc.c_str());

    static const std::string dup_doc = std::string("Check duplicated samples.\n\n") + DATA_DOC;
    def(m, "check_duplicate", {arg("data")},
        [](const Args& a) {
            py::object df = make_frame(a["data"]);
            const ssize_t n = n_rows(df), k = n_cols(df);
            std::vector<uint8_t> mask = duplicated_rows(df, n, k);
            py::array_t<bool> sel(n);
            if (n) std::memcpy(sel.mutable_data(), mask.data(), n);
            return py::object(df.attr("loc")[sel]);
        },
        dup_doc.c_str());

    static const std::string type_doc =
        std::string("Check feature types.\n\n") + DATA_DOC +
        "max_categories : int, default=5\n"
        "    For features with float or integer values, if its number of unique values is less than or equal to "
        "this value, then it will be classified as \"categorical\"; otherwise \"numerical\".\n"
        "categorical_types : list of str, default=[\"category\", \"object\", \"bool\"]\n"
        "    The type of data that will be classified as \"categorical\".\n";
    def(m, "check_type", {arg("data"), arg("max_categories", 5, T::Int), arg("categorical_types", py::none(), T::List)},
        [](const Args& a) {
            py::object types = a["categorical_types"];
            if (types.is_none()) types = py::list(py::make_tuple("category", "object", "bool"));
            // A limit beyond any column length behaves like "no limit".
            int overflow = 0;
            long long limit = PyLong_AsLongLongAndOverflow(a["max_categories"].ptr(), &overflow);
            if (overflow) limit = overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
            py::module_ pd = pandas();
            py::object df = make_frame(a["data"]);
            const ssize_t n = n_rows(df), k = n_cols(df);

            // Numbers where every value parses: pandas' to_numeric per column, the column left as it
            // was when any value does not parse. A frame without rows is left as it is.
            py::object to_numeric = pd.attr("to_numeric");
            // Boolean column labels make pandas' assignment to all columns a row mask (or an error), so
            // that frame is converted exactly as pandas does it.
            bool converted = false;
            if (k > 0 && labels_mask_rows(df.attr("columns"))) {
                py::object numeric_or_same = py::cpp_function([to_numeric](py::object s) -> py::object {
                    try {
                        return to_numeric(s);
                    } catch (py::error_already_set& e) {
                        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                        return s;
                    }
                });
                df = df.attr("copy")();
                df[df.attr("columns")] = df.attr("apply")(numeric_or_same);
                converted = true;
            }
            Frame frame = frame_columns(df, n, k);
            std::vector<Col>& cols = frame.cols;
            for (ssize_t j = 0; j < k; ++j) {
                Col& c = cols[j];
                if (!converted && n > 0 && c.kind != 'f' && c.kind != 'i' && c.kind != 'b') {
                    try {
                        c = column_of(to_numeric(series(df, c, j)));
                    } catch (py::error_already_set& e) {
                        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
                    }
                }
            }
            // select_dtypes decides by dtype alone, so one empty column per distinct dtype answers for all.
            py::dict slot_of;  // dtype -> proxy column
            py::dict proxy;
            std::vector<ssize_t> slot(k);
            for (ssize_t j = 0; j < k; ++j) {
                if (j > 0 && cols[j].dtype == cols[j - 1].dtype) {
                    slot[j] = slot[j - 1];
                    continue;
                }
                py::handle dt = cols[j].dtype;
                if (!slot_of.contains(dt)) {
                    const ssize_t next = static_cast<ssize_t>(py::len(slot_of));
                    slot_of[dt] = py::int_(next);
                    // an empty slice of the column itself: some dtypes cannot be named to the constructor
                    proxy[py::int_(next)] = series(df, cols[j], j).attr("iloc")[py::slice(0, 0, 1)];
                }
                slot[j] = slot_of[dt].cast<ssize_t>();
            }
            py::object range = builtin("range");
            py::object selected = pd.attr("DataFrame")(proxy, "columns"_a = py::list(range(py::len(proxy))))
                                      .attr("select_dtypes")("include"_a = types)
                                      .attr("columns");
            std::vector<bool> chosen(py::len(proxy), false);
            for (py::handle j : selected) chosen[j.cast<ssize_t>()] = true;
            std::vector<bool> categorical(k, false);
            for (ssize_t j = 0; j < k; ++j) categorical[j] = chosen[slot[j]];
            for (ssize_t j = 0; j < k; ++j) {
                if (categorical[j] || limit < 0) continue;
                long long count = cols[j].kind ? count_distinct(cols[j], limit) : -1;
                if (count < 0) count = series(df, cols[j], j).attr("nunique")().cast<long long>();
                categorical[j] = count <= limit;
            }
            py::object CAT = late("lorimet.utils.constants", "CATEGORICAL");
            py::object NUM = late("lorimet.utils.constants", "NUMERICAL");
            py::list out;
            for (ssize_t j = 0; j < k; ++j) out.append(categorical[j] ? CAT : NUM);
            return py::object(out);
        },
        type_doc.c_str());
}
