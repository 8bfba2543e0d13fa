// Argument binding with Python-function semantics and the exact-type tests of the public API.
//
// A Sig describes one callable: its qualified name (used in messages) and its parameters in order.
// bind() turns (*args, **kwargs) into one value per parameter, with CPython's messages for missing,
// surplus, unknown and doubled arguments, then runs the type tests in parameter order, before the
// body of the callable runs.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
#include <vector>

namespace lorimet::py {
namespace py = pybind11;

// What a parameter declares. Str/Int/List/Tuple/Dict accept exactly that built-in type (no subclass:
// True is no int, numpy.int64 is no int, numpy.str_ is no str). Float accepts anything with a float
// conversion and hands the body a Python float. Any is not tested.
enum class T { Any, Str, Int, List, Tuple, Dict, Float };

enum class Kind { PosOrKw, KwOnly, VarArgs, VarKw };

// How binding errors are worded. Python: as Python functions word them ("f() missing 1 required
// positional argument: 'x'"). Compiled: as compiled extension functions do ("f() takes at most 3
// positional arguments (4 given)"), counting the instance of a method and naming the bare function.
enum class Wording { Python, Compiled };

struct Param {
    std::string name;
    T type = T::Any;
    py::object def;  // null handle: required
    Kind kind = Kind::PosOrKw;
    bool none_ok = false;  // None passes although the default is not None
    bool has_default() const { return static_cast<bool>(def); }
};

inline const char* type_label(T t) {
    switch (t) {
        case T::Str: return "str";
        case T::Int: return "int";
        case T::List: return "list";
        case T::Tuple: return "tuple";
        case T::Dict: return "dict";
        case T::Float: return "float";
        default: return "object";
    }
}

// The C-level type name, as Python's own argument messages print it (e.g. "numpy.int64").
inline std::string tp_name(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }

[[noreturn]] inline void raise(PyObject* exc, const std::string& msg) {
    PyErr_SetString(exc, msg.c_str());
    throw py::error_already_set();
}

// "Argument 'x' has incorrect type (expected int, got bool)"
[[noreturn]] inline void raise_arg_type(const std::string& name, const std::string& expected, py::handle got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name.c_str(),
                 expected.c_str(), Py_TYPE(got.ptr())->tp_name);
    throw py::error_already_set();
}

inline bool exact_type(py::handle v, T t) {
    PyObject* p = v.ptr();
    switch (t) {
        case T::Str: return PyUnicode_CheckExact(p);
        case T::Int: return PyLong_CheckExact(p);
        case T::List: return PyList_CheckExact(p);
        case T::Tuple: return PyTuple_CheckExact(p);
        case T::Dict: return PyDict_CheckExact(p);
        default: return true;
    }
}

// Test one value against a declared type; returns the value the body sees (a float for T::Float).
inline py::object check_arg(const std::string& name, T t, py::object v, bool none_ok) {
    if (t == T::Any) return v;
    if (v.is_none()) {
        if (none_ok) return v;
        raise_arg_type(name, type_label(t), v);
    }
    if (t == T::Float) {
        if (PyFloat_CheckExact(v.ptr())) return v;
        double d = PyFloat_AsDouble(v.ptr());
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            raise_arg_type(name, "float", v);
        }
        return py::float_(d);
    }
    if (!exact_type(v, t)) raise_arg_type(name, type_label(t), v);
    return v;
}

// Result checks: "Expected int, got float".
inline py::object expect(py::object v, T t, const char* label = nullptr, bool none_ok = true) {
    if (v.is_none() && none_ok) return v;
    if (!exact_type(v, t) || v.is_none()) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", label ? label : type_label(t), Py_TYPE(v.ptr())->tp_name);
        throw py::error_already_set();
    }
    return v;
}

// ---- parameter constructors -------------------------------------------------------------------
template <class V>
inline py::object to_object(V&& v) {
    if constexpr (std::is_base_of_v<py::handle, std::decay_t<V>>)
        return py::reinterpret_borrow<py::object>(v);
    else
        return py::cast(std::forward<V>(v));
}

inline Param arg(const char* name, T t = T::Any) { return Param{name, t, py::object(), Kind::PosOrKw, false}; }

template <class V>
inline Param arg(const char* name, V&& def, T t = T::Any) {
    py::object d = to_object(std::forward<V>(def));
    return Param{name, t, d, Kind::PosOrKw, d.is_none()};
}
inline Param arg_none(const char* name, T t = T::Any) { return Param{name, t, py::none(), Kind::PosOrKw, true}; }

