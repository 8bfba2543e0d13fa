"""Charts made of other charts, one module each (``combination_plots.density_stack``,
``combination_plots.density_map``), every module loaded on first use. A function's name here reaches
the function in its module:

    from lorimet.skorvi.plot.combination_plots import density_map
"""
from lorimet.skorvi.plot.plots import _lazy_package

# Function name -> its module.
_HOMES = {"density_stack": "density_stack", "density_map": "density_map"}

_lazy_package(__name__, _HOMES)
