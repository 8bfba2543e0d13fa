// Particle-swarm hyper-parameter search (FlockSearchCV, on scikit-learn's search base) and its
// tuning front ModelTuneFlock.
//
// The swarm backend (pyswarms) applies its own logging configuration every time it makes a reporter
// (at import, and for every topology): it replaces the root logger's handlers and opens "report.log"
// in the working directory. Those calls are kept from reaching the logging configuration, so the
// user's loggers and files stay as they are.
#include "lorimet/tuning_front.hpp"

namespace py = pybind11;
using namespace lorimet::py;
using namespace lorimet::tuning;

namespace {


// Run fn with logging.config.dictConfig turned into a no-op.
void without_log_config(const std::function<void()>& fn) {
    // The replacement is set on the module object itself, so code that looks up
    // logging.config.dictConfig while fn runs gets the no-op; code that bound the original
    // function earlier is not affected.
    py::module_ lc = py::module_::import("logging.config");
    // The attribute belongs to the whole process, so the original has to be put back on both ways
    // out: after a normal return and before an exception from fn is rethrown.
    py::object orig = lc.attr("dictConfig");
    lc.attr("dictConfig") = make_function("lorimet.models.tune.flock", Sig("dictConfig", {arg("config")}),
                                          [](const Args&) { return py::object(py::none()); });
    try {
        fn();
    } catch (...) {
        lc.attr("dictConfig") = orig;
        throw;
    }
    lc.attr("dictConfig") = orig;
}

// Python runs a package's module body on its first import and serves later ones from its cache, so
// the guard matters most the first time; keeping it here means callers need not know which call
// that is.
py::object backend() {
    py::object P;
    without_log_config([&] { P = py::module_::import("pyswarms.backend"); });
    return P;
}

// Both the import and the constructor call stay inside the guarded function, because building the
// topology makes a reporter of its own even when the package is already loaded.
py::object new_star() {
    py::object star;
    without_log_config([&] { star = py::module_::import("pyswarms.backend.topology").attr("Star")(); });
    return star;
}

bool is_array(py::handle v) { return py::isinstance(v, numpy().attr("ndarray")); }

// Lays the parameters out side by side as the columns of one flat position vector, in the item
// order of param_bounds. For {'a': [1, 5], 'b': [two arrays of size 2]} the index list is [0], [1,
// 2] and dimensions is 3. get_params walks the same items in the same order, so this has to run
// again whenever param_bounds changes.
void init_flock(py::object self) {
    py::list lower, upper, index_list;
    py::ssize_t counter = 0;
    if (self.attr("param_types").is_none()) self.attr("param_types") = py::dict();
    py::object types = self.attr("param_types");
    py::object bounds_map = self.attr("param_bounds");
    for (auto item : bounds_map.attr("items")()) {
        py::object name = item.cast<py::tuple>()[0];
        py::object blist = item.cast<py::tuple>()[1];
        bool categorical = contains(types, name) && py_eq(types[name], py::str("categorical"));
        if (categorical) {
            // A category is searched as its position in the list, with half a step added at either
            // end so that each position owns an interval of equal width. Three categories give
            // -0.5 to 2.5: up to 0.5 rounds to 0, the middle to 1, the rest to 2.
            lower.append(-0.5);
            upper.append(py::float_(static_cast<double>(py::len(blist)) - 0.5));
        } else {
            lower.append(blist[py::int_(0)]);
            upper.append(blist[py::int_(1)]);
        }
        py::object first = blist[py::int_(0)];
        // The lower bound alone decides the width: an array takes as many columns as it has
        // elements, anything else, a category included, takes one.
        py::ssize_t size = is_array(first) ? first.attr("size").cast<py::ssize_t>() : 1;
        index_list.append(numpy().attr("arange")(counter, counter + size));
        counter += size;
    }
    // Flattens scalar and array bounds into one float64 vector with an entry per column. An empty
    // map is answered with a zero-length array because numpy's concatenate refuses an empty list.
    auto joined = [](py::list parts) {
        py::list flat;
        for (auto p : parts) flat.append(numpy().attr("atleast_1d")(numpy().attr("asarray")(p, py::arg("dtype") = "float64")));
        if (py::len(flat) == 0) return numpy().attr("zeros")(0);
        return numpy().attr("concatenate")(flat);
    };
    self.attr("dimensions") = py::int_(counter);
    self.attr("index_list") = index_list;
    self.attr("bounds") = py::make_tuple(joined(lower), joined(upper));
    py::dict options;
    // The weights new_velocity reads back from the swarm: c1 for the pull to a particle's own
    // best, c2 for the pull to the shared best, and w for the share of the old velocity that is
    // kept.
    options["c1"] = 0.3;
    options["c2"] = 0.5;
    options["w"] = 0.9;
    self.attr("options") = options;
}

// Decodes a matrix of positions, one row per particle, into one parameter dict per row, in row
// order. run_search relies on that order when it matches the scores back to the particles.
py::list get_params(py::object self, py::object position) {
    py::tuple bounds = self.attr("bounds");
    py::object lo = bounds[0], hi = bounds[1];
    py::object types = self.attr("param_types");
    py::list index_list = self.attr("index_list");
    py::list items = py::list(self.attr("param_bounds").attr("items")());
    py::list out;
    for (auto row : numpy().attr("asarray")(position, py::arg("dtype") = "float64")) {
        // The swarm moves without bounds, so a row may lie outside the box. The clip works on a
        // copy used for decoding; the particle's stored position is left where it is.
        py::object clipped = numpy().attr("clip")(row, lo, hi);
        py::dict params;
        for (size_t i = 0; i < py::len(items); ++i) {
            py::tuple item = items[i];
            py::object name = item[0], blist = item[1];
            // Indexing with an arange keeps this an array even for a single column, so the
            // branches below can treat scalar and vector parameters alike.
            py::object s = clipped[index_list[i]];
            py::object t = contains(types, name) ? py::object(types[name]) : py::object(py::none());
            py::object value;
            if (!t.is_none() && py_eq(t, py::str("int"))) {
                // Rounding comes after the clip, so with whole-number bounds the result stays
                // within them: for [1, 5], a position of 5.7 is clipped to 5.0 and becomes 5.
                value = numpy().attr("round")(s).attr("astype")("int64");
            } else if (!t.is_none() && py_eq(t, py::str("categorical"))) {
                py::object cats = numpy().attr("asarray")(blist);
                py::ssize_t n = py::len(cats);
                // Rounding half to even can reach one past the last category at the upper edge.
                py::object k = numpy().attr("clip")(numpy().attr("round")(s).attr("astype")("int64"), 0, n - 1);
                value = cats[k];
            } else {
                value = s;
            }
            // A single element is unwrapped through tolist, which turns a numpy scalar into a
            // plain Python number or string; a vector parameter with more elements stays an array.
            if (value.attr("size").cast<py::ssize_t>() == 1) value = py::list(value.attr("ravel")().attr("tolist")())[0];
            params[name] = value;
        }
        out.append(params);
    }
    return out;
}

// A count the swarm is sized by (`n_iter`, `n_particles`): a positive integer of C size.
long long positive_count(py::object self, const char* name) {
    py::object v = self.attr(name);
    // A Python bool passes as a subclass of int, so True counts as 1, while a float such as 10.0
    // or a numpy integer is turned away here.
    if (!PyLong_Check(v.ptr()))
        raise(PyExc_TypeError, std::string("FlockSearchCV needs `") + name + "` as a positive integer, got " +
                                   py::str(py::type::of(v).attr("__name__")).cast<std::string>() + ".");
    int overflow = 0;
    // Out-of-range values are reported through the overflow flag with no Python exception set, so
    // a result of -1 is a failure when an exception is pending and otherwise an ordinary value for
    // the checks below.
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0)
        raise(PyExc_ValueError, std::string("FlockSearchCV needs `") + name + "` as a positive integer, got one too large: " +
                                    py::repr(v).cast<std::string>() + ".");
    // A number too negative for C ends here as well, with the same message as zero or -3.
    if (overflow < 0 || n < 1)
        raise(PyExc_ValueError, std::string("FlockSearchCV needs `") + name + "` as a positive integer, got " + py::repr(v).cast<std::string>() + ".");
    return n;
}