inline Param kwonly(const char* name, T t = T::Any) { return Param{name, t, py::object(), Kind::KwOnly, false}; }
template <class V>
inline Param kwonly(const char* name, V&& def, T t = T::Any) {
    py::object d = to_object(std::forward<V>(def));
    return Param{name, t, d, Kind::KwOnly, d.is_none()};
}
inline Param varargs(const char* name = "args") { return Param{name, T::Any, py::object(), Kind::VarArgs, false}; }
inline Param varkw(const char* name = "kwargs") { return Param{name, T::Any, py::object(), Kind::VarKw, false}; }

// A parameter that is typed but also takes None although its default is something else.
inline Param nullable(Param p) {
    p.none_ok = true;
    return p;
}

struct Sig;

// The bound values of one call, one per parameter in declaration order (VarArgs: a tuple, VarKw: a dict).
class Args {
   public:
    Args(const Sig* sig, std::vector<py::object> v) : sig_(sig), v_(std::move(v)) {}
    py::object operator[](size_t i) const { return v_.at(i); }
    py::object operator[](const char* name) const { return v_.at(index(name)); }
    py::object operator[](const std::string& name) const { return v_.at(index(name)); }
    size_t size() const { return v_.size(); }
    py::object self() const { return v_.at(0); }
    bool is_none(const char* name) const { return (*this)[name].is_none(); }
    // Conversions name the argument when the value does not fit (undecodable text, a huge integer).
    std::string str(const char* name) const {
        py::object v = (*this)[name];
        if (!PyUnicode_Check(v.ptr())) return v.cast<std::string>();
        Py_ssize_t n = 0;
        const char* u = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
        if (!u) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, ("Argument '" + std::string(name) + "' holds characters that are not valid text "
                                               "(undecodable bytes)").c_str());
            throw py::error_already_set();
        }
        return std::string(u, static_cast<size_t>(n));
    }
    long long int_(const char* name) const {
        py::object v = (*this)[name];
        if (PyLong_Check(v.ptr())) {
            int overflow = 0;
            long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
            if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow) {
                PyErr_SetString(PyExc_OverflowError, ("Argument '" + std::string(name) + "' is too large").c_str());
                throw py::error_already_set();
            }
            return r;
        }
        return v.cast<long long>();
    }
    double flt(const char* name) const { return (*this)[name].cast<double>(); }
    // An exception raised by __bool__ propagates; it is not read as false.
    bool truth(const char* name) const {
        int r = PyObject_IsTrue((*this)[name].ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
    // Every named parameter (VarArgs/VarKw excluded, VarKw entries merged) as keyword arguments.
    py::dict as_kwargs(bool skip_self = true) const;
    size_t index(const std::string& name) const;
    const Sig& sig() const { return *sig_; }

   private:
    const Sig* sig_;
    std::vector<py::object> v_;
};

struct Sig;
void check_compiled_binding(const Sig& sig, py::handle args, py::handle kwargs);

struct Sig {
    std::string qualname;  // used in messages: "Feature.__init__"
    std::vector<Param> params;
    bool is_method = false;  // first parameter is self/cls; not named in as_kwargs()
    Wording wording = Wording::Python;
    std::string message_name;  // Compiled wording: the name the messages use (default: last part of qualname)

    Sig() = default;
    Sig(std::string q, std::vector<Param> ps, bool method = false) : qualname(std::move(q)), params(std::move(ps)), is_method(method) {}

    size_t n_positional() const {
        size_t n = 0;
        for (auto& p : params)
            if (p.kind == Kind::PosOrKw) ++n;
        return n;
    }
    const Param* var_args() const {
        for (auto& p : params)
            if (p.kind == Kind::VarArgs) return &p;
        return nullptr;
    }
    const Param* var_kw() const {
        for (auto& p : params)
            if (p.kind == Kind::VarKw) return &p;
        return nullptr;
    }

    static std::string quoted_list(const std::vector<std::string>& names) {
        // CPython: 'a'  |  'a' and 'b'  |  'a', 'b', and 'c'
        std::string s;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) s += (names.size() == 2) ? " and " : (i + 1 == names.size() ? ", and " : ", ");
            s += "'" + names[i] + "'";
        }
        return s;
    }

    std::string bare_name() const {
        if (!message_name.empty()) return message_name;
        auto dot = qualname.rfind('.');
        return dot == std::string::npos ? qualname : qualname.substr(dot + 1);
    }

    Args bind(py::handle args, py::handle kwargs) const {
        // The compiled wording reports its own first error; the checks below then never fire.
        if (wording == Wording::Compiled) check_compiled_binding(*this, args, kwargs);
        const size_t n = params.size();
        std::vector<py::object> v(n);
        py::tuple a = py::reinterpret_borrow<py::tuple>(args);
        const size_t nargs = a.size();
        const size_t npos = n_positional();
        const Param* va = var_args();
        const Param* vk = var_kw();
        if (nargs > npos && !va) {
            size_t ndef = 0;
            for (auto& p : params)
                if (p.kind == Kind::PosOrKw && p.has_default()) ++ndef;
            std::string takes;
            if (ndef > 0)
                takes = "from " + std::to_string(npos - ndef) + " to " + std::to_string(npos);
            else
                takes = std::to_string(npos);
            std::string msg = qualname + "() takes " + takes + " positional argument" + (npos == 1 && ndef == 0 ? "" : "s") +
                              " but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") + " given";
            raise(PyExc_TypeError, msg);
        }
        size_t pi = 0;
        for (size_t i = 0; i < n && pi < nargs; ++i) {
            if (params[i].kind != Kind::PosOrKw) continue;
            v[i] = a[pi++];
        }
        for (size_t i = 0; i < n; ++i) {
            if (params[i].kind == Kind::VarArgs) {
                py::tuple rest(nargs > pi ? nargs - pi : 0);
                for (size_t k = pi; k < nargs; ++k) rest[k - pi] = a[k];
                v[i] = rest;
            }
        }
        py::dict extra;
        if (kwargs && !kwargs.is_none()) {
            for (auto item : py::reinterpret_borrow<py::dict>(kwargs)) {
                // An undecodable name matches no parameter: unknown, or kept in **kwargs.
                Py_ssize_t len = 0;
                const char* utf = PyUnicode_Check(item.first.ptr()) ? PyUnicode_AsUTF8AndSize(item.first.ptr(), &len) : nullptr;
                if (!utf) PyErr_Clear();
                std::string key = utf ? std::string(utf, static_cast<size_t>(len)) : std::string(py::repr(item.first)).substr(1);
                if (!utf && !key.empty()) key.pop_back();
                bool found = false;
                for (size_t i = 0; i < n; ++i) {
                    const Param& p = params[i];
                    if (!utf || p.kind == Kind::VarArgs || p.kind == Kind::VarKw || p.name != key) continue;
                    if (is_method && i == 0) continue;
                    if (v[i]) raise(PyExc_TypeError, qualname + "() got multiple values for argument '" + key + "'");
                    v[i] = py::reinterpret_borrow<py::object>(item.second);
                    found = true;
                    break;
                }
                if (!found) {
                    if (!vk) raise(PyExc_TypeError, qualname + "() got an unexpected keyword argument '" + key + "'");
                    extra[item.first] = item.second;
                }
            }
        }
        std::vector<std::string> miss_pos, miss_kw;
        for (size_t i = 0; i < n; ++i) {
            const Param& p = params[i];
            if (p.kind == Kind::VarKw) {
                v[i] = extra;
                continue;
            }
            if (v[i]) continue;
            if (p.has_default()) {
                v[i] = p.def;
            } else if (p.kind == Kind::PosOrKw) {
                miss_pos.push_back(p.name);
            } else if (p.kind == Kind::KwOnly) {
                miss_kw.push_back(p.name);
            }
        }
        if (!miss_pos.empty())
            raise(PyExc_TypeError, qualname + "() missing " + std::to_string(miss_pos.size()) + " required positional argument" +
                                       (miss_pos.size() == 1 ? "" : "s") + ": " + quoted_list(miss_pos));
        if (!miss_kw.empty())
            raise(PyExc_TypeError, qualname + "() missing " + std::to_string(miss_kw.size()) + " required keyword-only argument" +
                                       (miss_kw.size() == 1 ? "" : "s") + ": " + quoted_list(miss_kw));
        for (size_t i = 0; i < n; ++i) {
            const Param& p = params[i];
            if (p.type == T::Any) continue;
            bool none_ok = p.none_ok || (p.has_default() && p.def.is_none());
            v[i] = check_arg(p.name, p.type, v[i], none_ok);
        }
        return Args(this, std::move(v));
    }

    // inspect.Signature of this callable, so that help(), scikit-learn and FastAPI can read it.
    py::object inspect_signature() const {
        py::module_ inspect = py::module_::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::list ps;
        for (auto& p : params) {
            py::object kind;
            switch (p.kind) {
                case Kind::PosOrKw: kind = Parameter.attr("POSITIONAL_OR_KEYWORD"); break;
                case Kind::KwOnly: kind = Parameter.attr("KEYWORD_ONLY"); break;
                case Kind::VarArgs: kind = Parameter.attr("VAR_POSITIONAL"); break;
                case Kind::VarKw: kind = Parameter.attr("VAR_KEYWORD"); break;
            }
            py::dict kw;
            if (p.has_default()) kw["default"] = p.def;
            ps.append(Parameter(p.name, kind, **kw));
        }
        return inspect.attr("Signature")(ps);
    }
};

