#include <tbb/task_arena.h>

#include "ProjectionRequest.h"
#include "projectBatch.h"
#include "projectLines.h"

namespace torvish {

void run(const ProjectionSettings& settings, double* bins, double* binsGrouped,
         ProjectionControl& control, tbb::affinity_partitioner* partitioner,
         ProjectionNotice notice) {
  if (settings.form == ProjectionForm::oneDirection) {
    projectLines(settings.image, settings.N, settings.x, -settings.y, settings.isMean, bins);
    if (settings.grouped)
      projectLinesGrouped(settings.image, settings.N, settings.x, -settings.y, settings.isMean,
                          binsGrouped, notice);
    control.directionsDone.store(1, std::memory_order_relaxed);
    return;
  }
  // NaN samples need no replacement: they fail the "below 100" test of the
  // missing-value rule, so the caller's images are only read.
  tbb::affinity_partitioner callPartitioner;
  tbb::affinity_partitioner& directions = partitioner != nullptr ? *partitioner : callPartitioner;
  tbb::task_arena arena(settings.threads());
  arena.execute([&] {
    projectBatch(settings.xVec, settings.yVec, settings.K, settings.imageX, settings.imageY,
                 settings.N, bins, directions, &control.stop, &control.directionsDone);
  });
}

}  // namespace torvish
