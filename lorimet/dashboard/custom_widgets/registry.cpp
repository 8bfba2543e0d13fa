// The registry page: a table with a breadcrumb bar and a title, whose action columns hand their row
// to the owner's hooks. Pages change by assigning headers, items, breadcrumbs, title and hooks.
#include "lorimet/widget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace w = lorimet::widget;

namespace {

// Action column: value -> (event, disabling row key, icon). Cells show text through {{ }} only.
const char* TEMPLATE = R"~(<template>
  <v-card flat :class="class_" :style="style_">
    <v-breadcrumbs v-if="breadcrumbs && breadcrumbs.length > 0" :items="breadcrumbs" class="py-2 px-1">
      <template v-slot:item="{ item }">
        <v-breadcrumbs-item :disabled="item.disabled" @click="!item.disabled && go_back(item.text)" style="cursor: pointer;">{{ item.text }}</v-breadcrumbs-item>
      </template>
    </v-breadcrumbs>
    <v-card-title v-if="title" class="py-1 px-1 subtitle-1">{{ title }}</v-card-title>
    <v-data-table :headers="headers" :items="items || []" :items-per-page="10" dense class="elevation-0">
      <template v-slot:item.view_detail="{ item }">
        <v-btn icon small :disabled="item.disable_detail === true" @click="view_detail(item)"><v-icon small color="primary">mdi-eye</v-icon></v-btn>
      </template>
      <template v-slot:item.view_processing="{ item }">
        <v-btn icon small :disabled="item.disable_processing === true" @click="view_processing(item)"><v-icon small color="primary">mdi-table-eye</v-icon></v-btn>
      </template>
      <template v-slot:item.view_model="{ item }">
        <v-btn icon small :disabled="item.disable_model === true" @click="view_model(item)"><v-icon small color="primary">mdi-cube-outline</v-icon></v-btn>
      </template>
      <template v-slot:item.view_factsheet="{ item }">
        <v-btn icon small :disabled="item.disable_factsheet === true" @click="view_factsheet(item)"><v-icon small color="primary">mdi-file-chart</v-icon></v-btn>
      </template>
      <template v-slot:item.delete="{ item }">
        <v-btn icon small :disabled="item.disable_delete === true" @click="delete_item(item)"><v-icon small color="error">mdi-delete</v-icon></v-btn>
      </template>
    </v-data-table>
  </v-card>
</template>
)~";

}  // namespace

// An action column works through names that must agree letter for letter: the column's value, the
// template slot, the event its button calls and the hook attribute. For the value "delete",
// v-data-table fills the slot item.delete, the button calls delete_item(item), and the relay_to
// for "delete_item" names handle_delete_item, which is declared as None further up the chain. A
// new action column therefore takes a slot in TEMPLATE, an attr and a relay_to here, and its names
// in the docstring.
PYBIND11_MODULE(registry, m) {
    m.doc() = "The registry page widget of the catalog panel.";
    // A button is disabled by `=== true` alone, so a row whose key is missing, None or 1 keeps its
    // button enabled. The breadcrumb handler tests item.disabled before it calls go_back, and
    // sends item.text rather than the entry, so handle_go_back cannot tell two breadcrumbs with
    // equal texts apart. An empty breadcrumb list or title leaves its bar out of the page, and
    // `items || []` draws an empty table while items is null. A row event passes the whole entry
    // of items, including keys that no header shows.
    w::Widget(m, "RegistryWidget",
              "A table page with breadcrumbs and a title. `headers` are {\"text\", \"value\"} columns; a column whose value "
              "is \"view_detail\", \"view_processing\", \"view_model\", \"view_factsheet\" or \"delete\" shows a button per "
              "row that calls handle_view_detail_item, handle_view_processing_item, handle_view_model_item, "
              "handle_view_factsheet_item or handle_delete_item with the row; a row's \"disable_detail\", "
              "\"disable_processing\", \"disable_model\", \"disable_factsheet\" or \"disable_delete\" set to True disables "
              "that button. A click on an enabled breadcrumb calls handle_go_back with its text. Hooks set while None "
              "drop their events.")
        .data("headers", w::list())
        .data("items", w::list())
        .data("breadcrumbs", w::list())
        .data("title", w::text())
        .trait("class_", w::text())
        .trait("style_", w::text())
        .attr("handle_go_back", py::none())
        .attr("handle_view_detail_item", py::none())
        .attr("handle_view_processing_item", py::none())
        .attr("handle_view_model_item", py::none())
        .attr("handle_view_factsheet_item", py::none())
        .attr("handle_delete_item", py::none())
        .relay_to("go_back", "page", "handle_go_back", true)
        .relay_to("view_detail", "item", "handle_view_detail_item", true)
        .relay_to("view_processing", "item", "handle_view_processing_item", true)
        .relay_to("view_model", "item", "handle_view_model_item", true)
        .relay_to("view_factsheet", "item", "handle_view_factsheet_item", true)
        .relay_to("delete_item", "item", "handle_delete_item", true)
        .template_text(TEMPLATE)
        .finish();
}
