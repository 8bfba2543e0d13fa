// Builds a real Python class (a heap type made by the bases' metaclass) whose members are native
// callables. Bases may come from any module (our own, traitlets, ipyvuetify, scikit-learn); instance
// state lives in the instance __dict__, so instances copy, deep-copy and pickle like Python objects.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "function.hpp"
#include "helpers.hpp"

namespace lorimet::py {

class ClassBuilder {
   public:
    ClassBuilder(py::module_ m, std::string name, py::tuple bases = py::tuple(), const char* doc = nullptr)
        : m_(m), name_(std::move(name)), bases_(std::move(bases)) {
        register_function_type(m_);
        modname_ = py::str(m_.attr("__name__")).cast<std::string>();
        if (bases_.size() == 0) bases_ = py::make_tuple(builtins().attr("object"));
        ns_["__module__"] = modname_;
        ns_["__qualname__"] = name_;
        ns_["__doc__"] = doc ? py::object(py::str(doc)) : py::object(py::none());
    }

    const std::string& name() const { return name_; }
    const std::string& module_name() const { return modname_; }

    // "__x" as Python would store it inside class `cls`: "_Name__x".
    static std::string mangled(const std::string& cls, const std::string& member) {
        size_t i = 0;
        while (i < cls.size() && cls[i] == '_') ++i;
        return "_" + cls.substr(i) + member;
    }

    // Instance method; `params` excludes self (added here).
    ClassBuilder& method(const std::string& name, std::vector<Param> params, Body body, const char* doc = nullptr,
                         Wording wording = Wording::Python) {
        params.insert(params.begin(), arg("self"));
        Sig sig(name_ + "." + name, std::move(params), true);
        sig.wording = wording;
        ns_[py::str(name)] = make_function(modname_, std::move(sig), std::move(body), doc);
        return *this;
    }
    // A method that returns None: the body returns nothing.
    ClassBuilder& action(const std::string& name, std::vector<Param> params, std::function<void(const Args&)> body,
                         const char* doc = nullptr, Wording wording = Wording::Python) {
        return method(name, std::move(params), returning_none(std::move(body)), doc, wording);
    }
    ClassBuilder& staticmethod(const std::string& name, std::vector<Param> params, Body body, const char* doc = nullptr) {
        py::object f = make_function(modname_, Sig(name_ + "." + name, std::move(params)), std::move(body), doc);
        ns_[py::str(name)] = builtins().attr("staticmethod")(f);
        return *this;
    }
    // Class method; `params` excludes cls (added here).
    ClassBuilder& classmethod(const std::string& name, std::vector<Param> params, Body body, const char* doc = nullptr) {
        params.insert(params.begin(), arg("cls"));
        py::object f = make_function(modname_, Sig(name_ + "." + name, std::move(params), true), std::move(body), doc);
        ns_[py::str(name)] = builtins().attr("classmethod")(f);
        return *this;
    }
    // Read-only property (or read-write when a setter is given).
    ClassBuilder& property(const std::string& name, std::function<py::object(py::object)> getter, const char* doc = nullptr,
                           std::function<void(py::object, py::object)> setter = nullptr) {
        py::object fget = make_function(modname_, Sig(name_ + "." + name, {arg("self")}, true),
                                        [getter](const Args& a) { return getter(a.self()); }, doc);
        py::object fset = py::none();
        if (setter)
            fset = make_function(modname_, Sig(name_ + "." + name, {arg("self"), arg("value")}, true),
                                 returning_none([setter](const Args& a) { setter(a.self(), a["value"]); }));
        ns_[py::str(name)] = builtins().attr("property")(fget, fset, py::none(), doc ? py::object(py::str(doc)) : py::object(py::none()));
        return *this;
    }
    ClassBuilder& attr(const std::string& name, py::object value) {
        ns_[py::str(name)] = value;
        return *this;
    }

    // Create the class with the most derived metaclass of the bases, register it on the module.
    py::object finish() {
        py::object meta = py::type::of(bases_[0]);
        for (auto b : bases_) {
            py::object mb = py::type::of(b);
            if (PyObject_IsSubclass(mb.ptr(), meta.ptr()) == 1) meta = mb;
        }
        cls_ = meta(py::str(name_), bases_, ns_);
        m_.attr(name_.c_str()) = cls_;
        return cls_;
    }
    py::object cls() const { return cls_; }

   private:
    py::module_ m_;
    std::string name_, modname_;
    py::tuple bases_;
    py::dict ns_;
    py::object cls_;
};

// Private instance members, mangled for class `cls`: get(self, "Feature", "__id").
inline py::object get_private(py::handle self, const std::string& cls, const std::string& member) {
    return py::reinterpret_borrow<py::object>(self).attr(ClassBuilder::mangled(cls, member).c_str());
}
inline void set_private(py::handle self, const std::string& cls, const std::string& member, py::object v) {
    py::reinterpret_borrow<py::object>(self).attr(ClassBuilder::mangled(cls, member).c_str()) = v;
}

// super(cls, self).name
inline py::object super_attr(py::handle cls, py::handle self, const char* name) {
    return builtins().attr("super")(cls, self).attr(name);
}

}  // namespace lorimet::py
