// The file chooser of the catalog's upload dialog, on ipyvuetify's own file input. Reading a chosen
// file waits for the browser's chunks inside a running kernel loop, which takes a re-entrant asyncio
// loop: nest_asyncio2 stands in for the nest_asyncio module ipyvuetify asks for.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// ipyvuetify's file-input protocol (file_info, jupyter_read / upload chunks, jupyter_clear) with the
// field's caption, placeholder, loading bar and details bound to traits.
const char* TEMPLATE = R"~(<template>
  <div :style="style_">
    <v-file-input v-model="myfiles" :label="label" :placeholder="placeholder" :loading="loading"
      :hide-details="hide_details" :disabled="disabled" :multiple="multiple" :accept="accept"
      show-size clearable dense outlined @change="setFiles" />
    <v-progress-linear v-if="total_progress > 0 && show_progress" :value="total_progress" />
  </div>
</template>
<script>
modules.export = {
  created() { this.chunk_size = 2 * 1024 * 1024; },
  methods: {
    setFiles(e) {
      if (!e) { this.native_file_info = []; this.file_info = []; return; }
      this.native_file_info = e instanceof File ? [e] : e;
      this.file_info = this.native_file_info.map(({ name, size, lastModified, type }) => ({ name, size, lastModified, type }));
    },
    jupyter_clear() { this.myfiles = undefined; this.setFiles(false); },
    jupyter_read(chunk) {
      const { id, file_index, offset, length } = chunk;
      let to_do = length;
      let sub_offset = offset;
      (async () => {
        while (to_do > 0) {
          const sub_length = Math.min(to_do, this.chunk_size);
          const blob = this.native_file_info[file_index].slice(sub_offset, sub_offset + sub_length);
          const buff = await blob.arrayBuffer();
          this.upload({ id, file_index, offset: sub_offset, length: sub_length }, [buff]);
          to_do -= sub_length;
          sub_offset += sub_length;
        }
      })();
    },
  },
};
</script>
)~";

// change(func, widget, change): a new choice of files reaches func(widget, "change", files).
py::object change_relay(py::module_ m) {
    if (py::hasattr(m, "_change_relay")) return m.attr("_change_relay");
    py::object f = make_function(py::str(m.attr("__name__")), Sig("_change_relay", {arg("func"), arg("widget"), arg("change")}), [](const Args& a) {
        a["func"](a["widget"], "change", py::list(a["change"]["new"]));
        return py::object(py::none());
    });
    m.attr("_change_relay") = f;
    return f;
}

// ipyvuetify reads files through nest_asyncio when a loop runs; give it nest_asyncio2's apply.
void provide_nested_loops() {
    py::module_ fi = py::module_::import("ipyvuetify.extra.file_input");
    if (truthy(py::getattr(fi, "has_nest_asyncio", py::bool_(false)))) return;
    fi.attr("nest_asyncio") = py::module_::import("nest_asyncio2");
    fi.attr("has_nest_asyncio") = true;
}

}  // namespace

PYBIND11_MODULE(file_input, m) {
    m.doc() = "The dashboard's file chooser.";
    py::object base = py::module_::import("ipyvuetify.extra").attr("FileInput");
    ClassBuilder cb(m, "LorimetFileInput", py::make_tuple(base),
                    "A file chooser (ipyvuetify's FileInput) for one CSV file at a time.\n\n"
                    "Built with `label`, `style_`, `loading`, `hide_details` and `placeholder`; `get_files()` gives one dict "
                    "per chosen file whose \"file_obj\" reads the whole file with read(); `on_event(\"change\", f)` calls "
                    "f(widget, \"change\", files), files being one dict per chosen file with \"name\" (empty when cleared).");
    cb.attr("label", late("traitlets", "Unicode")("").attr("tag")(py::arg("sync") = true));
    cb.attr("placeholder", late("traitlets", "Unicode")("").attr("tag")(py::arg("sync") = true));
    cb.attr("loading", late("traitlets", "Bool")(false).attr("tag")(py::arg("sync") = true));
    cb.attr("hide_details", late("traitlets", "Bool")(false).attr("tag")(py::arg("sync") = true));
    cb.attr("template", late("traitlets", "Unicode")(TEMPLATE).attr("tag")(py::arg("sync") = true));
    cb.attr("style_", late("traitlets", "Unicode")("").attr("tag")(py::arg("sync") = true));
    py::object relay = change_relay(m);
    cb.action("on_event", {arg("event"), arg("func")}, [relay](const Args& a) {
        py::object self = a.self();
        // A template widget has no event registry of its own: change is the one event it reports.
        if (!py_eq(a["event"], py::str("change")))
            raise(PyExc_ValueError, "on_event: argument 'event' must be 'change', the only event the file chooser reports; got " +
                                        py::repr(a["event"]).cast<std::string>());
        // One change handler at a time, as the toolkit's own events: a new one replaces the earlier.
        py::object old = py::getattr(self, "_change_handler", py::none());
        if (!old.is_none()) self.attr("unobserve")(old, py::arg("names") = "file_info");
        py::object h = py::module_::import("functools").attr("partial")(relay, a["func"], self);
        self.attr("_change_handler") = h;
        self.attr("observe")(h, py::arg("names") = "file_info");
    }, "Bind a handler: \"change\" calls func(widget, \"change\", files) whenever the chosen files change; a new "
       "change handler replaces the earlier one.");
    cb.method("get_files", {arg("timeout", 30)}, [base](const Args& a) {
        provide_nested_loops();
        return base.attr("get_files")(a.self(), py::arg("timeout") = a["timeout"]);
    }, "One dict per chosen file: \"name\", \"size\" and \"file_obj\", whose read() gives the file's bytes.");
    // One file at a time: the upload registers one table.
    cb.attr("multiple", late("traitlets", "Bool")(false).attr("tag")(py::arg("sync") = true));
    cb.finish();
}
