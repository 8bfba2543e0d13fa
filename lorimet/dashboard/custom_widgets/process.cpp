// The data preparation page: the feature table with its row selection, type switch, target, task and
// sample weight (DataProcessWidget), the four step widgets that write one setting text per feature
// (imputation, binning, encoding, scaling), and the split-and-sample widget that starts the run.
//
// The step widgets compose the texts in the kernel, only with methods the data set's preprocessing
// steps accept: "Mean", "Constant: New York", "Uniform: 10", "Minmax: [0, 1]", "-" for no step.
#include <cmath>
#include <string>
#include <vector>

#include "lorimet/widget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace w = lorimet::widget;

namespace {

// Passed along with each function that method() and observer() create. It spells the import path
// of this module, so it has to change with it if the module moves.
const char* MODULE = "lorimet.dashboard.custom_widgets.process";

// ---- templates (fixed text: values reach the page through traits and {{ }}) -------------------

const char* STEP_TEMPLATE = R"~(<template>
  <div :class="class_" :style="style_" style="display: inline-block;">
    <v-btn small outlined color="primary" class="ma-1" :disabled="disabled || features.length === 0" @click="open_dialog()">{{ title }}</v-btn>
    <v-dialog v-model="dialog" max-width="720">
      <v-card>
        <v-card-title class="text-h6">{{ title }}</v-card-title>
        <v-card-text>
          <v-simple-table dense>
            <tbody>
              <tr v-for="item in features" :key="item.name">
                <td style="width: 30%;">{{ item.name }}</td>
                <td style="width: 15%;" class="text-caption">{{ item.type }}</td>
                <td style="width: 30%;">
                  <v-select dense hide-details :items="['-'].concat(offered[item.type] || [])" v-model="choices[item.name].method"></v-select>
                </td>
                <td style="width: 25%;">
                  <v-text-field v-if="needs_value.indexOf(choices[item.name].method) >= 0" dense hide-details
                    :label="value_label" v-model="choices[item.name].value"></v-text-field>
                </td>
              </tr>
            </tbody>
          </v-simple-table>
          <v-alert v-if="message" type="error" dense outlined class="mt-2">{{ message }}</v-alert>
        </v-card-text>
        <v-card-actions>
          <v-spacer></v-spacer>
          <v-btn text @click="dialog = false">Cancel</v-btn>
          <v-btn color="primary" text @click="apply(choices)">Apply</v-btn>
        </v-card-actions>
      </v-card>
    </v-dialog>
  </div>
</template>
)~";

// open_dialog() and run() reach the kernel methods vue_open_dialog and vue_run, so the names have
// to stay paired. The message has two places: inside the dialog it shows whenever it is not empty,
// outside only while the dialog is closed and status is 'error'. The values 'processing',
// 'success' and 'error' each have a mark on the page; 'init' has none.
const char* SPLIT_TEMPLATE = R"~(<template>
  <div :class="class_" :style="style_" style="display: inline-block;">
    <v-btn small color="primary" class="ma-1" :disabled="disabled" @click="open_dialog()">Process</v-btn>
    <v-progress-circular v-if="status === 'processing'" indeterminate size="20" width="2" color="primary" class="ml-2"></v-progress-circular>
    <v-chip v-if="status === 'success'" small color="success" class="ml-2">Registered</v-chip>
    <v-alert v-if="status === 'error' && !dialog && message" type="error" dense dismissible class="mt-1 mb-0">{{ message }}</v-alert>
    <v-dialog v-model="dialog" max-width="560">
      <v-card>
        <v-card-title class="text-h6">Sample, split and register</v-card-title>
        <v-card-text>
          <v-row dense>
            <v-col cols="4"><v-switch dense hide-details v-model="sample" label="Sample"></v-switch></v-col>
            <v-col cols="4"><v-text-field dense hide-details :disabled="!sample" v-model="sample_ratio" label="Ratio"></v-text-field></v-col>
            <v-col cols="4"><v-text-field dense hide-details :disabled="!sample" v-model="sample_random_state" label="Random state"></v-text-field></v-col>
          </v-row>
          <v-row dense>
            <v-col cols="4"><v-switch dense hide-details v-model="split" label="Split"></v-switch></v-col>
            <v-col cols="4"><v-text-field dense hide-details :disabled="!split" v-model="split_ratio" label="Test ratio"></v-text-field></v-col>
            <v-col cols="4"><v-text-field dense hide-details :disabled="!split" v-model="split_random_state" label="Random state"></v-text-field></v-col>
          </v-row>
          <v-row dense>
            <v-col cols="4"><v-switch dense hide-details v-model="register" label="Register"></v-switch></v-col>
            <v-col cols="8"><v-text-field dense hide-details :disabled="!register" v-model="register_name" label="Register name"></v-text-field></v-col>
          </v-row>
          <v-alert v-if="message" type="error" dense outlined class="mt-2">{{ message }}</v-alert>
        </v-card-text>
        <v-card-actions>
          <v-spacer></v-spacer>
          <v-btn text @click="dialog = false">Cancel</v-btn>
          <v-btn color="primary" text :disabled="disabled || status === 'processing'" @click="run()">Run</v-btn>
        </v-card-actions>
      </v-card>
    </v-dialog>
  </div>
