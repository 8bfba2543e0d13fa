// The dashboard's table widgets: plain and row-selectable grids, model register tables, data-set
// selection tables and paged data register tables. Cells reach the page through {{ }} interpolation
// only, so a cell shows its value as text, never as markup.
#include <string>

#include "lorimet/widget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace w = lorimet::widget;

namespace {

// A grid of column captions and rows of cells; `table` holds the table's bindings, `row` the row loop
// and its events, `cell` the cells' class.
std::string grid_template(const std::string& table, const std::string& row, const std::string& cell) {
    // The three texts are pasted inside opening tags, so they may hold attributes only. `cell`
    // stands directly before v-for and has to bring its own trailing space, as `class="simple-row"
    // ` does; an empty `cell` needs none. `row` must name its loop variable `item`, because the
    // cell loop runs over `item`.
    return R"~(<template>
  <v-simple-table )~" + table + R"~(>
    <template v-slot:default>
      <thead>
        <tr>
          <th class="text-left" v-for="item in headers">{{ item}}</th>
        </tr>
      </thead>
      <tbody>
        <tr )~" + row + R"~(>
          <td )~" + cell + R"~(v-for="single in item">{{ single }}</td>
        </tr>
      </tbody>
    </template>
  </v-simple-table>
</template>
)~";
}

// The two class names are the ones row_selectable_table puts into its template: `selected` on the
// marked row and `simple-row` on the cells. Renaming one here alone loses the marking or the cell
// height.
const char* STYLE = R"~(<style>
.selected {background-color: #bbb;}
.simple-row {height: 40px !important;}
</style>
)~";

// A row's parameters: the dialog of the model register tables. A model without an entry in
// item_to_edit shows an empty parameter table rather than breaking the whole table's drawing.
std::string params_dialog(const std::string& key) {
    // `key` is a Vue expression evaluated for the row and pasted in twice: "item[0]" where a row
    // is a list, "item.Model" where it is a record. With item_to_edit = {"m1": {"headers":
    // ["depth"], "desserts": [[3]]}} the row of "m1" shows one column with the cell 3; for "m2"
    // the `|| {}` leaves both loops without a list, and they draw nothing. A widget using the
    // dialog must declare item_to_edit, class_ and style_.
    return R"~(<v-dialog width="500px">
              <template v-slot:activator="{ on, attrs }">
                <v-btn icon class="mx-2" v-bind="attrs" v-on="on">
                  <v-icon color="blue">mdi-file-document-box-search-outline</v-icon>
                </v-btn>
              </template>
              <v-card>
                <v-card-title class="text-h5 grey lighten-2" style="padding-left: 10px">Model Parameters:</v-card-title>
                <v-divider></v-divider>
                <v-simple-table :class="class_" :style="style_">
                  <template v-slot:default>
                    <thead>
                      <tr>
                        <th class="text-left" v-for="head in (item_to_edit[)~" + key + R"~(] || {}).headers">{{ head }}</th>
                      </tr>
                    </thead>
                    <tbody>
                      <tr v-for="param in (item_to_edit[)~" + key + R"~(] || {}).desserts">
                        <td v-for="value in param">{{ value }}</td>
                      </tr>
                    </tbody>
                  </template>
                </v-simple-table>
              </v-card>
            </v-dialog>)~";
}

// `action` is the caption of the last column and `button` the markup in its cells. The dialog
// looks up item[0], so the first cell of a row in desserts has to be the key that item_to_edit
// uses.
std::string register_template(const std::string& action, const std::string& button) {
    return R"~(<template>
  <v-simple-table :class="class_" :style="style_">
    <template v-slot:default>
      <thead>
        <tr>
          <th class="text-left" v-for="item in headers">{{ item }}</th>
          <th>Parameters</th>
          <th>)~" + action + R"~(</th>
        </tr>
      </thead>
      <tbody>
        <tr v-for="item in desserts">
          <td v-for="single in item">{{ single }}</td>
          <td>
            )~" + params_dialog("item[0]") + R"~(
          </td>
          <td>
            )~" + button + R"~(
          </td>
        </tr>
      </tbody>
    </template>
  </v-simple-table>
</template>
)~";
}

// Binds disable_click, one flag for the buttons of the whole table. A widget drawn with this
// button has to declare that trait, which register_table does when register_flag is true.
const char* REGISTER_BUTTON = R"~(<v-btn icon class="mx-0" :disabled="disable_click" @click="click_btn(item)">
              <v-icon color="blue">mdi-file-edit-outline</v-icon>
            </v-btn>)~";

