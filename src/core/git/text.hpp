#pragma once
// The text conventions are not git's: they moved to core/text.hpp. This
// header stays only while the shell still includes it by its old name.

#include "core/text.hpp"