</template>
)~";

// The header box of the feature table is our own: the table's built-in one ticks only the rows of the
// page shown, and the features on the other pages would silently leave the processed data set.
const char* PAGE_TEMPLATE = R"~(<template>
  <div :class="class_" :style="style_">
    <v-row dense class="ma-0 align-center">
      <v-col cols="12" md="3">
        <v-select dense outlined hide-details label="Target" :items="target_features" v-model="target_feature"
          @change="change_role({target_feature: target_feature, task_type: task_type, sample_weight: sample_weight})"></v-select>
      </v-col>
      <v-col cols="12" md="3">
        <v-select dense outlined hide-details label="Task" :items="['Regression', 'Classification']" v-model="task_type"
          @change="change_role({target_feature: target_feature, task_type: task_type, sample_weight: sample_weight})"></v-select>
      </v-col>
      <v-col cols="12" md="3">
        <v-select dense outlined hide-details clearable label="Sample weight" :items="sample_weights" v-model="sample_weight"
          @change="change_role({target_feature: target_feature, task_type: task_type, sample_weight: sample_weight === undefined ? null : sample_weight})"></v-select>
      </v-col>
    </v-row>
    <v-row dense class="ma-0 align-center">
      <jupyter-widget v-if="impute_widget" :widget="impute_widget"></jupyter-widget>
      <jupyter-widget v-if="binning_widget" :widget="binning_widget"></jupyter-widget>
      <jupyter-widget v-if="encoding_widget" :widget="encoding_widget"></jupyter-widget>
      <jupyter-widget v-if="scaling_widget" :widget="scaling_widget"></jupyter-widget>
      <v-spacer></v-spacer>
      <jupyter-widget v-if="other_setting_widget" :widget="other_setting_widget"></jupyter-widget>
    </v-row>
    <v-data-table dense show-select item-key="name" :headers="headers" :items="used_rows" v-model="selected"
      :items-per-page="10" @input="select_features($event)">
      <template v-slot:header.data-table-select>
        <v-simple-checkbox :value="used_rows.length > 0 && selected.length === used_rows.length"
          :indeterminate="selected.length > 0 && selected.length < used_rows.length"
          @input="select_features($event ? used_rows : [])"></v-simple-checkbox>
      </template>
      <template v-slot:item.type="{ item }">
        <v-select dense hide-details style="max-width: 140px;" :items="['numerical', 'categorical']" :value="item.type"
          @change="change_type({row: item, type: $event})"></v-select>
      </template>
    </v-data-table>
  </div>
</template>
)~";

// ---- helpers -----------------------------------------------------------------------------------

py::object widget_trait() {
    // widget_serialization is one dict shared by the users of ipywidgets, so the trait gets its
    // own copy and a change to its tags stays with it. The converters in it let a widget travel to
    // the browser as a model reference, which the template's jupyter-widget element needs.
    // PyDict_Copy returns a new reference, hence the steal; a null result leaves a Python error
    // set, which the next line throws.
    py::dict tags = py::reinterpret_steal<py::dict>(PyDict_Copy(late("ipywidgets", "widget_serialization").ptr()));
    if (!tags) throw py::error_already_set();
    py::dict kw;
    // The slots start as None until the owner fills them, and the page template's v-if leaves out
    // an empty slot.
    kw["allow_none"] = true;
    return w::trait("Any", py::make_tuple(py::none()), kw, tags);
}

