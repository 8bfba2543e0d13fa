// The frame a dashboard panel is shown in: a grey card with a navigation drawer (logo, title, data-set
// select, menu entries) and a content area showing one widget.
#include "lorimet/py.hpp"

namespace py = pybind11;
using namespace lorimet::py;

namespace {

// Fixed text: every value reaches the page through a trait binding or {{ }} interpolation.
const char* TEMPLATE = R"VUE(<template>
  <v-card :height="navigator_height" style="margin: 0px 1px 1px 1px;" class="m-1" color="#F4F4F4">
    <v-navigation-drawer absolute permanent left width="21%">
      <template v-slot:prepend>
        <v-list-item>
          <v-list-item-avatar>
            <jupyter-widget v-if="logo_widget" :widget="logo_widget"></jupyter-widget>
          </v-list-item-avatar>
          <v-list-item-content>
            <v-list-item-title>{{ title }}</v-list-item-title>
          </v-list-item-content>
        </v-list-item>
        <v-divider></v-divider>
      </template>
      <v-container v-if="show_dataset_selection" class="pb-0">
        <v-subheader class="pl-0" style="height: 30px;">Dataset</v-subheader>
        <v-select
          :items="datasets"
          v-model="selected_dataset"
          label="Select Dataset"
          :disabled="disable_dataset_selection"
          outlined
          dense
          class="m-0"
          @change="select_dataset(selected_dataset)"
        ></v-select>
      </v-container>
      <template v-if="menus.length > 0">
        <v-divider></v-divider>
        <v-list dense>
          <v-list-item-group v-model="active_menu" active-class="" color="primary">
            <v-list-item v-for="(item, i) in menus" :key="i" link @click="click_menu(i)">
              <v-list-item-icon>
                <v-icon>{{ item.icon }}</v-icon>
              </v-list-item-icon>
              <v-list-item-content>
                <v-list-item-title>{{ item.text }}</v-list-item-title>
              </v-list-item-content>
            </v-list-item>
          </v-list-item-group>
        </v-list>
      </template>
      <template v-if="settings.length > 0">
        <v-divider></v-divider>
        <v-list dense>
          <v-list-item link>
            <v-list-item-icon>
              <v-icon>mdi-check</v-icon>
            </v-list-item-icon>
            <v-list-item-content>
              <v-list-item-title>title</v-list-item-title>
            </v-list-item-content>
          </v-list-item>
        </v-list>
      </template>
    </v-navigation-drawer>
    <div :style="{height: navigator_height, marginLeft: '21%', overflowY: 'scroll', padding: '5px'}">
      <jupyter-widget v-if="right_widget" :widget="right_widget"></jupyter-widget>
    </div>
  </v-card>
</template>
)VUE";

py::object synced(py::object trait) { return trait.attr("tag")(py::arg("sync") = true); }

// A trait that travels to the browser as a reference to another widget.
py::object widget_trait() {
    py::dict tags = py::reinterpret_steal<py::dict>(PyDict_Copy(late("ipywidgets", "widget_serialization").ptr()));
    if (!tags) throw py::error_already_set();
    tags["sync"] = true;
    return late("traitlets", "Any")(py::none()).attr("tag")(**tags);
}

// Calls the owner's handler in `attr` with the event's one value; an event that comes before the
// owner has installed a handler is dropped, as the tables drop clicks before on_click.
void forward(py::object self, const char* attr, py::object value) {
    py::object handler = py::getattr(self, attr, py::none());
    if (handler.is_none()) return;
    handler(value);
}

}  // namespace

PYBIND11_MODULE(container, m) {
    m.doc() = "The frame a dashboard panel is shown in: navigation drawer and content area.";
    py::module_ traitlets = py::module_::import("traitlets");
    m.attr("traitlets") = traitlets;
    m.attr("v") = py::module_::import("ipyvuetify");
    m.attr("widget_serialization") = late("ipywidgets", "widget_serialization");

    auto unicode = [&](py::object d) { return synced(traitlets.attr("Unicode")(d, py::arg("allow_none") = true)); };
    auto boolean = [&](bool d) { return synced(traitlets.attr("Bool")(d, py::arg("allow_none") = true)); };
    auto list = [&] { return synced(traitlets.attr("List")(py::list())); };

    ClassBuilder cb(m, "PanelContainerWidget", py::make_tuple(m.attr("v").attr("VuetifyTemplate")),
                    "Frame of a dashboard panel: a navigation drawer with the panel's logo, title, an optional data-set "
                    "select and menu entries, beside a content area that shows `right_widget`.\n\n"
                    "The owner sets `handle_select_dataset_func` and `handle_switch_tab` to callables of one argument: "
                    "the picked data set and the clicked menu position.");
    cb.attr("title", unicode(py::str("Panel")))
        .attr("menus", list())
        .attr("settings", list())
        .attr("active_menu", synced(traitlets.attr("Integer")(0, py::arg("allow_none") = true)))
        .attr("navigator_height", unicode(py::str("600px")))
        .attr("open_snackbar", boolean(false))
        .attr("status", unicode(py::str("init")))
        .attr("show_dataset_selection", boolean(true))
        .attr("datasets", list())
        .attr("selected_dataset", unicode(py::none()))
        .attr("disable_dataset_selection", boolean(false))
        .attr("right_widget", widget_trait())
        .attr("logo_widget", widget_trait())
        .attr("handle_select_dataset_func", py::none())
        .attr("handle_switch_tab", py::none());
    cb.action("vue_select_dataset", {arg("dataset", py::none())},
              [](const Args& a) { forward(a.self(), "handle_select_dataset_func", a["dataset"]); },
              "Receives the data-set select's change: calls `handle_select_dataset_func(dataset)`.");
    cb.action("vue_click_menu", {arg("menu_idx")}, [](const Args& a) { forward(a.self(), "handle_switch_tab", a["menu_idx"]); },
              "Receives a click on a menu entry: calls `handle_switch_tab(menu_idx)`.");
    py::object tmpl = make_function(cb.module_name(), Sig("PanelContainerWidget._template", {arg("self")}, true),
                                    [](const Args&) -> py::object { return py::str(TEMPLATE); });
    cb.attr("_template", traitlets.attr("default")("template")(tmpl));
    cb.finish();
}
