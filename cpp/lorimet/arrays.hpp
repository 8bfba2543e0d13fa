// The bridge from numpy arrays to the plain kernels (kernels/column.hpp): element type and strided
// views of an array's columns. Size, dimension and byte-order checks live here, once.
#pragma once
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kernels/column.hpp"

namespace lorimet::py {
namespace py = pybind11;
namespace kernels = lorimet::kernels;

inline kernels::Num num_type_of(const py::dtype& dt) {
    const char order = dt.byteorder();
    return kernels::num_type(dt.kind(), static_cast<std::size_t>(dt.itemsize()), order == '=' || order == '|');
}

// Column c of a 2-D array (c must be in range), or the whole of a 1-D array (c = 0).
template <class T>
inline kernels::Strided<T> strided_column(const py::array& arr, py::ssize_t c = 0) {
    const char* base = static_cast<const char*>(arr.data());
    if (arr.ndim() == 2) return {base + c * arr.strides(1), arr.strides(0), arr.shape(0)};
    return {base, arr.strides(0), arr.shape(0)};
}

}  // namespace lorimet::py
