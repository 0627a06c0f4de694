// Non-blind deblurring of a photograph with a known kernel (deblurImage):
// its request, the rules of the request, and the run.
#ifndef PHOTOGRAPH_DEBLUR_H
#define PHOTOGRAPH_DEBLUR_H

#include <atomic>
#include <string>

#include "Refusal.h"
#include "hostArray.h"

namespace photograph {

struct DeblurRequest {
  HostArray blurred;  // H x W or H x W x 3; NaN: missing
  HostArray kernel;
  // The options as the host holds them once its defaults are filled in;
  // noiseSigma and lambda empty: not given.
  HostArray noiseSigma, lambda, alpha, numIterations;
  // Not given (no dimensions): clip true, verbose false.
  HostArray clip, verbose;
};

// Empty when the request is accepted; else the identifier and message of
// its first fault, in the order the arguments come.
kt::Refusal validate(const DeblurRequest& request);

struct DeblurControl {
  std::atomic<bool> stop{false};
  std::atomic<int> channelsDone{0};  // counts a channel once its seconds are in place
  // Set by run() before any channel starts, for progress lines; another
  // thread reads them only once channelsDone counts a channel.
  bool verbose = false;
  int channels = 0, rows = 0, cols = 0, kernelRows = 0, kernelCols = 0;
  double noiseSigma = 0.0;
  double seconds[3] = {0, 0, 0};  // since the start, as each channel is done, in the order they end
};

// The progress line of a verbose request for the channel-th channel done
// (from 0), without a line end.
std::string channelLine(const DeblurControl& control, int channel);

// Deblurs every channel (in parallel) of an accepted request into `sharp`,
// count() elements of the blurred image's class.  Returns false when
// control.stop ended it (sharp then unfinished).
bool run(const DeblurRequest& request, void* sharp, DeblurControl& control);

}  // namespace photograph

#endif
