// The projection as every host calls it: a request of plain arguments,
// validate() that owns every rule about them, and run() that does the work.
//
//   torvish::ProjectionRequest request;
//   request.inputs = {kt::Argument::number(3), kt::Argument::number(1),
//                     kt::Argument::matrix(image, N, N), kt::Argument::flag(true)};
//   torvish::ProjectionSettings settings;
//   if (const kt::Refusal refusal = torvish::validate(request, settings)) ... refusal.identifier
//   std::vector<double> bins(settings.outputElements());
//   torvish::ProjectionControl control;                   // stop flag, progress counter
//   torvish::run(settings, bins.data(), nullptr, control);
//
// The inputs are those of the module: (x, y, imgBlur, isMean) for one
// direction, or (xVec, yVec, imgBlurX', imgBlurY) with xVec of two or more
// rows for a batch.  Images are read column-major, as the MEX host stores
// them (a C-ordered numpy array is its transpose).
#ifndef TORVISH_PROJECTION_REQUEST_H
#define TORVISH_PROJECTION_REQUEST_H

#include <atomic>
#include <cstddef>
#include <vector>

#include <tbb/partitioner.h>

#include "Argument.h"
#include "Refusal.h"
#include "projectLinesGrouped.h"

namespace torvish {

struct ProjectionRequest {
  std::vector<kt::Argument> inputs;
  int outputCount = 1;  // 1, or 2 for the grouped variant's bins of one direction too
};

enum class ProjectionForm { oneDirection, batch };

// What validate() accepted.
struct ProjectionSettings {
  ProjectionForm form = ProjectionForm::oneDirection;
  int N = 0;  // image side
  // One direction: the image, the direction as the caller gave it (the
  // projection runs along (x, -y)), the mode, and whether the grouped
  // variant's bins are asked for too.
  const double* image = nullptr;
  int x = 0;
  int y = 0;
  bool isMean = false;
  bool grouped = false;
  // A batch: K directions (xVec[j], yVec[j]) over imageX (transposed) and
  // imageY, in mean mode.
  const double* xVec = nullptr;
  const double* yVec = nullptr;
  int K = 0;
  const double* imageX = nullptr;
  const double* imageY = nullptr;

  // The output of one direction is 1 x 2N, that of a batch 2N x K.
  std::size_t outputRows() const { return form == ProjectionForm::batch ? 2 * side() : 1; }
  std::size_t outputColumns() const {
    return form == ProjectionForm::batch ? static_cast<std::size_t>(K) : 2 * side();
  }
  std::size_t outputElements() const { return outputRows() * outputColumns(); }
  // The threads of a batch: one a direction, at most every core.
  int threads() const;

 private:
  std::size_t side() const { return static_cast<std::size_t>(N); }
};

// What a batch shares with the thread that watches it.
struct ProjectionControl {
  std::atomic<bool> stop{false};           // set: the directions not yet begun are skipped
  std::atomic<int> directionsDone{0};      // directions projected
};

// Empty when the request can run, and then `settings` holds it; otherwise the
// identifier ("Torvish:<reason>") and message of the first rule it breaks.
kt::Refusal validate(const ProjectionRequest& request, ProjectionSettings& settings);

// Projects validated settings into bins (settings.outputElements() doubles)
// and, when settings.grouped, binsGrouped (as many).  One direction runs on
// the calling thread and passes the steep-direction notice to `notice` (may
// be null); a batch runs on settings.threads() threads and returns when every
// direction is done, or, once control.stop is set, skips those not begun.
// Calls no host.
void run(const ProjectionSettings& settings, double* bins, double* binsGrouped,
         ProjectionControl& control, tbb::affinity_partitioner* partitioner = nullptr,
         ProjectionNotice notice = nullptr);

}  // namespace torvish

#endif