// A method of the widget class: a native function bound like a Python method.
void method(w::Widget& c, const std::string& cls, const char* name, std::vector<Param> params, Body body, const char* doc) {
    // Callers list only the parameters after self: a single arg("data", None) becomes (self,
    // data=None), and the body reaches the instance through a.self().
    params.insert(params.begin(), arg("self"));
    c.attr(name, make_function(MODULE, Sig(cls + "." + name, std::move(params), true), std::move(body), doc));
}

// traitlets' observer of `trait` calling body(self, change).
void observer(w::Widget& c, const std::string& cls, const char* name, const char* trait, Body body) {
    py::object f = make_function(MODULE, Sig(cls + "." + name, {arg("self"), arg("change")}, true), std::move(body));
    // observe(trait) returns a decorator; applied to f it gives a handler object that traitlets
    // finds among the class attributes. Storing the plain function here would leave an ordinary
    // method that no change calls.
    c.attr(name, w::traitlets().attr("observe")(trait)(f));
}

std::string text_of(py::handle v) {
    // None becomes empty text instead of "None", so setting_text treats a missing method or value
    // like a blank one. Other objects go through str(): the number 10 gives "10".
    if (v.is_none()) return "";
    return py::str(v).cast<std::string>();
}

std::string strip(const std::string& s) {
    // For blank input both searches return npos, so testing a alone is enough. For "  Mean " a is
    // 2 and b is 5, which gives the 4 characters of Mean.
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// ---- step widgets --------------------------------------------------------------------------------

// Methods offered by feature type (what the data set's step accepts, in the case the parse lower-cases
// back to the step's name) and which of them take a value.
struct StepKind {
    const char* cls;
    // This text selects the branch in setting_text and is the first argument of parent_set_func,
    // so the owner's code depends on its spelling.
    const char* ops_type;
    const char* title;
    const char* value_label;
    std::vector<const char*> numerical;
    std::vector<const char*> categorical;
    // A method listed here gets a value field in the dialog and a ": value" part in its setting
    // text; for other methods a value left in the choice is ignored.
    std::vector<const char*> needs_value;
    const char* doc;
};

// Method names are sent to the page and compared letter for letter when they come back, case
// included. An empty list leaves only "-" for that feature type. A new step whose methods take a
// value also needs its own branch in setting_text, because whatever is neither imputation nor
// binning is read there as a min-max range.
const StepKind STEPS[] = {
    {"ImputationWidget", "imputation", "Imputation", "Fill value", {"Mean", "Median", "Most_frequent", "Constant"},
     {"Most_frequent", "Constant"}, {"Constant"},
     "Imputation settings of the selected features: mean, median, most frequent value or a constant fill."},
    {"BinningWidget", "binning", "Binning", "Bins", {"Uniform", "Quantile"}, {}, {"Uniform", "Quantile"},
     "Binning settings of the selected numerical features: uniform or quantile bins, with their count."},
    {"EncodingWidget", "encoding", "Encoding", "", {}, {"Ordinal", "Onehot"}, {},
     "Encoding settings of the selected categorical features: ordinal or one-hot."},
    {"ScalingWidget", "scaling", "Scaling", "Range: low, high", {"Standardize", "Minmax", "Quantile", "Log1p", "Square"},
     {"Standardize", "Minmax", "Quantile", "Log1p", "Square"}, {"Minmax"},
     "Scaling settings of the selected features: standardize, min-max to a range of two integers, quantile, "
     "log1p or square."},
};

py::list names_of(const std::vector<const char*>& v) {
    py::list l;
    for (const char* s : v) l.append(py::str(s));
    return l;
}

bool one_of(const std::vector<const char*>& v, const std::string& s) {
    for (const char* c : v)
        if (s == c) return true;
    return false;
}

// An integer written in full ("10", " -3 "), else false.
bool whole_number(const std::string& t, long long& out) {
    std::string s = strip(t);
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // A lone sign is refused because no digit follows it. The limit of 18 characters, sign
    // included, keeps the number below 10^18, well inside long long, so stoll below cannot
    // overflow. out is written only on success; on false the caller's value is untouched.
    if (i == s.size() || s.size() > 18) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    out = std::stoll(s);
    return true;
}

// The setting text of one feature's choice; raises ValueError naming the feature when it is not one
// the step can run with.
std::string setting_text(const StepKind& kind, const std::string& name, const std::string& type, py::handle choice) {
    std::string m, v;
    // The dialog sends a dict with method and value, but plain text such as "Mean" is also taken,
    // as the method alone. In that case v stays empty, so a method that needs a value is refused
    // further down.
    if (PyDict_Check(choice.ptr())) {
        py::dict d = py::reinterpret_borrow<py::dict>(choice);
        m = d.contains("method") ? strip(text_of(d["method"])) : "";
        v = d.contains("value") ? strip(text_of(d["value"])) : "";
    } else {
        m = strip(text_of(choice));
    }
    if (m.empty() || m == "-") return "-";
    // A type other than "numerical" is checked against the categorical list. The check covers
    // choices that did not come from the dialog's menu, and also a type that changed after the
    // choice: "Mean" for a categorical feature raises.
    const auto& offered = type == "numerical" ? kind.numerical : kind.categorical;
    if (!one_of(offered, m))
        raise(PyExc_ValueError, "Feature '" + name + "': " + kind.ops_type + " method '" + m + "' is not offered for a " + type + " feature.");
    // When the user switches methods, the dialog hides the value field but the typed value stays
    // in the choice. It is dropped here: method "Mean" with value "5" gives just "Mean".
    if (!one_of(kind.needs_value, m)) return m;
    std::string ops = kind.ops_type;
    if (ops == "imputation") {
        if (v.empty()) raise(PyExc_ValueError, "Feature '" + name + "': a constant fill needs a value.");
        // The setting text joins method and value with a colon, so a second one would blur where
        // the value starts: "10:30" would give "Constant: 10:30".
        if (v.find(':') != std::string::npos) raise(PyExc_ValueError, "Feature '" + name + "': a fill value cannot hold ':'.");
        if (type == "numerical") {
            double d = 0;
            bool ok = true;
            try {
                // Python's own float decides what counts as a number, so "1e3" passes. It also
                // accepts "nan" and "inf", which the isfinite test below turns away. The parsed
                // number serves only as a check: the setting text keeps what was typed.
                d = py::float_(builtin("float")(py::str(v))).cast<double>();
            } catch (py::error_already_set& e) {
                // Only float's ValueError means that the text is not a number; another Python
                // error is passed on instead of being reported as a bad fill value.
                if (!e.matches(PyExc_ValueError)) throw;
                ok = false;
            }
            if (!ok || !std::isfinite(d)) raise(PyExc_ValueError, "Feature '" + name + "': the fill value of a numerical feature must be a number, got '" + v + "'.");
        }
        return m + ": " + v;
    }
    if (ops == "binning") {
        long long n = 0;
        if (!whole_number(v, n) || n < 1) raise(PyExc_ValueError, "Feature '" + name + "': the number of bins must be a whole number of at least 1, got '" + v + "'.");
        // Written from the parsed number and not from the typed text, so "+010" comes out as
        // "Uniform: 10".
        return m + ": " + std::to_string(n);
    }
    // scaling: "Minmax" and a range of two integers, the lower first
    std::string r = v;
    while (!r.empty() && (r.front() == '[' || r.front() == '(')) r.erase(r.begin());
    while (!r.empty() && (r.back() == ']' || r.back() == ')')) r.pop_back();
    // With the outer brackets removed, "[0, 1]" and "0, 1" both arrive here as "0, 1". The comma
    // at position 1 splits that into "0" and " 1", and whole_number strips the blank.
    size_t comma = r.find(',');
    long long lo = 0, hi = 0;
    // The tests run left to right and stop at the first failure, so the parts are cut only when
    // there is exactly one comma, and lo and hi are compared only after both were read. "0, 1, 2",
    // "0.5, 1" and "1, 1" are all refused.
    if (comma == std::string::npos || r.find(',', comma + 1) != std::string::npos || !whole_number(r.substr(0, comma), lo) ||
        !whole_number(r.substr(comma + 1), hi) || !(lo < hi))
        raise(PyExc_ValueError, "Feature '" + name + "': the min-max range must be two whole numbers, the lower first (\"0, 1\"), got '" + v + "'.");
    return m + ": [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
}

// features changed: every offered feature starts with no step.
py::object reset_choices(const Args& a) {
    py::object self = a.self();
    // The choices are built aside and assigned whole, because traitlets notices an assignment but
    // not a change inside a dict. Earlier choices are dropped even for features that stay in the
    // list.
    py::dict choices;
    for (auto row : py::list(self.attr("features"))) {
        if (!PyDict_Check(row.ptr()) || !py::dict(py::reinterpret_borrow<py::dict>(row)).contains("name")) continue;
        py::dict c;
        c["method"] = "-";
        c["value"] = "";
        // Keyed by the name as text, which is how the template and vue_apply look it up. The
        // dialog reads choices[item.name].method for the rows it lists, so a feature needs an
        // entry even when no step is chosen for it.
        choices[py::str(row["name"])] = c;
    }
    self.attr("choices") = choices;
    self.attr("message") = "";
    return py::none();
}

void step_widget(py::module_ m, const StepKind& kind) {
    std::string cls = kind.cls;
    w::Widget c(m, cls, kind.doc);
    py::dict methods;
    // The keys are the type texts of the feature rows, since the dialog looks up
    // offered[item.type]. A type with no key here gets only "-" in its menu.
    methods["numerical"] = names_of(kind.numerical);
    methods["categorical"] = names_of(kind.categorical);
    c.data("features", w::list())
        .trait("disabled", w::flag(false))
        .trait("dialog", w::flag(false))
        .data("choices", w::dict())
        .trait("message", w::text())
        .trait("title", w::text(kind.title))
        .trait("ops_type", w::text(kind.ops_type))
        // Not "methods": the template's front end reads a trait of that name as its JavaScript methods.
        .trait("offered", w::trait("Dict", py::make_tuple(methods)))
        .trait("needs_value", w::trait("List", py::make_tuple(names_of(kind.needs_value))))
        .trait("value_label", w::text(kind.value_label))
        .trait("class_", w::text())
        .trait("style_", w::text())
        .attr("parent_set_func", py::none());
    observer(c, cls, "_features_changed", "features", reset_choices);
    method(c, cls, "vue_open_dialog", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        if (truthy(self.attr("disabled"))) return py::object(py::none());
        self.attr("message") = "";
        self.attr("dialog") = true;
        return py::object(py::none());
    }, "Open the settings dialog (not while disabled).");
    // The handler runs long after this function has returned, so it captures a pointer to the
    // step's description. kind must therefore refer to an object that lasts as long as the class,
    // as the entries of STEPS do.
    const StepKind* sp = &kind;
    method(c, cls, "vue_apply", {arg("data", py::none())}, [sp](const Args& a) {
        py::object self = a.self();
        // The button that opens the dialog is disabled on the page, but Apply is not, so this test
        // is what holds back an apply when the widget was disabled with its dialog already open.
        if (truthy(self.attr("disabled"))) return py::object(py::none());
        // The dialog sends its choices along. A call without data falls back to the choices trait,
        // so kernel code can apply the current ones.
        py::object data = a["data"].is_none() ? py::object(self.attr("choices")) : a["data"];
        if (!PyDict_Check(data.ptr())) {
            self.attr("message") = "The settings must be a mapping from feature name to its choice.";
            return py::object(py::none());
        }
        // The settings are collected completely before anything is handed on. The first choice
        // that setting_text refuses ends the loop and leaves its message in failure, and then
        // parent_set_func is not called, not even for the features that passed.
        py::dict settings;
        std::string failure;
        catch_ordinary([&] {
            for (auto row : py::list(self.attr("features"))) {
                if (!PyDict_Check(row.ptr())) continue;
                py::dict r = py::reinterpret_borrow<py::dict>(row);
                if (!r.contains("name")) continue;
                // The row's own name object becomes the key in settings, while its text is used to
                // find the choice. The two differ when a name is not a string: a column named 3 is
                // looked up as "3" and handed on as 3.
                py::object name = r["name"];
                py::str key(name);
                // A feature without a choice is left out of settings. That differs from "-", which
                // is handed on as an explicit "no step".
                if (!py::dict(data).contains(key)) continue;
                // A row with no type entry counts as numerical and is checked against that list.
                std::string type = r.contains("type") ? text_of(r["type"]) : "numerical";
                settings[name] = py::str(setting_text(*sp, key.cast<std::string>(), type, py::dict(data)[key]));
            }
        }, [&](py::error_already_set& e) { failure = py::str(e.value()).cast<std::string>(); });
        if (!failure.empty()) {
            self.attr("message") = failure;
            return py::object(py::none());
        }
        // From here on the choices are accepted. Message and dialog are set before the callback,
        // so a message the owner sets inside parent_set_func is not wiped. In the imputation
        // widget, a numerical feature age with method "Constant" and value " 0 " leads to
        // parent_set_func("imputation", {"age": "Constant: 0"}).
        self.attr("message") = "";
        self.attr("dialog") = false;
        py::object f = self.attr("parent_set_func");
        if (!f.is_none()) f(py::str(sp->ops_type), settings);
        return py::object(py::none());
    }, "Compose each feature's setting text from the dialog's choices and hand them to parent_set_func(ops_type, "
       "settings); a choice the step cannot run with shows its message and hands nothing.");
    c.template_text(STEP_TEMPLATE).visibility();
    c.finish();
}

