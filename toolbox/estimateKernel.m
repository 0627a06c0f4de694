function [kernel, info] = estimateKernel(blurred, kernelSize, varargin)
%ESTIMATEKERNEL  Estimate the blur kernel of a shaken photograph from the photograph alone.
%   kernel = estimateKernel(blurred, kernelSize)
%   [kernel, info] = estimateKernel(blurred, kernelSize, 'name', value, ...)
%
%   Finds the blur kernel (the point spread function) that turned a sharp
%   photograph into the blurred one you have: camera shake, a straight
%   motion, defocus or a soft lens.  Give it the blurred photograph and the
%   side of a square that holds the blur; pass the result to deblurImage.
%   It also judges its own result: info.verdict says whether the kernel is
%   to be trusted and why not, and a warning with an identifier is issued
%   when it is not (see Verdict).
%
%   Inputs
%     blurred     H x W (grayscale) or H x W x 3 (RGB, turned to luminance)
%                 photograph: uint8 or uint16 (scaled by their range to
%                 [0, 1]), or single or double on the scale of [0, 1]
%                 (divide an image of 0 .. 255 by 255 first).  NaN pixels
%                 are missing: they take no part.  Both H and W must be at
%                 least 4 * kernelSize, and as many pixels as that must be
%                 observed together with their right and lower neighbours.
%                 An image without variation (its observed values spanning
%                 1e-10 or less) shows no blur: the kernel is then the point
%                 at the centre.
%     kernelSize  the side of the square that holds the blur, in pixels (a
%                 whole number of 3 or more).
%
%   Choosing kernelSize.  Take the length of the longest streak that a
%   small bright point (a light, a glint) makes in the photograph, plus a
%   few pixels: from 1.2 to 1.5 times the blur's extent is right.  Too
%   small a size cannot hold the blur (the verdict says so: "kernelSize too
%   small"); a larger one costs time and memory, steeply: on a 384 x 384
%   photograph, on 10 cores of a busy machine, kernelSize 25 took 0.6 s,
%   35 took 1.1 s, 45 took 3 s and 75 took 16 s and 0.6 GB; a 512 x 512
%   window with kernelSize 25 takes about 1.4 s on one core of an idle
%   machine and 0.6 s on 15; 3 times the blur's extent takes 20 to 40
%   times as long as a fitting size.
%
%   Outputs
%     kernel      kernelSize x kernelSize double, non-negative, summing to 1,
%                 its centroid at the centre (row and column
%                 floor(kernelSize/2) + 1, to the nearest pixel), in the
%                 orientation of conv2(sharp, kernel, 'same'), so that
%                 deblurImage(blurred, kernel) removes the blur.
%     info        struct with the fields
%                   verdict      'good', or the reason not to trust the
%                                kernel: 'kernelSize too small', 'close to
%                                a point', 'no better than no blur',
%                                'predicts worse than no blur'
%                   reason       the verdict in a sentence
%                   confidence   0 to 1: how far the result lies inside the
%                                limits of a trusted one (0.5 on a limit)
%                   diagnostics  what the verdict is drawn from
%                   window       [firstRow firstColumn height width] of the
%                                part of the photograph the kernel was
%                                refined on
%                   noiseSigma   the noise level used
%                   seconds      struct: spectrum, kelvane, refinement,
%                                verdict, total
%                 and, for those who study the method: spectrum (the
%                 estimate of the kernel's power spectrum), starts and
%                 startScores (the candidates refined), energies (per scale
%                 and candidate), scaleSizes (the kernel's side at each
%                 scale: the refinement works on a window a fifth wider
%                 than kernelSize and cuts the result back), chosen.
%
%   Verdict.  When it is not 'good' estimateKernel warns, with one of the
%   identifiers
%     estimateKernel:untrustedKernelSize        the kernel fills its window
%     estimateKernel:untrustedPointKernel       close to a point: the
%                                               photograph is not blurred,
%                                               or the estimate collapsed
%     estimateKernel:untrustedNoBetterThanNoBlur  no better than no blur
%     estimateKernel:untrustedPrediction        a fifth of the photograph
%                                               held back, the rest
%                                               deblurred with the kernel
%                                               predicts it worse than
%                                               with no blur
%   so that a script can turn them off (warning('off', id)) or into errors.
%
%   Options (names matched without regard to case)
%     'region'         [firstRow firstColumn height width]: the part of the
%                      photograph to refine the kernel on (default: the
%                      window of at most maxSide x maxSide pixels with the
%                      most usable edges; sky, water or an out-of-focus
%                      background carry no information about the blur)
%     'maxSide'        the side of that window (default 512; Inf for the
%                      whole image): most of the time goes there, growing
%                      with its pixels
%     'noiseSigma'     noise standard deviation on the [0, 1] scale
%                      (default: estimated from the image)
%     'seed'           seed of the random starts, for repeatable results
%                      (default: from the clock)
%     'verbose'        true: a line per stage with its time (default false)
%     'numTries'       random starts tried (default 64)
%     'numStarts'      best starts refined (default 2, each in both
%                      orientations)
%     'numIterations'  refinement steps per scale (default 6)
%     'scales'         scales of the image pyramid (default: as many as
%                      take the kernel down to about 5 pixels; at most as
%                      many as take it down to 3 pixels,
%                      1 + floor(2 * log2(kernelSize / 3)))
%     'initialKernels' kernelSize x kernelSize x S: starts of your own
%                      (each non-negative with a positive sum)
%
%   Limits.  The photograph must hold edges where the blur shows (a
%   photograph of fog or of a smooth wall does not tell its blur).  The
%   blur must be the same over the window (a shake with rotation, or a
%   scene at very different depths, is blurred differently in different
%   places: name a region).  On photographs full of fine texture (fur,
%   grass, gravel, brick), on microscope images and printed text, and with
%   large defocus blurs or long strokes the estimate often fails: on
%   photographs it was not tuned on, about half to two thirds of the
%   kernels deblur as well as the true kernel would to within a factor of
%   2 in squared error, measured on regions of 384 x 384 pixels.  More
%   photograph gives better kernels: pass the whole photograph rather than
%   a crop, and the window is chosen in it.
%   A 'good' verdict is no guarantee: it catches unblurred photographs and
%   kernels that fill their window, but on photographs it was not tuned on
%   it flags only about 1 in 4 of the kernels that deblur more than 3 times
%   worse (in squared error) than the true kernel would.  Look
%   at the deblurred image (bench/README.md, "Photographs", has the
%   measured figures).  How it works: docs/kernelEstimation.md.
%
%   Example:
%     x = double(imread('/usr/lib/python3/dist-packages/skimage/data/camera.png')) / 255;
%     k = strokeKernel(19, [3 15 1; 6 6 1; 11 3 2; 16 5 1; 17 9 0.8]);
%     y = conv2(x, k, 'valid') + 0.01 * randn(size(x) - 18);
%     [kEst, info] = estimateKernel(y, 23, 'seed', 1);
%     disp(info.verdict)                          % 'good', or why not to trust it
%     kernelRecoveryScore(k, kEst)                % 1 is perfect
%     sharp = deblurImage(y, kEst);
%
%   See also deblurImage, kernelRecoveryScore, strokeKernel.

  started = tic();
  if nargin < 2
    error('estimateKernel:inputs', 'at least two inputs required: blurred, kernelSize[, name, value, ...]');
  end
  options = struct('noiseSigma', [], 'numTries', 64, 'numStarts', 2, 'numIterations', 6, ...
                   'scales', [], 'maxSide', 512, 'seed', [], 'verbose', false, 'initialKernels', [], ...
                   'region', []);
  options = readOptions(options, varargin, 'estimateKernel');
  if issparse(blurred)
    blurred = full(blurred);
  end
  % The core (photographCore) checks every argument, estimates the
  % spectrum, runs Kelvane's tries on it, ranks them, refines the starts and
  % judges the kernel, printing the progress lines of a verbose call.
  o = options;
  [kernel, found] = callPhotographCore('estimate', blurred, kernelSize, o.noiseSigma, o.numTries, o.numStarts, ...
                                       o.numIterations, o.scales, o.maxSide, o.seed, o.verbose, ...
                                       o.initialKernels, o.region);
  if ~isempty(found.warningId)
    warning(found.warningId, 'estimateKernel: the kernel is not to be trusted: %s', found.reason);
  end
  seconds = found.seconds;
  seconds.total = toc(started);
  info = struct('spectrum', found.spectrum, 'starts', found.starts, 'startScores', found.startScores, ...
                'energies', found.energies, 'scaleSizes', found.scaleSizes, 'chosen', found.chosen, ...
                'noiseSigma', found.noiseSigma, 'seconds', seconds, 'verdict', found.verdict, ...
                'reason', found.reason, 'confidence', found.confidence, 'diagnostics', found.diagnostics, ...
                'window', found.window);
end

%!shared scene, k, y
%! % A scene of discs and boxes (the L0 prior's ideal), blurred by a 9-pixel
%! % stroke, cut from the larger scene (valid convolution), 1 % noise.
%! rand('state', 5);
%! scene = 0.3 * ones(128);
%! [cols, rows] = meshgrid(1:128);
%! for s = 1:14
%!   c = 8 + 112 * rand(1, 2);  r = 5 + 12 * rand();
%!   if mod(s, 2)
%!     scene((rows - c(1)) .^ 2 + (cols - c(2)) .^ 2 < r ^ 2) = rand();
%!   else
%!     scene(abs(rows - c(1)) < r & abs(cols - c(2)) < 0.6 * r) = rand();
%!   end
%! end
%! k = strokeKernel(9, [2 7 1; 4 3 2; 8 4 1], 0);
%! randn('state', 5);
%! y = conv2(scene, k, 'valid') + 0.01 * randn(120);

%!test
%! % Blind: the kernel from the blurred image alone, in the form promised
%! % (seeds 1 to 6 all reach 0.993; a broken stage scores 0.5 or less).
%! [kernel, info] = estimateKernel(y, 9, 'numTries', 32, 'seed', 1);
%! assert(kernelRecoveryScore(k, kernel) >= 0.95);
%! assert(size(kernel), [9 9]);
%! assert(all(kernel(:) >= 0) && abs(sum(kernel(:)) - 1) < 1e-12);
%! [r, c] = ndgrid(1:9);
%! assert(abs([sum(r(:) .* kernel(:)), sum(c(:) .* kernel(:))] - 5) <= 0.5 + 1e-12);
%! assert(size(info.spectrum), [64 64]);
%! assert(size(info.starts, 3), numel(info.startScores));
%! assert(size(info.energies), [numel(info.scaleSizes), size(info.starts, 3)]);
%! assert(info.scaleSizes(end), 11);   % the refinement's window, a fifth wider than kernelSize
%! assert(all(isfield(info.seconds, {'spectrum', 'kelvane', 'refinement', 'total'})));

%!test
%! % The verdict: the clean case is good and says nothing; the unblurred
%! % scene, deblurred with a disk, predicts its held-back pixels worse than
%! % with no blur (5.0 times): warned, with an identifier a script can turn
%! % off or into an error.
%! lastwarn('');
%! [~, info] = estimateKernel(y, 9, 'numTries', 32, 'seed', 1);
%! assert(info.verdict, 'good');
%! assert(info.diagnostics.heldBackError < info.diagnostics.heldBackErrorNoBlur);
%! assert(isempty(lastwarn()));
%! randn('state', 6);
%! unblurred = scene(5:124, 5:124) + 0.01 * randn(120);
%! [c, r] = meshgrid(-4:4);
%! disk = double(c .^ 2 + r .^ 2 <= 10);
%! call = @() estimateKernel(unblurred, 9, 'initialKernels', disk, 'scales', 1, 'numIterations', 1);
%! id = 'estimateKernel:untrustedPrediction';
%! state = warning();
%! unwind_protect
%!   warning('off', id);
%!   [~, info] = call();
%!   assert(info.verdict, 'predicts worse than no blur');
%!   assert(info.confidence < 0.5);
%!   assert(isempty(lastwarn()));
%!   warning('error', id);
%!   try
%!     call();
%!     error('no error');
%!   catch err
%!     assert(err.identifier, id);
%!   end
%! unwind_protect_cleanup
%!   warning(state);
%! end_unwind_protect

%!test
%! % Started from the true kernel, in both orientations, the refinement stays
%! % there and keeps the true orientation (the plain correlation with the
%! % true kernel beats that with its turn, which kernelRecoveryScore forgives).
%! kernel = estimateKernel(y, 9, 'initialKernels', cat(3, rot90(k, 2), k), 'scales', 1);
%! assert(kernelRecoveryScore(k, kernel) >= 0.97);
%! assert(max(max(conv2(kernel, rot90(k, 2)))) > 1.5 * max(max(conv2(kernel, k))));
%! % Through a coarser scale first, it comes back to it (0.993).
%! kernel = estimateKernel(y, 9, 'initialKernels', cat(3, rot90(k, 2), k), 'scales', 2);
%! assert(kernelRecoveryScore(k, kernel) >= 0.95);

%!test
%! % uint8 RGB with missing pixels: luminance, the gap takes no part.
%! rgb = uint8(255 * cat(3, y, y, y));
%! rgb(30:40, 50:70, :) = 0;
%! gray = double(rgb(:, :, 1)) / 255;
%! gray(30:40, 50:70) = NaN;
%! kernel = estimateKernel(gray, 9, 'numTries', 32, 'seed', 1, 'scales', 2);
%! assert(kernelRecoveryScore(k, kernel) >= 0.95);
%! kernel = estimateKernel(rgb, 9, 'numTries', 32, 'seed', 1, 'scales', 1, 'numIterations', 2);
%! assert(size(kernel), [9 9]);

%!test
%! % The refinement window goes where the edges are, not to the centre: the
%! % scene on the right, flat sky with noise on the left; a region given is
%! % used as it is.
%! randn('state', 7);
%! wide = [0.6 + 0.01 * randn(120, 140), y];
%! [~, info] = estimateKernel(wide, 9, 'maxSide', 100, 'numTries', 8, 'seed', 1, 'scales', 1, ...
%!                            'numIterations', 1);
%! assert(info.window(2) >= 140 && info.window(3:4) == [100 100]);
%! [~, info] = estimateKernel(wide, 9, 'region', [11 21 40 50], 'numTries', 8, 'seed', 1, 'scales', 1, ...
%!                            'numIterations', 1);
%! assert(info.window, [11 21 40 50]);

%!error id=estimateKernel:region estimateKernel(ones(64), 5, 'region', [1 1 19 40])
%!error id=estimateKernel:region estimateKernel(ones(64), 5, 'region', [30 1 40 40])
%!error id=estimateKernel:region estimateKernel(ones(64), 5, 'region', [1 1 40])
%!error <values reach 255: a double image> estimateKernel(255 * ones(64), 5)

%!error <at least two inputs> estimateKernel(ones(64))
%!error <kernelSize must be a whole number of 3 or more> estimateKernel(ones(64), 2)
%!error <kernelSize must be a whole number of 3 or more> estimateKernel(ones(64), 5.5)
%!error <kernelSize 17 is too large for a 64 x 64 image> estimateKernel(ones(64), 17)
%!error <non-empty real numeric array> estimateKernel({1}, 5)
%!error <non-empty real numeric array> estimateKernel([], 5)
%!error <every pixel of the image is missing> estimateKernel(nan(64), 5)
%!error <Supported options: \[noiseSigma,numTries,numStarts,numIterations,scales,maxSide,seed,verbose,initialKernels,region\]> estimateKernel(ones(64), 5, 'tries', 3)
%!error <every initial kernel must be finite and non-negative> estimateKernel(ones(64), 5, 'initialKernels', -ones(5))
%!error <every initial kernel must be finite and non-negative> estimateKernel(ones(64), 5, 'initialKernels', zeros(5))
%!error <initialKernels must be a real 5 x 5 x S array> estimateKernel(ones(64), 5, 'initialKernels', ones(4))

%!test
%! % Images without variation on the [0, 1] scale show no blur: the point
%! % kernel, with the fields of info all there.
%! point = zeros(9);  point(5, 5) = 1;
%! for image = {zeros(120), 0.5 * ones(120), 1e-200 * y}
%!   [kernel, info] = estimateKernel(image{1}, 9);
%!   assert(kernel, point);
%!   assert(isfield(info, {'spectrum', 'starts', 'startScores', 'energies', 'scaleSizes', 'chosen', ...
%!                         'noiseSigma', 'seconds'}));
%! end
%! % A sparse image is read as its full matrix.
%! assert(estimateKernel(sparse(y), 9, 'initialKernels', k, 'scales', 1, 'numIterations', 1), ...
%!        estimateKernel(y, 9, 'initialKernels', k, 'scales', 1, 'numIterations', 1));

%!error id=estimateKernel:imageScale estimateKernel(1e200 * y, 9)
%!error id=estimateKernel:noiseSigma estimateKernel(y, 9, 'noiseSigma', 10)
%!error id=estimateKernel:noiseSigma estimateKernel(y, 9, 'noiseSigma', 0.01i)
%!error id=estimateKernel:scales estimateKernel(y, 9, 'scales', 20)
%!error id=estimateKernel:seed estimateKernel(y, 9, 'seed', 2^32)
%!error id=estimateKernel:seed estimateKernel(y, 9, 'seed', -1)
%!error <only 0 pixels of the 120 x 120 image> z = y;  z(2:2:end, :) = NaN;  estimateKernel(z, 9);
%!error id=estimateKernel:missing z = nan(120);  z(60, 60) = 0.5;  estimateKernel(z, 9);
%!error id=estimateKernel:missing z = y;  rand('state', 1);  z(rand(120) < 0.9) = NaN;  estimateKernel(z, 9);
%!error <the 40 x 40 window> z = y;  z(:, 21:end) = NaN;  estimateKernel(z, 9, 'region', [41 41 40 40]);   % observed beside the window
%!error id=estimateKernel:noiseEstimate z = y;  z(2:2:end, 2:2:end) = NaN;  estimateKernel(z, 9);   % no 2 x 2 block
