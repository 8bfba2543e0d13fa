// Compiles the shared precompiled header once; every module reuses it.
#include "lorimet/pch.hpp"