const char* DELETE_BUTTON = R"~(<v-btn icon class="mx-0" @click="click_btn(item)">
              <v-icon color="red">mdi-delete</v-icon>
            </v-btn>)~";

// Data sets, five to a page, with a delete icon per row; `extra` adds the table's own attributes.
std::string dataset_template(const std::string& extra) {
    // `extra` lands inside the v-data-table tag. The slot item.delete is filled for a column whose
    // value is "delete", so without such a header the icon does not appear.
    return R"~(<template>
  <v-data-table :headers="headers" :items="items" :items-per-page="5" :class="class_" :style="style_" )~" + extra + R"~(>
    <template v-slot:item.delete="{ item }">
      <v-icon color="red" @click="delete_item(item)">mdi-delete</v-icon>
    </template>
  </v-data-table>
</template>
)~";
}

// Leaves both the template and the v-data-table tag open: whatever is appended has to close the
// table first and then the template, as REGISTER_DATA_SLOTS and registered_data_template() do.
const char* DATA_TABLE_OPEN = R"~(<template>
  <v-data-table :headers="headers" :items="items" :items-per-page="5" :class="class_" :style="style_" :sort-desc="sort_asc" :sort-by="sort_metric">
)~";

const char* REGISTER_DATA_SLOTS = R"~(    <template v-slot:item.register="{ item }">
      <v-icon color="blue" :disabled="disable_btn" @click="click_btn(item)">mdi-file-edit-outline</v-icon>
    </template>
  </v-data-table>
</template>
)~";

std::string registered_data_template() {
    // The conversion to std::string has to come first, because two char pointers cannot be added.
    // Rows here are records and not lists, hence the dialog key item.Model.
    return std::string(DATA_TABLE_OPEN) + R"~(    <template v-slot:item.param="{ item }">
      )~" + params_dialog("item.Model") + R"~(
    </template>
    <template v-slot:item.delete="{ item }">
      <v-icon color="red" :disabled="disable_btn" @click="click_btn(item)">mdi-delete</v-icon>
    </template>
  </v-data-table>
</template>
)~";
}

void simple_table(py::module_ m) {
    w::Widget t(m, "LorimetSimpleTable", "A read-only grid of column captions and rows of cell values.");
    t.data("v_model", w::list()).data("selected", w::list()).data("headers", w::list()).data("desserts", w::list())
        .trait("dense", w::flag(false)).trait("class_", w::text()).trait("style_", w::text());
    t.template_text(grid_template(R"~(:dense="dense" :class="class_" :style="style_")~", R"~(v-for="item in desserts")~", ""));
    t.finish();
}

void row_selectable_table(py::module_ m) {
    w::Widget t(m, "LorimetRowSelectableTable",
                "A grid whose rows report clicks (the row's position) to the handler installed with on_click; "
                "the row at selected_idx is marked.");
    // The style block goes to the output of the cell that first loads the module.
    m.attr("display")(m.attr("HTML")(STYLE));
    t.data("v_model", w::list()).data("selected", w::list()).data("headers", w::list()).data("desserts", w::list())
        .trait("selected_idx", w::integer(0)).trait("class_", w::text()).trait("style_", w::text());
    // A click sends idx, the row's position in desserts counted from 0, and not the row. The
    // template only reads selected_idx, whose start value 0 marks the first row.
    t.template_text(grid_template(R"~(:class="class_" :style="style_")~",
                                 R"~(v-for="(item,idx) in desserts" @click="click_row(idx)" :class="{selected: idx==selected_idx}")~",
                                 R"~(class="simple-row" )~"))
        .on_click("click_row");
    t.finish();
}

// `tmpl` and `register_flag` belong together: the Register button reads disable_click and the
// Delete button does not, so true goes with REGISTER_BUTTON and false with DELETE_BUTTON.
void register_table(py::module_ m, const char* name, const std::string& tmpl, bool register_flag, const char* doc) {
    w::Widget t(m, name, doc);
    t.data("v_model", w::list()).data("selected", w::list()).data("headers", w::list()).data("desserts", w::list())
        .trait("open_edit_dialog", w::flag(false)).data("item_to_edit", w::dict())
        .trait("class_", w::text()).trait("style_", w::text());
    if (register_flag) t.trait("disable_click", w::flag(false));
    // Both buttons call click_btn(item), so one event name serves either template.
    t.template_text(tmpl).on_click("click_btn").visibility();
    t.finish();
}

