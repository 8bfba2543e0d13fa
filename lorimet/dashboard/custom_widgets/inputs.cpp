// The compact input controls of the dashboard's setting areas: a number field, a two-thumb range
// slider, and two multiple-choice comboboxes. A change of value in the browser reaches the handler
// installed with on_event("change", func); a value set from the kernel calls nothing.
#include "lorimet/widget.hpp"

namespace py = pybind11;
using namespace lorimet::py;
namespace w = lorimet::widget;

namespace {

// Typing is not reported (the value stays current through v-model), so the field hands its input
// events to nothing.
const char* NUMBER_FIELD = R"~(<v-text-field
  :label="label"
  :class="class_"
  :style="style_"
  :outlined="outlined"
  :dense="dense"
  :hide-details="hide_details"
  :disabled="disabled"
  :min="min"
  :max="max"
  :step="step"
  v-model="v_model"
  type="number"
  @change="change_func(v_model)"
></v-text-field>
)~";

// The two number fields are bound to elements 0 and 1 of the same v_model list as the thumbs, so
// typing a bound and dragging a thumb edit one value. The list therefore needs two elements, the
// low one first, for both fields to have something to show.
const char* RANGE_SLIDER = R"~(<template>
  <v-range-slider
    :label="label"
    :class="class_"
    :style="style_"
    :hide-details="hide_details"
    :dense="dense"
    :disabled="disabled"
    :max="max"
    :min="min"
    :step="step"
    v-model="v_model"
    @change="change_func(v_model)"
  >
    <template v-slot:prepend>
      <v-text-field v-model="v_model[0]" density="compact" style="width: 70px" type="number" variant="outlined" hide-details single-line :step="step"></v-text-field>
    </template>
    <template v-slot:append>
      <v-text-field v-model="v_model[1]" style="width: 70px" type="number" variant="outlined" hide-details single-line :step="step"></v-text-field>
    </template>
  </v-range-slider>
</template>
)~";

// The chips are not closable: a choice is taken back through the menu or the clear control.
const char* CHIP_SELECT = R"~(<template>
  <v-combobox
    v-model="v_model"
    :items="items"
    :label="label"
    :class="class_"
    :outlined="outlined"
    :dense="dense"
    :hide-details="hide_details"
    :disabled="disabled"
    variant="solo"
    chips
    clearable
    multiple
    @change="change_func(v_model)"
  >
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <v-chip v-if="index< max_display" v-bind="attrs" :model-value="selected" color="primary" small @click="select"><strong>{{ item }}</strong>&nbsp;</v-chip>
      <span v-else-if="index === max_display" class="text-grey text-caption align-self-center">(+{{v_model.length - max_display }} others)</span>
    </template>
  </v-combobox>
</template>
)~";

// Unlike the other three templates this one binds v_models, so that is the trait to read and set.
// The spans split the chosen items by position: with max_display 6 and 8 choices, indexes 0 to 5
// show their text, index 6 shows (+2), and index 7 meets no condition and shows nothing.
// item.length and slice assume text: with max_text_length 8, a 12-character item is cut to 8
// characters plus dots, while one of exactly 8 stays whole.
const char* MULTI_SELECT = R"~(<template>
  <v-combobox
    v-model="v_models"
    :items="items"
    :label="label"
    :class="class_"
    :outlined="outlined"
    :dense="dense"
    :disabled="disabled"
    :hide-details="hide_details"
    :clearable="clearable"
    variant="solo"
    multiple
    @change="change_func(v_models)"
  >
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <container>
        <span v-if="index< max_display && item.length>max_text_length" class="text-grey text-caption align-self-center">&nbsp;{{ item.slice(0,max_text_length) }}...&nbsp;</span>
        <span v-if="index< max_display && item.length<=max_text_length" class="text-grey text-caption align-self-center">&nbsp;{{ item }}&nbsp;</span>
        <span v-if="index === max_display" class="text-grey text-caption align-self-center">(+{{v_models.length - max_display }})</span>
      </container>
    </template>
  </v-combobox>
