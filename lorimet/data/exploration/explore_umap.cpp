// ExploreUMAP: a UMAP embedding of chosen features (prepared as for the PCA step) and the 3-D scatter
// of three of its dimensions. umap-learn is imported on the first run.
#include "lorimet/explore_step.hpp"

using namespace lorimet::explore;

namespace {
// The module that holds the shared helpers: feature preparation before the embedding and the
// scatter drawing after it. Both are looked up by name inside the methods below, so a helper
// renamed there fails only when one of these methods is called.
const char* const PCA_MOD = "lorimet.data.exploration.explore_pca";
}

// The run turns the chosen features into a matrix, embeds it and keeps the result as a table; the
// scatter method is handed the step object and draws from the last run. Both methods have to be
// registered before finish is called.
PYBIND11_MODULE(explore_umap, m) {
    Step step(m, "ExploreUMAP", "data_explore_umap", "UMAP embedding of the chosen features.");
    step.run({arg("features", py::none()), arg("n_neighbors", 15, T::Int), arg("n_components", 3, T::Int), arg("metric", "euclidean", T::Str),
              arg("dataset", "main", T::Str), arg("sample_size", py::none(), T::Int), arg("categorical_encoding", "ordinal", T::Str),
              arg("random_state", 0, T::Int)},
             [](const Run& r) {
                 const Args& a = r.a;
                 // The arguments go by position, so their order must match the helper's own. The
                 // same random_state seeds the row draw here and UMAP below, which makes the whole
                 // run repeatable.
                 py::tuple prep = late(PCA_MOD, "_prepare")(r.ds, a["features"], a["dataset"], a["sample_size"], a["categorical_encoding"],
                                                            a["random_state"]);
                 // Looked up after the preparation, so bad feature names or a bad split are
                 // reported before the slow import of umap-learn.
                 py::object UMAP = late("umap", "UMAP");
                 // Seeded, so the same call gives the same embedding; a seeded UMAP runs on one thread.
                 py::object model = UMAP(py::arg("n_components") = a["n_components"], py::arg("n_neighbors") = a["n_neighbors"],
                                         py::arg("metric") = a["metric"], py::arg("random_state") = a["random_state"], py::arg("n_jobs") = 1);
                 // The first item of prep is the matrix to embed. With the defaults, 200 prepared
                 // rows give an array of 200 by 3.
                 py::object emb = model.attr("fit_transform")(prep[0]);
                 // The prefix "D" gives the columns D1, D2, D3 and so on, one per component. The
                 // whole prep tuple goes along, not just its matrix.
                 return r.result({{"table", projection_table(r, prep, emb, "D")}});
             },
             run_doc("UMAP embedding of the chosen features.",
                     "features : tuple or list of str, default=None\n"
                     "    The names of the features to embed; None for all features.\n"
                     "n_neighbors : int, default=15\n"
                     "    The size of the neighbourhood UMAP looks at.\n"
                     "n_components : int, default=3\n"
                     "    The dimension of the embedding.\n"
                     "metric : str, default=\"euclidean\"\n"
                     "    UMAP's distance metric.\n"
                     "dataset : str, default=\"main\"\n"
                     "    The split whose rows are embedded: \"main\", \"train\" or \"test\".\n"
                     "sample_size : int, default=None\n"
                     "    The number of rows drawn at random to make the embedding faster; None for all rows.\n"
                     "categorical_encoding : str, default=\"ordinal\"\n"
                     "    How categorical features are encoded:\n"
                     "    \"ordinal\": one column of integer codes per feature;\n"
                     "    \"onehot\": one-hot columns, the first category dropped.\n"
                     "random_state : int, default=0\n"
                     "    The seed of the row draw and of UMAP.\n",
                     "    Its table holds the embedding (D1, D2, ...), one row per embedded row."));
    step.builder().method("visualize_umap_scatter", scatter_params(),
                          [](const Args& a) {
                              // The caller's scatter arguments are passed on as keywords; the two
                              // entries set next are fixed by this step and go on top of them.
                              py::dict kw = a.as_kwargs();
                              kw["prefix"] = "C";
                              kw["title"] = "Component Scatter Plot";
                              return late(PCA_MOD, "_component_scatter")(a.self(), **kw);
                          },
                          scatter_doc("3-D scatter of three UMAP dimensions.", "The embedding of the last run (the values of its table).").c_str());
    step.finish();
}
