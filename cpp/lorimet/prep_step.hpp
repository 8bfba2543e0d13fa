// The preprocessing steps (imputation, scaling, binning, encoding): one entry per chosen feature,
// fitted on one split; the column layouts; the state that becomes visible only once a run is complete
// (a failed run keeps the previous configuration for transform); and transforms that map each
// configured feature to a frame of its output columns.
//
//   using namespace lorimet::prep;
//   Step step = define(m, "NumericalScaling", "data_preprocess_scaling", "Scale numerical features.");
//   step.run(params, [](const Run& r) {
//       return fit_features(r, Select::Numerical, [&](Feature& f) { ...; return output_names; });
//   }, doc);
//   per_feature(step.builder(), "transform", "data", "all_feature_names_in_", one_feature, doc);
#pragma once
#include <functional>
#include <string>

#include "py.hpp"
#include "step.hpp"

namespace lorimet::kernels {}

namespace lorimet::prep {
namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;
namespace kernels = lorimet::kernels;  // the plain loops (kernels/*.hpp), where a module includes them

// A preprocessing step: not fitted until its first complete run.
inline Step define(py::module_ m, const char* name, const char* key, const std::string& purpose) {
    Step step(m, name, key, purpose);
    step.state([](py::object self) { self.attr("fitted_") = false; });
    return step;
}

// Which features `features=None` chooses.
enum class Select { All, Numerical, CategoricalButTarget };

// `features` as given: None selects by `select`; one name is a one-element list.
inline py::list chosen_features(py::object ds, py::object features, Select select) {
    if (features.is_none()) {
        py::list all = ds.attr("all_feature_names");
        if (select == Select::All) return py::list(all);
        py::list types = ds.attr("all_feature_types");
        const bool numerical = select == Select::Numerical;
        py::object kind = late("lorimet.utils.constants", numerical ? "NUMERICAL" : "CATEGORICAL");
        py::object target = numerical ? py::none() : py::object(ds.attr("target_feature_name"));
        py::list out;
        for (size_t j = 0; j < py::len(all) && j < py::len(types); ++j)
            if (py_eq(types[j], kind) && (numerical || !py_eq(all[j], target))) out.append(all[j]);
        return out;
    }
    if (py::isinstance<py::str>(features)) {
        py::list out;
        out.append(features);
        return out;
    }
    return py::list(features);
}

// A table as a frame with `columns`: a frame by column name (absent columns missing), a matrix by position.
inline py::object frame_of(py::object data, py::object columns) {
    // A frame that already has exactly these columns is read in place (transforms never write to it).
    if (py::isinstance(data, pandas().attr("DataFrame")) && py_eq(py::list(data.attr("columns")), py::list(columns))) return data;
    return pandas().attr("DataFrame")(data, py::arg("columns") = columns);
}

// A table as a frame with `columns`, a frame reindexed to them (absent columns missing).
inline py::object reindexed(py::object data, py::object columns) {
    if (py::isinstance(data, pandas().attr("DataFrame"))) return data.attr("reindex")(py::arg("columns") = columns);
    return pandas().attr("DataFrame")(data, py::arg("columns") = columns);
}

// Columns stored as objects (a frame of mixed columns read as one array) read as numbers; text fails.
inline py::object as_numbers(py::object sub) {
    for (auto dt : sub.attr("dtypes"))
        if (py::str(dt.attr("kind")).cast<std::string>() == "O") return sub.attr("apply")(pandas().attr("to_numeric"));
    return sub;
}

// Column j of a 2-D array as a one-column frame named `name`.
inline py::object column_frame(py::object data, size_t j, py::object name) {
    py::object col = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(j))];
    py::dict d;
    d[name] = col;
    return pandas().attr("DataFrame")(d);
}

// A frame of the given columns; `index` None for the default one.
inline py::object frame_of_values(py::object values, py::object columns, py::object index = py::none()) {
    if (index.is_none()) return pandas().attr("DataFrame")(values, py::arg("columns") = columns);
    return pandas().attr("DataFrame")(values, py::arg("columns") = columns, py::arg("index") = index);
}

// One column named `name` from a 1-D sequence of values.
inline py::object named_column(py::object values, py::handle name, py::object index = py::none()) {
    py::dict cols;
    cols[name] = values;
    if (index.is_none()) return pandas().attr("DataFrame")(cols);
    return pandas().attr("DataFrame")(cols, py::arg("index") = index);
}

// A chosen feature being fitted: its place and name among the data set's features, the split's rows,
// and its configuration entry (`fidx` set; the step adds its fitted parts).
struct Feature {
    size_t j;
    py::object name;
    py::list names;  // every feature of the data set
    py::object data;
    py::dict entry;
};

// A run of a preprocessing step. For every feature of the data set in order, a chosen one is fitted by
// `fit`, which returns its output column names; the others pass through. The state is set in one go
// after every feature is fitted, and the result's value is the configuration. `prepare` sees the
// split's rows once before the first feature.
inline py::object fit_features(const Run& r, Select select, const std::function<py::list(Feature&)>& fit,
                               const std::function<void(py::object data)>& prepare = {}) {
    py::list features = chosen_features(r.ds, r["features"], select);
    py::list names_in(r.ds.attr("all_feature_names"));
    py::object data = r.ds.attr("get_data")(py::arg("dataset") = r["dataset"]);
    if (prepare) prepare(data);
    py::dict config;
    py::list names_out;
    for (size_t j = 0; j < py::len(names_in); ++j) {
        py::object name = names_in[j];
        if (!contains(features, name)) {
            names_out.append(name);
            continue;
        }
        Feature f{j, name, names_in, data, py::dict()};
        f.entry["fidx"] = py::int_(j);
        py::list out = fit(f);
        f.entry["feature_names_out"] = out;
        config[name] = f.entry;
        for (auto c : out) names_out.append(c);
    }
    r.self.attr("config") = config;
    r.self.attr("all_feature_names_in_") = names_in;
    r.self.attr("all_feature_names_out_") = names_out;
    r.self.attr("fitted_") = true;
    return r.result({{"value", config}});
}

// The frame of one configured feature's output: (self, the input frame, the feature's name, its entry).
using OneFeature = std::function<py::object(py::object self, py::object frame, py::object name, py::object entry)>;

// A transform method: the table argument `argument` read as a frame with the columns of `layout`
// (an attribute of the step), then a dict from each configured feature to its frame. The configuration
// is walked over a copy of its items, so a transformer that changes it cannot pull entries away.
inline void per_feature(ClassBuilder& cb, const char* method, const char* argument, const char* layout, OneFeature one, const char* doc,
                        py::object (*framing)(py::object, py::object) = frame_of) {
    std::string arg_name = argument, layout_name = layout;
    cb.method(method, {arg(argument)}, [arg_name, layout_name, one = std::move(one), framing](const Args& a) {
        py::object self = a.self();
        py::object in = framing(a[arg_name], self.attr(layout_name.c_str()));
        py::dict out;
        for (auto pair : items_of(self.attr("config"))) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(pair);
            out[kv[0]] = one(self, in, kv[0], kv[1]);
        }
        return py::object(out);
    }, doc);
}

}  // namespace lorimet::prep