// The swarm of `n_particles` random positions inside `bounds` and random velocities in [0, 1), as the
// backend's create_swarm draws them, but from `rng` rather than numpy's global generator.
py::object new_swarm(py::object rng, py::object self) {
    py::module_ np = numpy();
    py::object n = self.attr("n_particles"), dims = self.attr("dimensions");
    py::tuple bounds = self.attr("bounds");
    py::object shape = py::make_tuple(n, dims);
    auto rows = [&](py::handle b) {
        // Turns the bound vector into a 1 x dims row and repeats it n times, which gives each
        // particle the same limits in the n x dims draw.
        py::object row = np.attr("array")(b)[py::make_tuple(np.attr("newaxis"), py::slice(py::none(), py::none(), py::none()))];
        return np.attr("repeat")(row, n, py::arg("axis") = 0);
    };
    // Positions are drawn before velocities. Both come from one generator, so swapping the two
    // draws would give a different swarm for the same seed. The factors 1.0 and 1 and the added 0
    // leave the drawn values as they are.
    py::object position = py::float_(1.0) * rng.attr("uniform")(py::arg("low") = rows(bounds[0]), py::arg("high") = rows(bounds[1]),
                                                                 py::arg("size") = shape);
    py::object velocity = py::int_(1) * rng.attr("random_sample")(py::arg("size") = shape) + py::int_(0);
    py::object swarm_cls;
    without_log_config([&] { swarm_cls = py::module_::import("pyswarms.backend.swarms").attr("Swarm"); });
    return swarm_cls(position, velocity, py::arg("options") = self.attr("options"));
}