// `selectable` adds three things the select template needs together: the `selected` list bound to
// :value, the hook attribute, and the relay from select_dataset to that hook. With false, a
// template naming `selected` or select_dataset would refer to names this widget does not declare.
void dataset_table(py::module_ m, const char* name, const std::string& tmpl, bool selectable, const char* doc) {
    w::Widget t(m, name, doc);
    t.data("headers", w::list()).data("items", w::list_or_none()).data("item", w::any())
        .trait("title", w::text("Datasets")).trait("class_", w::text()).trait("style_", w::text());
    if (selectable) t.data("selected", w::list());
    t.attr("handle_delete_item", py::none());
    if (selectable) t.attr("handle_select_dataset_func", py::none());
    t.template_text(tmpl);
    if (selectable) t.relay_to("select_dataset", "ds", "handle_select_dataset_func");
    t.relay_to("delete_item", "item", "handle_delete_item");
    t.finish();
}

// `registered` adds the item_to_edit that the parameters dialog of registered_data_template()
// reads; the register template has no dialog and goes without it. disable_btn acts on the click
// icons of all rows at once.
void data_register_table(py::module_ m, const char* name, const std::string& tmpl, bool registered, const char* doc) {
    w::Widget t(m, name, doc);
    t.data("headers", w::list()).data("items", w::list_or_none()).data("item", w::any())
        .trait("title", w::text("Datasets")).trait("class_", w::text()).trait("style_", w::text())
        .trait("sort_metric", w::text()).trait("sort_asc", w::flag(true)).trait("disable_btn", w::flag(false));
    if (registered) t.trait("open_edit_dialog", w::flag(false)).data("item_to_edit", w::dict());
    t.template_text(tmpl).on_click("click_btn");
    t.finish();
}

}  // namespace

PYBIND11_MODULE(table, m) {
    m.doc() = "Table widgets of the dashboard; loading the module shows the style block of the selectable rows.";
    m.attr("traitlets") = py::module_::import("traitlets");
    m.attr("v") = py::module_::import("ipyvuetify");
    py::module_ display = py::module_::import("IPython.display");
    // HTML and display must be on the module before row_selectable_table(m) runs, which reads both
    // from there to show the style block.
    m.attr("HTML") = display.attr("HTML");
    m.attr("display") = display.attr("display");

    simple_table(m);
    row_selectable_table(m);
    register_table(m, "LorimetRegisterTable", register_template("Register", REGISTER_BUTTON), true,
                   "Models that can be registered: each row has a parameters dialog and a Register button whose click "
                   "hands the row to the handler installed with on_click.");
    register_table(m, "LorimetRegisteredTable", register_template("Delete", DELETE_BUTTON), false,
                   "Registered models: each row has a parameters dialog and a Delete button whose click hands the row "
                   "to the handler installed with on_click.");
    // `item-key` makes the name a row's identity for the selection, so the names in items should
    // be distinct. The item-selected event of v-data-table carries the row under `item` and its
    // new state under `value`, and that object is what is passed on.
    dataset_table(m, "LorimetSelectDatasetTable",
                  dataset_template(R"~(show-select single-select item-key="name" :value="selected" @item-selected="(item) => select_dataset(data=item)")~"),
                  true,
                  "Data sets as a paged table with one selectable row and a delete icon per row; picks and deletions "
                  "go to handle_select_dataset_func and handle_delete_item.");
    dataset_table(m, "LorimetDatasetTable", dataset_template(R"~(item-key="name")~"), false,
                  "Data sets as a paged table with a delete icon per row; deletions go to handle_delete_item.");
    // Both data register tables start from DATA_TABLE_OPEN, so a change to its paging or bindings
    // reaches the two alike.
    data_register_table(m, "LorimetRegisterDataTable", std::string(DATA_TABLE_OPEN) + REGISTER_DATA_SLOTS, false,
                        "Result records as a paged, sorted table with a register icon per row whose click hands the "
                        "record to the handler installed with on_click.");
    data_register_table(m, "LorimetRegisteredDataTable", registered_data_template(), true,
                        "Registered models as a paged, sorted table with a parameters dialog and a delete icon per row; "
                        "a delete click hands the record to the handler installed with on_click.");
}
