// The file chooser of the catalog's upload dialog, on ipyvuetify's own file input. The browser sends a
// chosen file to the kernel at once, in chunks, and get_files() hands out what arrived. (Reading on
// demand from inside a click handler, as the base does, needs the kernel to serve messages while the
// handler runs, which current kernels no longer allow.)
#include <string>

#include "lorimet/memory_budget.hpp"
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// The field's caption, placeholder, loading bar and details bound to traits. Each choice of files is
// numbered; every file goes to receive() in chunks tagged with its choice, so that a late chunk of an
// earlier choice cannot mix into a new one.
const char* TEMPLATE = R"~(<template>
  <div :style="style_">
    <v-file-input v-model="myfiles" :label="label" :placeholder="placeholder" :loading="loading"
      :hide-details="hide_details" :disabled="disabled" :multiple="multiple" :accept="accept"
      show-size clearable dense outlined @change="setFiles" />
    <v-progress-linear v-if="total_progress > 0 && total_progress < 100 && show_progress" :value="total_progress" />
  </div>
</template>
<script>
modules.export = {
  created() { this.chunk_size = 2 * 1024 * 1024; this.choice = 0; },
  methods: {
    setFiles(e) {
      this.choice += 1;
      const choice = this.choice;
      if (!e) { this.file_info = []; return; }
      const files = e instanceof File ? [e] : e;
      this.file_info = files.map(({ name, size, lastModified, type }) => ({ name, size, lastModified, type, choice }));
      files.forEach((file, file_index) => this.sendFile(file, file_index, choice));
    },
    async sendFile(file, file_index, choice) {
      let offset = 0;
      do {
        const length = Math.min(this.chunk_size, file.size - offset);
        const buff = await file.slice(offset, offset + length).arrayBuffer();
        if (choice !== this.choice) return;
        this.receive({ file_index, offset, size: file.size, choice }, [buff]);
        offset += length;
      } while (offset < file.size);
    },
    jupyter_clear() { this.myfiles = undefined; this.setFiles(false); },
  },
};
</script>
)~";

long long int_of(py::handle v, const char* what) {
    if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr()))
        raise(PyExc_ValueError, std::string("A file chunk's \"") + what + "\" must be an integer.");
    return py::reinterpret_borrow<py::object>(v).cast<long long>();
}

// {choice: {file index: [bytearray of the file, bytes received, refusal]}}, made on first use. A file
// whose bytes cannot fit in memory keeps no buffer (None) and the refusal's message.
py::dict uploads_of(py::object self) {
    py::object u = py::getattr(self, "_uploads", py::none());
    if (u.is_none()) {
        u = py::dict();
        self.attr("_uploads") = u;
    }
    return u;
}

// The name of chosen file `index` as the browser described it ("" when it did not).
std::string name_of(py::object self, long long index) {
    py::list info = py::list(self.attr("file_info"));
    if (index >= static_cast<long long>(info.size())) return std::string();
    py::object file = info[static_cast<size_t>(index)];
    if (!PyDict_Check(file.ptr()) || !py::dict(file).contains("name")) return std::string();
    return py::str(file["name"]).cast<std::string>();
}