// The star topology's velocity update (no clamp: its velocity handler leaves the sum as it is), with
// the cognitive and social weights drawn from `rng`.
py::object new_velocity(py::object rng, py::object swarm) {
    py::object pos = swarm.attr("position"), pbest = swarm.attr("pbest_pos"), best = swarm.attr("best_pos");
    py::object shape = pos.attr("shape");
    py::object opts = swarm.attr("options");
    py::object c1 = opts["c1"], c2 = opts["c2"], w = opts["w"], velocity = swarm.attr("velocity");
    // In the backend's order of operations, so the sums are the same to the last bit.
    py::object cognitive = c1 * rng.attr("uniform")(0, 1, shape) * (pbest - pos);
    // Drawn after the cognitive weights, an order that fixes the result for a given seed. The best
    // position is normally one vector, broadcast over the particles' rows; run_search may put a
    // whole matrix of own bests there instead.
    py::object social = c2 * rng.attr("uniform")(0, 1, shape) * (best - pos);
    // For one coordinate with velocity 1, position 2, own best 3, shared best 4 and both draws
    // 0.5, the default weights give 0.9 + 0.15 + 0.5 = 1.55.
    return w * velocity + cognitive + social;
}

// Each iteration scores the current positions and then the own bests, so the search fits 2 *
// n_iter * n_particles candidates: 200 at the defaults, each times the number of folds. The own,
// then the shared best are updated from these scores before the swarm moves.
void run_search(py::object self, py::object evaluate_candidates) {
    // The search's own generator, seeded as numpy's global one was: the same swarm, and the caller's
    // stream (and what estimators draw from it) stays out of it.
    py::object rng = numpy().attr("random").attr("RandomState")(self.attr("random_state"));
    py::object scoring = self.attr("scoring");
    if (!py::isinstance(scoring, late("collections.abc", "Mapping")) || py::len(scoring) == 0)
        raise(PyExc_TypeError, "FlockSearchCV needs `scoring` as a mapping of metric names to scorers; the first one is the objective.");
    py::object first = builtin("next")(builtin("iter")(scoring));
    // scikit-learn names the score columns of a multi-metric search after the mapping's keys, so
    // the first key gives the column to optimize, such as "mean_test_MSE".
    py::str objective(std::string("mean_test_") + py::str(first).cast<std::string>());
    long long n_iter = positive_count(self, "n_iter");
    // Called for its checks alone; the Python integer itself is used below. A count of zero would
    // turn the slice of the last n scores into a slice of all of them.
    positive_count(self, "n_particles");
    py::object P = backend();
    py::object topology = new_star();
    py::object swarm = new_swarm(rng, self);
    py::object n_particles = self.attr("n_particles");
    py::object neg_n = -n_particles;
    // evaluate_candidates returns the results of all the candidates scored so far, not just those
    // of the latest call, so the batch just evaluated is the last n_particles entries.
    py::object slice = builtin("slice")(neg_n, py::none());
    for (long long i = 0; i < n_iter; ++i) {
        if (truthy(self.attr("verbose"))) builtin("print")(py::str("Flock iteration %d.").attr("__mod__")(i));
        py::object results = evaluate_candidates(get_params(self, swarm.attr("position")));
        // Scorers follow the rule that greater is better while the swarm minimizes, hence the
        // minus sign: an AUC of 0.8 becomes a cost of -0.8.
        swarm.attr("current_cost") = -numpy().attr("asarray")(results[objective])[slice];
        // A new swarm's own bests are its starting positions, so the first pass scores the same
        // points twice. Later passes refresh the cost of each own best, so compute_pbest compares
        // costs from the same iteration.
        results = evaluate_candidates(get_params(self, swarm.attr("pbest_pos")));
        swarm.attr("pbest_cost") = -numpy().attr("asarray")(results[objective])[slice];
        py::tuple pb = P.attr("compute_pbest")(swarm);
        swarm.attr("pbest_pos") = pb[0];
        swarm.attr("pbest_cost") = pb[1];
        py::object best = numpy().attr("min")(swarm.attr("pbest_cost"));
        // The swarm's best cost starts at infinity, so the first finite minimum replaces it. Later
        // the shared best moves on a strict improvement and keeps its place on a tie.
        if (best < swarm.attr("best_cost")) {
            py::tuple gb = topology.attr("compute_gbest")(swarm);
            swarm.attr("best_pos") = gb[0];
            swarm.attr("best_cost") = gb[1];
        }
        // No global best yet (every cost so far was not a number): each particle is pulled to its own best.
        bool no_best = swarm.attr("best_pos").attr("size").cast<py::ssize_t>() == 0;
        if (no_best) swarm.attr("best_pos") = swarm.attr("pbest_pos");
        swarm.attr("velocity") = new_velocity(rng, swarm);
        swarm.attr("position") = topology.attr("compute_position")(swarm);
        if (no_best) swarm.attr("best_pos") = numpy().attr("array")(py::list());
    }
}