// ---- split and sample ----------------------------------------------------------------------------

py::object run_settings(py::object self) {
    // A section whose switch is off is missing from the result, not present as None, so the
    // receiver tests for the key. With the starting switches, sample off and split and register
    // on, the keys are "split" and "register".
    py::dict out;
    if (truthy(self.attr("sample"))) {
        py::dict s;
        // The dialog has no control for the method: it stays "Random" unless kernel code sets the
        // trait.
        s["method"] = self.attr("sample_method");
        // Ratio and random state are handed on as the texts of their fields, "0.5" and not 0.5, so
        // parent_split_func has to convert and check them.
        s["ratio"] = self.attr("sample_ratio");
        s["random_state"] = self.attr("sample_random_state");
        out["sample"] = s;
    }
    if (truthy(self.attr("split"))) {
        py::dict s;
        s["ratio"] = self.attr("split_ratio");
        s["random_state"] = self.attr("split_random_state");
        out["split"] = s;
    }
    if (truthy(self.attr("register"))) {
        py::dict s;
        s["name"] = self.attr("register_name");
        out["register"] = s;
    }
    return out;
}

void split_widget(py::module_ m) {
    std::string cls = "SplitAndSampleWidget";
    w::Widget c(m, cls,
                "Starts the run of the preparation page: an optional random sample, a train/test split and the register "
                "name of the processed data set; shows the run's status and messages.\n\n"
                "The owner sets `parent_process_func` (called with no argument when the dialog opens) and "
                "`parent_split_func` (called with the run settings: any of \"sample\" {\"method\", \"ratio\", "
                "\"random_state\"}, \"split\" {\"ratio\", \"random_state\"}, \"register\" {\"name\"}).");
    c.trait("disabled", w::flag(false))
        .trait("dialog", w::flag(false))
        .trait("register_name", w::text())
        .trait("sample", w::flag(false))
        .trait("sample_method", w::text("Random"))
        .trait("sample_ratio", w::text("0.5"))
        .trait("sample_random_state", w::text("0"))
        .trait("split", w::flag(true))
        .trait("split_ratio", w::text("0.2"))
        .trait("split_random_state", w::text("0"))
        .trait("register", w::flag(true))
        .trait("status", w::text("init"))
        .trait("message", w::text())
        .trait("class_", w::text())
        .trait("style_", w::text())
        .attr("parent_process_func", py::none())
        .attr("parent_split_func", py::none());
    method(c, cls, "vue_open_dialog", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        if (truthy(self.attr("disabled"))) return py::object(py::none());
        // Cleared before parent_process_func runs, so a message set by that function is still
        // there when the dialog shows.
        self.attr("message") = "";
        self.attr("dialog") = true;
        py::object f = self.attr("parent_process_func");
        if (!f.is_none()) f();
        return py::object(py::none());
    }, "Open the run dialog (not while disabled) and call parent_process_func().");
    method(c, cls, "vue_run", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        // The Run button is disabled under the same two conditions; the test is repeated because a
        // click can be on its way before the page learns of the new state. This method only reads
        // status: the owner sets it to "processing", and from then on a second run is held back.
        if (truthy(self.attr("disabled")) || py::str(self.attr("status")).cast<std::string>() == "processing") return py::object(py::none());
        self.attr("message") = "";
        py::object f = self.attr("parent_split_func");
        if (!f.is_none()) f(run_settings(self));
        return py::object(py::none());
    }, "Hand the run settings to parent_split_func (not while disabled or while a run is going on).");
    method(c, cls, "get_settings", {}, [](const Args& a) { return run_settings(a.self()); },
           "The run settings the dialog shows, as parent_split_func receives them.");
    c.template_text(SPLIT_TEMPLATE).visibility();
    c.finish();
}

