// Everything a lorimet module needs from the shared support code.
#pragma once
#include "binder.hpp"
#include "classbuilder.hpp"
#include "function.hpp"
#include "helpers.hpp"
