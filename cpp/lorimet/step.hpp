// The data-set steps (exploration, preprocessing, feature selection, outlier detection, subsampling,
// drift): a class built with the data set, one `run` that binds its documented signature, and the
// ValidationResult it returns, all in one place.
//
//   Step step(m, "SubsampleRandom", "data_subsample_random", "Random subsampling of a data set's split.");
//   step.run({arg("dataset", "main", T::Str), ...}, body, "Random subsample of a split.", "dataset : str ...\n");
//   step.finish();
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "py.hpp"

namespace lorimet::step {
namespace py = pybind11;
using namespace lorimet::py;

// A run's documentation: what it does, its parameters, and the result it returns.
inline std::string run_doc(const std::string& purpose, const std::string& parameters, const std::string& returns = "") {
    return purpose + "\n\nParameters\n----------\n" + parameters + "\nReturns\n-------\nValidationResult\n" + returns;
}

// The record a step's run returns: the step's key, the data set's name, the inputs as given, and
// the result's parts by keyword (value, table, ...). ValidationResult is looked up at each call.
inline py::object result(py::handle self, py::dict inputs, py::dict parts) {
    py::object s = py::reinterpret_borrow<py::object>(self);
    py::dict kw;
    kw["key"] = s.attr("key");
    kw["data"] = s.attr("dataset").attr("name");
    kw["inputs"] = inputs;
    for (auto item : parts) kw[item.first] = item.second;
    return late("lorimet.utils.results", "ValidationResult")(**kw);
}

// The named arguments of a run, as the result's inputs.
inline py::dict inputs_of(const Args& a, std::initializer_list<const char*> names) {
    py::dict inputs;
    for (const char* n : names) inputs[n] = a[n];
    return inputs;
}

// A step's chart as its result's options: tooltips to four digits, then rendered.
inline py::object rendered(py::object fig) {
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    return fig.attr("render")();
}

// What a run body works with: the bound arguments, the step and its data set. The result records every
// named argument of the run as its inputs, by name in sorted order.
struct Run {
    const Args& a;
    py::object self, ds;
    explicit Run(const Args& args) : a(args), self(args.self()), ds(args.self().attr("dataset")) {}
    py::object operator[](const char* name) const { return a[name]; }
    py::dict inputs() const {
        py::dict kw = a.as_kwargs(), out;
        for (auto k : builtin("sorted")(kw)) out[k] = kw[k];
        return out;
    }
    py::object result(std::initializer_list<std::pair<const char*, py::object>> parts) const {
        py::dict p;
        for (const auto& [k, v] : parts) p[k] = v;
        return step::result(self, inputs(), p);
    }
};

class Step {
   public:
    // `purpose` is the first line of the class documentation; the class takes the data set.
    Step(py::module_ m, const char* name, const char* key, const std::string& purpose)
        : name_(name),
          purpose_(purpose),
          class_doc_(purpose + "\n\nParameters\n----------\ndataset : TabularDataSet\n    The data set the step works on."),
          cb_(m, name, py::tuple(), class_doc_.c_str()),
          more_(std::make_shared<std::vector<std::function<void(py::object)>>>()) {
        std::string k = key;
        auto more = more_;
        cb_.action("__init__", {arg("dataset")}, [k, more](const Args& a) {
            py::object self = a.self();
            self.attr("dataset") = a["dataset"];
            self.attr("key") = py::str(k);
            for (auto& f : *more) f(self);
        });
    }

    // Further state set by the constructor after `dataset` and `key`.
    Step& state(std::function<void(py::object)> more) {
        more_->push_back(std::move(more));
        return *this;
    }

    Step& run(std::vector<Param> params, Body body, const std::string& doc) {
        cb_.method("run", std::move(params), std::move(body), doc.c_str());
        return *this;
    }

    Step& run(std::vector<Param> params, std::function<py::object(const Run&)> body, const std::string& doc) {
        return run(std::move(params), Body([body = std::move(body)](const Args& a) { return body(Run(a)); }), doc);
    }

    // The run's documentation: the class purpose (and a note after it), then the parameters.
    std::string doc(const std::string& parameters, const std::string& note = "") const {
        return run_doc(purpose_ + note, parameters);
    }

    ClassBuilder& builder() { return cb_; }

    py::object finish() { return cb_.finish(); }

   private:
    std::string name_, purpose_, class_doc_;
    ClassBuilder cb_;
    std::shared_ptr<std::vector<std::function<void(py::object)>>> more_;
};

}  // namespace lorimet::step