</template>
)~";

// The methods the four controls share: the change event, its handler, and visibility.
void finish(w::Widget& c, const char* tmpl) {
    // The templates pass their bound value to change_func, so a control needs the change event set
    // up here as well as its own traits. finish() is the last call on the widget, after the
    // template and the shared methods have been added.
    c.template_text(tmpl).change_events().visibility();
    c.finish();
}

void number_field(py::module_ m) {
    w::Widget c(m, "LorimetNumberField",
                "One number typed into a text field; the value is the field's text (empty when the field is empty).");
    // A name bound in the template needs a trait of the same name here, so renaming one means
    // renaming both. The value is text, not a number: code that reads it has to convert it and
    // allow for an empty field.
    c.trait("label", w::text()).trait("v_model", w::text()).trait("min", w::any()).trait("max", w::any())
        .trait("step", w::real(0.1)).trait("outlined", w::flag(true)).trait("dense", w::flag(true))
        .trait("hide_details", w::flag(true)).trait("class_", w::text()).trait("style_", w::text())
        .trait("disabled", w::flag(false));
    finish(c, NUMBER_FIELD);
}

void range_slider(py::module_ m) {
    w::Widget c(m, "LorimetRangeSlider",
                "A low and a high value, set with a two-thumb slider or typed into the number fields at its ends; "
                "the value is the list [low, high].");
    // Unlike the number field, the slider starts with real bounds, 0.0 to 1.0, so an owner with
    // another range sets min and max along with v_model, and usually step too.
    c.trait("label", w::text()).trait("v_model", w::list()).trait("min", w::real(0.0)).trait("max", w::real(1.0))
        .trait("step", w::real(0.1)).trait("hide_details", w::flag(true)).trait("dense", w::flag(true))
        .trait("class_", w::text()).trait("style_", w::text()).trait("disabled", w::flag(false));
    finish(c, RANGE_SLIDER);
}

void chip_select(py::module_ m) {
    w::Widget c(m, "LorimetChipSelect",
                "Several choices from items, the chosen ones shown as chips (at most max_display, then a count).");
    // max_display limits what is drawn, not what can be chosen. With 6 and 9 choices the template
    // draws six chips and (+3 others); with exactly 6 choices no index reaches 6, so no count
    // appears.
    c.trait("label", w::text()).trait("v_model", w::any()).trait("items", w::list()).trait("max_display", w::integer(6))
        .trait("hide_details", w::flag(true)).trait("dense", w::flag(true)).trait("outlined", w::flag(true))
        .trait("class_", w::text()).trait("style_", w::text()).trait("disabled", w::flag(false));
    finish(c, CHIP_SELECT);
}

void multi_select(py::module_ m) {
    w::Widget c(m, "LorimetMultiSelect",
                "Several text choices from items, the chosen ones shown as short grey texts (at most max_display, "
                "each cut to max_text_length characters); the value is v_models.");
    // clearable is a trait here, whereas the chip select has it fixed on in its template.
    // max_display and max_text_length shape only the display: v_models keeps the full texts, and
    // the change handler gets them uncut.
    c.trait("label", w::text()).trait("v_models", w::any()).trait("items", w::list()).trait("max_display", w::integer(6))
        .trait("hide_details", w::flag(true)).trait("max_text_length", w::integer(8)).trait("dense", w::flag(true))
        .trait("outlined", w::flag(true)).trait("clearable", w::flag(true)).trait("class_", w::text())
        .trait("style_", w::text()).trait("disabled", w::flag(false));
    finish(c, MULTI_SELECT);
}

}  // namespace

// The name given here has to match the file name of the built extension, since Python looks for
// the function PyInit_inputs when it imports the module.
PYBIND11_MODULE(inputs, m) {
    m.doc() = "Input widgets of the dashboard: number field, range slider, chip select and multi-select.";
    number_field(m);
    range_slider(m);
    chip_select(m);
    multi_select(m);
}