// A chunk from the browser: its bytes go to their place in the file of their choice; the files of an
// earlier choice are dropped, and so are late chunks of one. A chunk that does not fit its file is refused.
void receive(const Args& a) {
    py::object self = a.self();
    py::object content = a["content"], buffers = a["buffers"];
    if (!PyDict_Check(content.ptr()) || !PyList_Check(buffers.ptr()) || py::len(buffers) != 1)
        raise(PyExc_ValueError, "A file chunk is a description and one buffer.");
    py::dict c = content;
    for (const char* k : {"file_index", "offset", "size", "choice"})
        if (!c.contains(k)) raise(PyExc_ValueError, std::string("A file chunk lacks \"") + k + "\".");
    long long index = int_of(c["file_index"], "file_index"), offset = int_of(c["offset"], "offset");
    long long size = int_of(c["size"], "size"), choice = int_of(c["choice"], "choice");
    py::bytes data = builtin("bytes")(py::list(buffers)[0]);
    long long n = static_cast<long long>(py::len(data));
    if (index < 0 || offset < 0 || size < 0 || offset > size || n > size - offset) raise(PyExc_ValueError, "A file chunk lies outside its file.");
    py::dict uploads = uploads_of(self);
    py::int_ key(choice), at(index);
    // Choices are numbered upwards: a chunk of an older choice than one already seen is late, and dropped.
    for (auto k : py::list(uploads.attr("keys")())) {
        if (k.cast<long long>() > choice) return;
        if (k.cast<long long>() < choice) uploads.attr("pop")(k);
    }
    if (!uploads.contains(key)) uploads[key] = py::dict();
    py::dict files = uploads[key];
    if (!files.contains(at)) {
        py::list e;
        // The buffer and the copy get_files hands out are weighed before the buffer is made; the browser
        // keeps sending, so the refusal is kept for get_files to tell.
        std::string refused;
        catch_ordinary([&] {
            lorimet::budget::require_for("The file '" + name_of(self, index) + "' (" + lorimet::budget::size_text(static_cast<double>(size)) + ")",
                                         2.0 * static_cast<double>(size), "receiving it", "Choose a smaller file.");
        }, [&](py::error_already_set& err) { refused = py::str(err.value()).cast<std::string>(); });
        e.append(refused.empty() ? builtin("bytearray")(size) : py::object(py::none()));
        e.append(py::int_(0));
        e.append(py::str(refused));
        files[at] = e;
    }
    py::list entry = files[at];
    py::object buf = entry[0];
    if (buf.is_none()) return;
    if (static_cast<long long>(py::len(buf)) != size) raise(PyExc_ValueError, "A file chunk disagrees with its file's size.");
    buf[py::slice(offset, offset + n, 1)] = data;
    entry[1] = py::int_(entry[1].cast<long long>() + n);
    long long got = 0, total = 0;
    for (auto item : items_of(files)) {
        py::list e = py::reinterpret_borrow<py::tuple>(item)[1];
        if (e[0].is_none()) continue;
        got += e[1].cast<long long>();
        total += static_cast<long long>(py::len(e[0]));
    }
    self.attr("total_progress") = py::int_(total > 0 ? std::min<long long>(100, got * 100 / total) : 100);
}

// The chosen files as they arrived: one dict per file with "file_obj" reading its bytes. A file the
// browser has not finished sending is refused with a message saying so.
py::object get_files(const Args& a) {
    py::object self = a.self();
    py::dict uploads = uploads_of(self);
    py::list out;
    py::list info = py::list(self.attr("file_info"));
    for (size_t i = 0; i < info.size(); ++i) {
        py::dict file = late("copy", "deepcopy")(info[i]);
        std::string name = file.contains("name") ? py::str(file["name"]).cast<std::string>() : std::string();
        long long size = file.contains("size") ? int_of(file["size"], "size") : 0;
        py::object choice = file.contains("choice") ? py::object(file["choice"]) : py::object(py::none());
        long long got = 0;
        py::object buf = py::none();
        py::int_ at(i);
        if (!choice.is_none() && uploads.contains(choice) && py::dict(uploads[choice]).contains(at)) {
            py::list entry = py::dict(uploads[choice])[at];
            if (entry[0].is_none()) raise(PyExc_ValueError, py::str(entry[2]).cast<std::string>());
            buf = entry[0];
            got = entry[1].cast<long long>();
        }
        if (buf.is_none() || got < size || static_cast<long long>(py::len(buf)) != size)
            raise(PyExc_ValueError, "The file '" + name + "' has not fully reached the kernel yet (" + std::to_string(got) + " of " +
                                        std::to_string(size) + " bytes); try again in a moment.");
        file["file_obj"] = late("io", "BytesIO")(builtin("bytes")(buf));
        out.append(file);
    }
    return out;
}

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

}  // namespace

PYBIND11_MODULE(file_input, m) {
    m.doc() = "The dashboard's file chooser.";
    py::object base = py::module_::import("ipyvuetify.extra").attr("FileInput");
    ClassBuilder cb(m, "LorimetFileInput", py::make_tuple(base),
                    "A file chooser (ipyvuetify's FileInput) for one CSV file at a time.\n\n"
                    "Built with `label`, `style_`, `loading`, `hide_details` and `placeholder`; the browser sends a chosen file "
                    "to the kernel at once, and `get_files()` gives one dict per chosen file whose \"file_obj\" reads the whole "
                    "file with read(); `on_event(\"change\", f)` calls f(widget, \"change\", files), files being one dict per "
                    "chosen file with \"name\" (empty when cleared).");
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
    cb.action("vue_receive", {arg("content"), arg("buffers", py::none())}, receive, "A chunk of a chosen file, sent by the browser.");
    cb.method("get_files", {arg("timeout", 30)}, get_files,
              "One dict per chosen file: \"name\", \"size\" and \"file_obj\", whose read() gives the file's bytes. The browser "
              "sends a file as soon as it is chosen; a file not fully received yet is refused (ValueError). `timeout` is kept "
              "for the base's signature: nothing is waited for.");
    // One file at a time: the upload registers one table.
    cb.attr("multiple", late("traitlets", "Bool")(false).attr("tag")(py::arg("sync") = true));
    cb.finish();
}
