// The frame a dashboard panel is shown in: a grey card with a navigation drawer (logo, title, data-set
// select, menu entries) and a content area showing one widget.
#include "lorimet/widget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace w = lorimet::widget;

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

// Traits that also take None, as the frame's owner may clear them.
py::object nullable_trait(const char* kind, py::object def) {
    py::dict kw;
    // traitlets rejects None for Unicode, Integer and Bool traits unless this is set, so an owner
    // clearing `title` or `selected_dataset` would get a TraitError.
    kw["allow_none"] = true;
    // `def` travels as the trait's only positional argument, its default value; None works there
    // as well, which is how `selected_dataset` starts with nothing picked. The sync tag is added
    // by w::trait.
    return w::trait(kind, py::make_tuple(def), kw);
}

// A trait that travels to the browser as a reference to another widget, drawn there as embedded.
py::object widget_trait() {
    // Copied because w::trait writes `sync` into the tags it is given, and a py::dict passed by
    // value still refers to the same Python dict: without the copy, ipywidgets' shared serializer
    // dict would gain that key. PyDict_Copy returns a new reference, which the steal takes over.
    py::dict tags = py::reinterpret_steal<py::dict>(PyDict_Copy(late("ipywidgets", "widget_serialization").ptr()));
    // A failed copy yields a null pointer with the Python error already set; it has to be raised
    // here, before w::trait stores a key through it.
    if (!tags) throw py::error_already_set();
    // The empty dict only fills the kwargs position so that the serializers land in `tags`.
    // Starting at None keeps the template's `v-if` from drawing an embedded widget until the owner
    // assigns one.
    return w::trait("Any", py::make_tuple(py::none()), py::dict(), tags);
}

}  // namespace

// The body runs on first import, and the name given here has to match the extension module's file
// name, or Python finds no init function.
PYBIND11_MODULE(container, m) {
    m.doc() = "The frame a dashboard panel is shown in: navigation drawer and content area.";
    // Each call returns the same temporary builder, which lives until the end of this statement,
    // so finish() has to close the chain. Names are tied by text alone: a trait, event or handler
    // renamed here must also change in TEMPLATE or in relay_to. For example, clicking the second
    // menu entry runs click_menu(1) in the page, which reaches `vue_click_menu` with menu_idx = 1
    // and then calls self.handle_switch_tab(1). That position is required, whereas
    // `select_dataset` without a value passes None on. Handlers are looked up at each event, so
    // the owner may replace them at any time.
    w::Widget(m, "PanelContainerWidget",
              "Frame of a dashboard panel: a navigation drawer with the panel's logo, title, an optional data-set "
              "select and menu entries, beside a content area that shows `right_widget`.\n\n"
              "The owner sets `handle_select_dataset_func` and `handle_switch_tab` to callables of one argument: "
              "the picked data set and the clicked menu position. Events that come before are dropped.")
        .trait("title", nullable_trait("Unicode", py::str("Panel")))
        .trait("menus", w::list())
        .trait("settings", w::list())
        .trait("active_menu", nullable_trait("Integer", py::int_(0)))
        .trait("navigator_height", nullable_trait("Unicode", py::str("600px")))
        .trait("open_snackbar", nullable_trait("Bool", py::bool_(false)))
        .trait("status", nullable_trait("Unicode", py::str("init")))
        .trait("show_dataset_selection", nullable_trait("Bool", py::bool_(true)))
        .trait("datasets", w::list())
        .trait("selected_dataset", nullable_trait("Unicode", py::none()))
        .trait("disable_dataset_selection", nullable_trait("Bool", py::bool_(false)))
        .trait("right_widget", widget_trait())
        .trait("logo_widget", widget_trait())
        .attr("handle_select_dataset_func", py::none())
        .attr("handle_switch_tab", py::none())
        .relay_to("select_dataset", "dataset", "handle_select_dataset_func")
        .relay_to("click_menu", "menu_idx", "handle_switch_tab", true)
        .template_text(TEMPLATE)
        .finish();
}
