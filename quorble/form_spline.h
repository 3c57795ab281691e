// quorble: the basis table generator. Its main (quorble.cpp) reads the
// command line and writes the four files with hexrec/; this is the table
// itself, computed from word/'s words alone.
#pragma once

#include "word.h"

// Fills the basis table x of 4 × n words with the four Catmull-Rom weights
// sampled at s = i/n and scaled to mas (raised to 10 when below 10). Every row
// adds up to mas exactly. Returns x.
word* form_spline(word* x, word n, word mas);