inline size_t Args::index(const std::string& name) const {
    for (size_t i = 0; i < sig_->params.size(); ++i)
        if (sig_->params[i].name == name) return i;
    throw std::out_of_range("no parameter named " + name + " in " + sig_->qualname);
}

inline py::dict Args::as_kwargs(bool skip_self) const {
    py::dict d;
    for (size_t i = 0; i < v_.size(); ++i) {
        const Param& p = sig_->params[i];
        if (skip_self && sig_->is_method && i == 0) continue;
        if (p.kind == Kind::VarArgs) continue;
        if (p.kind == Kind::VarKw) {
            for (auto item : py::reinterpret_borrow<py::dict>(v_[i])) d[item.first] = item.second;
            continue;
        }
        d[py::str(p.name)] = v_[i];
    }
    return d;
}

[[noreturn]] inline void raise_compiled_argtuple(const std::string& fname, size_t nmin, size_t nmax, size_t given) {
    const char* more_or_less = given < nmin ? "at least" : "at most";
    size_t expected = given < nmin ? nmin : nmax;
    if (nmin == nmax) more_or_less = "exactly";
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fname.c_str(), more_or_less,
                 static_cast<Py_ssize_t>(expected), expected == 1 ? "" : "s", static_cast<Py_ssize_t>(given));
    throw py::error_already_set();
}

