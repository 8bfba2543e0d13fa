// ExploreUMAP: a UMAP embedding of chosen features (prepared as for the PCA step) and the 3-D scatter
// of three of its dimensions. umap-learn is imported on the first run.
#include "lorimet/step.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::step;

namespace {
const char* const PCA_MOD = "lorimet.data.exploration.explore_pca";
}

PYBIND11_MODULE(explore_umap, m) {
    Step step(m, "ExploreUMAP", "data_explore_umap", "UMAP embedding of the chosen features.");
    step.run({arg("features", py::none()), arg("n_neighbors", 15, T::Int), arg("n_components", 3, T::Int), arg("metric", "euclidean", T::Str),
              arg("dataset", "main", T::Str), arg("sample_size", py::none(), T::Int), arg("categorical_encoding", "ordinal", T::Str),
              arg("random_state", 0, T::Int)},
             [](const Args& a) {
                 py::object self = a.self();
                 py::dict inputs = inputs_of(a, {"categorical_encoding", "dataset", "features", "metric", "n_components", "n_neighbors",
                                                 "random_state", "sample_size"});
                 py::tuple prep = late(PCA_MOD, "_prepare")(self.attr("dataset"), a["features"], a["dataset"], a["sample_size"],
                                                            a["categorical_encoding"], a["random_state"]);
                 py::object UMAP = late("umap", "UMAP");
                 // Seeded, so the same call gives the same embedding; a seeded UMAP runs on one thread.
                 py::object model = UMAP(py::arg("n_components") = a["n_components"], py::arg("n_neighbors") = a["n_neighbors"],
                                         py::arg("metric") = a["metric"], py::arg("random_state") = a["random_state"], py::arg("n_jobs") = 1);
                 py::object emb = model.attr("fit_transform")(prep[0]);
                 self.attr("original_data") = prep[2];
                 self.attr("_original_features") = prep[3];
                 py::list names;
                 const long long q = emb.attr("shape").cast<py::tuple>()[1].cast<long long>();
                 for (long long i = 1; i <= q; ++i) names.append(py::str("D" + std::to_string(i)));
                 py::dict parts;
                 parts["table"] = pandas().attr("DataFrame")(emb, py::arg("columns") = names);
                 return result(self, inputs, parts);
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
    step.builder().method("visualize_umap_scatter",
                          {arg("pca_data"), arg("x_component_idx", 0, T::Int), arg("y_component_idx", 1, T::Int), arg("z_component_idx", 2, T::Int),
                           arg("feature_color", py::none(), T::Str), arg("sample_method", "random", T::Str), nullable(arg("sample_size", 1000, T::Int)),
                           arg("random_state", 0, T::Int)},
                          [](const Args& a) {
                              py::dict kw = a.as_kwargs();
                              kw["prefix"] = "C";
                              kw["title"] = "Component Scatter Plot";
                              return late(PCA_MOD, "_component_scatter")(a.self(), **kw);
                          },
                          "3-D scatter of three UMAP dimensions.\n\n"
                          "Parameters\n----------\n"
                          "pca_data : numpy.ndarray\n    The embedding of the last run (the values of its table).\n"
                          "x_component_idx, y_component_idx, z_component_idx : int, default=0, 1, 2\n    The columns drawn on the three axes.\n"
                          "feature_color : str, default=None\n    A feature of the last run that colours the points.\n"
                          "sample_method : str, default=\"random\"\n    How points are thinned; only \"random\".\n"
                          "sample_size : int, default=1000\n    The largest number of points drawn; None for all.\n"
                          "random_state : int, default=0\n    The seed of the draw.\n\n"
                          "Returns\n-------\nValidationResult\n");
    step.finish();
}