// ---- the page --------------------------------------------------------------------------------------

py::object dict_rows(py::handle v) {
    // The page can send None or something other than rows. The result is a new list holding only
    // the dicts, in their order; input that is neither a list nor a tuple gives an empty one.
    py::list out;
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) return out;
    for (auto r : py::reinterpret_borrow<py::object>(v))
        if (PyDict_Check(r.ptr())) out.append(r);
    return out;
}

void page_widget(py::module_ m) {
    std::string cls = "DataProcessWidget";
    w::Widget c(m, cls,
                "The data preparation page: the feature table (`headers`, `used_rows`) with row selection and a type "
                "switch per row, the target, task type and sample weight, the four step widgets and the split-and-sample "
                "widget.\n\n"
                "The owner sets `handle_select_feature_func(rows)`, `handle_change_feature_type(row, type)` and "
                "`update_table_func()` (called when the sample weight changes); events before that are dropped.");
    c.trait("headers", w::list())
        .data("rows", w::list())
        .data("used_rows", w::list())
        .data("selected", w::list())
        .data("target_features", w::list())
        .data("sample_weights", w::list())
        .data("target_feature", w::any())
        .trait("task_type", w::text("Classification"))
        .data("sample_weight", w::any())
        .data("settings", w::dict())
        .trait("status", w::text("init"))
        .trait("processing", w::text("init"))
        .trait("message", w::text())
        .trait("impute_widget", widget_trait())
        .trait("binning_widget", widget_trait())
        .trait("encoding_widget", widget_trait())
        .trait("scaling_widget", widget_trait())
        .trait("other_setting_widget", widget_trait())
        .trait("class_", w::text())
        .trait("style_", w::text())
        .attr("handle_select_feature_func", py::none())
        .attr("handle_change_feature_type", py::none())
        .attr("update_table_func", py::none());
    // A rebuilt table keeps the selection of the features it still shows, as their new rows.
    observer(c, cls, "_used_rows_changed", "used_rows", [](const Args& a) {
        py::object self = a.self();
        // Rows are matched by name, the same key the table uses as item-key, because a rebuilt
        // table brings new row dicts. If age and city were selected and the new rows are city and
        // income, only the new city row is kept. The order follows used_rows.
        py::list names;
        for (auto r : py::list(self.attr("selected")))
            if (PyDict_Check(r.ptr()) && py::dict(py::reinterpret_borrow<py::dict>(r)).contains("name")) names.append(r["name"]);
        py::list kept;
        for (auto r : py::list(self.attr("used_rows")))
            if (PyDict_Check(r.ptr()) && py::dict(py::reinterpret_borrow<py::dict>(r)).contains("name") && contains(names, r["name"])) kept.append(r);
        // The header box compares the lengths of selected and used_rows, so a row that is no
        // longer shown must not stay in the selection: it would distort the "all" and "some"
        // states.
        self.attr("selected") = kept;
        return py::object(py::none());
    });
    // The run's status and message show on the split-and-sample widget.
    for (const char* t : {"status", "message"}) {
        std::string trait = t;
        // The trait name is captured by value, so each of the two observers forwards its own trait
        // after the loop has moved on.
        observer(c, cls, (std::string("_") + t + "_changed").c_str(), t, [trait](const Args& a) {
            // Looked up at each change, since the owner fills the slot on an instance later on. A
            // status or message set while the slot is still empty is not passed on afterwards.
            py::object other = a.self().attr("other_setting_widget");
            // The slot takes any object, so one that has no attribute of this name is skipped
            // instead of being given a stray one.
            if (!other.is_none() && py::hasattr(other, trait.c_str())) other.attr(trait.c_str()) = a.self().attr(trait.c_str());
            return py::object(py::none());
        });
    }
    method(c, cls, "vue_select_features", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        py::object rows = dict_rows(a["data"]);
        // The header box sends its rows without touching v-model, so this assignment is what ticks
        // or unticks them on the page. It comes before the handler, so that a handler reading
        // selected finds the new rows.
        self.attr("selected") = rows;
        py::object f = self.attr("handle_select_feature_func");
        if (!f.is_none()) f(rows);
        return py::object(py::none());
    }, "The selected rows: kept in `selected` and handed to handle_select_feature_func.");
    method(c, cls, "vue_change_type", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        py::object d = a["data"];
        if (!PyDict_Check(d.ptr())) return py::object(py::none());
        py::dict dd = py::reinterpret_borrow<py::dict>(d);
        // An incomplete event is dropped without a message. Together with the type test below,
        // this lets the handler count on a dict row and one of the two known types.
        if (!dd.contains("row") || !dd.contains("type") || !PyDict_Check(py::object(dd["row"]).ptr())) return py::object(py::none());
        std::string t = text_of(dd["type"]);
        if (t != "numerical" && t != "categorical") return py::object(py::none());
        py::object f = self.attr("handle_change_feature_type");
        // Nothing here writes the new type into the row or into used_rows. That is left to the
        // handler, which gets the row as sent and the type as separate arguments.
        if (!f.is_none()) f(dd["row"], py::str(t));
        return py::object(py::none());
    }, "A row's new type (\"numerical\" or \"categorical\"), handed to handle_change_feature_type(row, type).");
    method(c, cls, "vue_change_role", {arg("data", py::none())}, [](const Args& a) {
        py::object self = a.self();
        py::object d = a["data"];
        if (PyDict_Check(d.ptr())) {
            py::dict dd = py::reinterpret_borrow<py::dict>(d);
            // Each key is handled by itself: a value that is not among those offered leaves its
            // trait as it was and does not stop the others. Data that is not a dict skips this
            // part, but settings is still rebuilt from the traits below.
            if (dd.contains("target_feature") && contains(self.attr("target_features"), dd["target_feature"]))
                self.attr("target_feature") = dd["target_feature"];
            if (dd.contains("task_type")) {
                std::string t = text_of(dd["task_type"]);
                if (t == "Regression" || t == "Classification") self.attr("task_type") = py::str(t);
            }
            if (dd.contains("sample_weight")) {
                py::object sw = dd["sample_weight"];
                // None is a valid choice and means no weight. A cleared field can be undefined on
                // the page, and JSON would drop that key from the message, so the template sends
                // null instead; with the key missing, this block would be skipped.
                if (sw.is_none() || contains(self.attr("sample_weights"), sw)) self.attr("sample_weight") = sw;
            }
        }
        // The comparison uses the copy in settings and not the trait: v-model syncs sample_weight
        // on its own, so the trait may already hold the new value when this event arrives, and no
        // change would be seen. The copy has to be read before settings is replaced below. On an
        // instance whose settings lack the key, get returns None, so an event with no weight
        // chosen counts as no change.
        py::object before = py::dict(self.attr("settings")).attr("get")("sample_weight");
        py::dict settings;
        settings["target_feature"] = self.attr("target_feature");
        settings["task_type"] = self.attr("task_type");
        settings["sample_weight"] = self.attr("sample_weight");
        self.attr("settings") = settings;
        py::object f = self.attr("update_table_func");
        // Called last, so that a handler reading settings or the traits finds the new values.
        // Going from no weight to a column calls it; a new target or task alone does not.
        if (!py_eq(before, self.attr("sample_weight")) && !f.is_none()) f();
        return py::object(py::none());
    }, "The target, task type and sample weight chosen on the page: kept, copied into `settings`; a changed sample "
       "weight calls update_table_func().");
    c.template_text(PAGE_TEMPLATE).visibility();
    c.finish();
}

}  // namespace

PYBIND11_MODULE(process, m) {
    m.doc() = "Widgets of the data preparation page: the feature table, the four step widgets and the split-and-sample widget.";
    // The loop variable has to be a reference, because step_widget keeps the address of what it is
    // given. A copy made for each pass would be gone by the time vue_apply uses it.
    for (const StepKind& s : STEPS) step_widget(m, s);
    split_widget(m);
    page_widget(m);
}
