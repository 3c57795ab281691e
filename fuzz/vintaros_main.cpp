// The converter's own main, under another name, so that a fuzz target can
// run whole conversions in its own process.
#define main vintaros_main
#include "vintaros.cpp" // NOLINT(bugprone-suspicious-include): the point of this file