// Builds the search for the tuning front. With refit off, the search scores the candidates and
// fits no final model on the whole data.
py::object make_search(const Args& a, py::object model, py::dict scoring) {
    return late("lorimet.models.tune.flock", "FlockSearchCV")(
        py::arg("estimator") = model, py::arg("param_bounds") = a["param_bounds"], py::arg("param_types") = a["param_types"],
        py::arg("n_iter") = a["n_iter"], py::arg("n_particles") = a["n_particles"], py::arg("scoring") = scoring, py::arg("cv") = a["cv"],
        py::arg("refit") = false, py::arg("n_jobs") = a["n_jobs"], py::arg("random_state") = a["random_state"]);
}

// The searched parameters that have one value per candidate (vector parameters have no box chart).
py::list searched_params(const Args& a, py::object record) {
    py::list params;
    py::object bounds = a["param_bounds"];
    for (auto item : items_of(record)) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        std::string k = py::str(kv[0]);
        // "params", the list of candidate dicts, does not pass this test, as its sixth character
        // is not an underscore; the six characters of the prefix are cut off below to get the bare
        // name.
        if (k.rfind("param_", 0) != 0) continue;
        py::str pname(k.substr(6));
        if (!contains(bounds, pname)) continue;
        // One value per candidate gives a one-dimensional column; vectors stacked into a
        // candidates x elements matrix have two dimensions and are left out.
        if (py::len(numpy().attr("shape")(kv[1])) != 1) continue;
        params.append(pname);
    }
    return params;
}