// The first binding error of (args, kwargs), in the order compiled functions report them: too many
// positionals, then keywords in the order given, then missing arguments.
inline void check_compiled_binding(const Sig& sig, py::handle args, py::handle kwargs) {
    const std::string fname = sig.bare_name();
    const size_t nargs = static_cast<size_t>(PyTuple_GET_SIZE(args.ptr()));
    size_t nmax = 0, nmin = 0;
    for (auto& p : sig.params)
        if (p.kind == Kind::PosOrKw) {
            ++nmax;
            if (!p.has_default()) ++nmin;
        }
    if (nargs > nmax && !sig.var_args()) raise_compiled_argtuple(fname, nmin, nmax, nargs);

    std::vector<bool> given(sig.params.size(), false);
    {
        size_t pi = 0;
        for (size_t i = 0; i < sig.params.size() && pi < nargs; ++i)
            if (sig.params[i].kind == Kind::PosOrKw) {
                given[i] = true;
                ++pi;
            }
    }
    if (kwargs && !kwargs.is_none()) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs.ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fname.c_str());
                throw py::error_already_set();
            }
            // An undecodable name matches no parameter; it is reported like any unknown keyword.
            Py_ssize_t klen = 0;
            const char* kutf = PyUnicode_AsUTF8AndSize(key, &klen);
            if (!kutf) PyErr_Clear();
            std::string k = kutf ? std::string(kutf, static_cast<size_t>(klen)) : std::string();
            bool found = false;
            for (size_t i = 0; i < sig.params.size(); ++i) {
                const Param& p = sig.params[i];
                if (!kutf || p.kind == Kind::VarArgs || p.kind == Kind::VarKw || p.name != k) continue;
                if (sig.is_method && i == 0) continue;
                if (given[i]) {
                    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", fname.c_str(), key);
                    throw py::error_already_set();
                }
                given[i] = true;
                found = true;
                break;
            }
            if (!found && !sig.var_kw()) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname.c_str(), key);
                throw py::error_already_set();
            }
        }
    }
    for (size_t i = 0; i < sig.params.size(); ++i) {
        const Param& p = sig.params[i];
        if (p.kind == Kind::PosOrKw && !p.has_default() && !given[i]) raise_compiled_argtuple(fname, nmin, nmax, nargs);
    }
}

}  // namespace lorimet::py
