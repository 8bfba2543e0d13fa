// The dashboard's style classes, shown once in a notebook page so that every widget of the page can use them.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Text in a card is dark: the card's background is white.
const char* STYLE = R"(<style>
.title {
    height: 10px;
    padding: 0px;
}
.hidden {
    overflow: hidden;
}
.height-space {
    height:10px;
}
.width-space {
    width:20px;
}
.v-snack__wrapper {
    min-width: 20% !important;
}
.input-card {
    margin-bottom: 10px;
    overflow: hidden;
}
.textinput {
    width: 180px;
    text-align: center;
}
.btn {
    margin: 10px;
}
.setting-btn {
    width: 50px;
    height: 50px;
    padding: 10px;
}
.select {
    width: 200px;
}
.progress {
    overflow: hidden;
}
.vuetify-styles {
    overflow: hidden !important;
}
.card {
    position: relative;
    margin: 0.5rem 0.1rem 1rem 0.2rem;
    background-color: #fff;
    -webkit-transition: -webkit-box-shadow .25s;
    transition: -webkit-box-shadow .25s;
    transition: box-shadow .25s;
    transition: box-shadow .25s, -webkit-box-shadow .25s;
    border-radius: 2px;
    box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), 0 1px 5px 0 rgb(0 0 0 / 20%);
    padding: 24px;
    color: rgba(0, 0, 0, 0.87);
    overflow: hidden;
}
.v-input--radio-group__input {
    flex-direction: row !important;
}
</style>
)";

}  // namespace

// The module keeps no C++ state of its own: the sheet and the two IPython names sit on it as
// attributes, and both functions read them from there when called.
PYBIND11_MODULE(css, m) {
    m.doc() = "The dashboard's style sheet: load_css() gives it as an HTML object, apply_css() shows it.";
    py::module_ display = py::module_::import("IPython.display");
    // These names are looked up on the module again at call time, so replacing css.HTML or
    // css.display changes what load_css() and apply_css() use.
    m.attr("HTML") = display.attr("HTML");
    m.attr("display") = display.attr("display");
    m.attr("STYLE") = py::str(STYLE);
    // The lambdas outlive this init function, so they hold their own counted handle to the module
    // instead of the reference m.
    py::module_ self = m;
    def(m, "load_css", {}, [self](const Args&) -> py::object { return self.attr("HTML")(self.attr("STYLE")); },
        "The dashboard's style sheet as a new HTML object.");
    // The call goes through the module's load_css attribute, so a new HTML object is built from
    // the current STYLE for every call. It returns None, so a cell ending in apply_css() echoes no
    // second output.
    def(m, "apply_css", {}, [self](const Args&) -> py::object {
        self.attr("display")(self.attr("load_css")());
        return py::none();
    }, "Show the dashboard's style sheet in the notebook, so that every widget of the page can use its classes.");
}