// The defaults quoted in this text are written by hand and have to be kept equal to those in the
// argument list given to add_front at the end of the module.
std::string run_doc() {
    return std::string("Particle swarm optimization for model tuning.") + doc::parameters +
           "param_bounds : dict\n"
           "    Parameter name to its bounds: [minimum, maximum] for a numerical parameter (numbers, or two arrays of\n"
           "    equal size for a vector parameter), or the list of categories of a categorical one, e.g.\n"
           "    {'max_depth': [1, 5], 'n_estimators': [100, 200], 'eta': [0.01, 1.0], 'tree_method': [\"exact\", \"approx\", \"hist\"]}.\n"
           "param_types : dict, default=None\n"
           "    Parameter name to \"float\", \"int\" or \"categorical\"; missing names are \"float\", e.g.\n"
           "    {'max_depth': \"int\", 'n_estimators': \"int\", 'tree_method': \"categorical\"}.\n" +
           doc::dataset +
           "n_iter : int, default=10\n    Number of swarm iterations.\n"
           "n_particles : int, default=10\n    Number of particles.\n"
           "metric : str or list of str, default=None\n"
           "    Metrics to compute; only the first one is the optimization objective. None means \"MSE\" for\n"
           "    regression and \"AUC\" for classification.\n" +
           doc::cv +
           "n_jobs : int, default=None\n    Number of parallel jobs of the fits.\n"
           "random_state : int, default=0\n    Seed of the swarm.\n\n"
           "Returns\n-------\nValidationResult\n";
}

}  // namespace

PYBIND11_MODULE(flock, m) {
    m.doc() = "Particle-swarm hyper-parameter search and its tuning front.";
    py::object BaseSearchCV = late("sklearn.model_selection._search", "BaseSearchCV");
    register_function_type(m);
    // Loaded now so that a missing swarm backend fails the module load.
    backend();
    m.attr("logger") = late("logging", "getLogger")();

    ClassBuilder cb(m, "FlockSearchCV", py::make_tuple(BaseSearchCV));
    cb.action("__init__",
              {arg("estimator"), arg("param_bounds"), kwonly("n_iter", 10), kwonly("n_particles", 10), kwonly("param_types", py::none()),
               kwonly("scoring", py::none()), kwonly("n_jobs", py::none()), kwonly("refit", true), kwonly("cv", py::none()),
               kwonly("verbose", 0), kwonly("pre_dispatch", "2*n_jobs"), kwonly("random_state", py::none()),
               kwonly("error_score", py::object(numpy().attr("nan"))), kwonly("return_train_score", false)},
              [](const Args& a) {
                  py::object self = a.self();
                  // These attributes must be set before _init_flock, which reads param_bounds and
                  // param_types. Together with the names passed to the base constructor they cover
                  // all the arguments, as scikit-learn's get_params and clone expect an attribute
                  // for each.
                  for (const char* k : {"param_bounds", "param_types", "n_iter", "n_particles", "random_state"}) self.attr(k) = a[k];
                  self.attr("_init_flock")();
                  py::dict kw;
                  for (const char* k : {"estimator", "scoring", "n_jobs", "refit", "cv", "verbose", "pre_dispatch", "error_score", "return_train_score"})
                      kw[k] = a[k];
                  super_attr(late("lorimet.models.tune.flock", "FlockSearchCV"), self, "__init__")(**kw);
              });
    cb.action("_init_flock", {}, [](const Args& a) { init_flock(a.self()); });
    cb.method("_get_params", {arg("position")}, [](const Args& a) -> py::object { return get_params(a.self(), a["position"]); });
    // The hook that scikit-learn's fit calls with its own evaluate_candidates; fitting, scoring
    // and the collected results stay with the base class.
    cb.action("_run_search", {arg("evaluate_candidates")}, [](const Args& a) { run_search(a.self(), a["evaluate_candidates"]); },
              "Search n_iter candidates from param_bounds");
    cb.finish();

    add_front(m, {"ModelTuneFlock", "model_tune_flock", nullptr, "HPO (Flock Search)", "mean_fit_time",
                  {arg("param_bounds", T::Dict), arg("param_types", py::none(), T::Dict), arg("dataset", "train", T::Str),
                   arg("n_iter", 10, T::Int), arg("n_particles", 10, T::Int), arg("metric", py::none()), arg("n_jobs", py::none(), T::Int),
                   arg("cv", py::none()), arg("random_state", 0, T::Int)},
                  run_doc(), make_search, searched_params});
}
