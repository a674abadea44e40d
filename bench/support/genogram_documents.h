#pragma once

// The genogram documents the benchmarks measure, one definition for every
// figure (PNG, canvas, PDF) so that they speak of the same drawing.

#include "data/genogram/genogram_model.h"

namespace talvoren::bench {

// 60 persons and 100 relations: six generations of ten on the editor's kind
// of spacing, 20 couples in the upper four rows, 40 children each below a
// parent, and 40 emotional ties between neighbours and across rows.
GenogramData sixtyPersonGenogram();

// Two persons at (0,0) and (1e9,1e9): the largest image the renderer makes,
// held at its pixel cap.
GenogramData cappedGenogram();

}  // namespace talvoren::bench
