% The photograph path's C++ core (estimateKernel, deblurImage) against the
% m-code it was ported from (reference/), on small scenes: each stage alone
% with the same inputs, and the whole path.
%
% Tolerances.  The spectrum, the choice of starts and the deconvolution run
% in double precision in both and agree to rounding (1e-10 relative; a
% uint8 result to one level).  The latent image is solved in single
% precision in both, with different rounding of its transforms, and the
% energy counts gradients above a floor: kernels agree to 1e-5 at one
% scale (measured 4e-8 after one alternation, 5e-6 after three with a gap:
% the refinement's window, wider than the kernel, holds pixels near zero
% whose clipping passes rounding on; their largest pixel is about 0.1) and
% to 3e-4 over several (measured 1.3e-4: the coarse scales' non-negative
% least squares passes the differences on), energies to 2e-3 relative
% (measured 9e-4).  The whole path
% starts from Kelvane's tries, whose phase retrieval magnifies the last bit
% of the spectrum, so there the kernels are compared by their recovery
% score (within 0.01).  Candidates that tie (a start symmetric under a
% 180-degree turn) may be pruned either way, so the starts here do not.
1;

function [scene, k, y] = blurredScene(side, K, seed)
  % Discs and boxes (the L0 prior's ideal), blurred by a stroke, 1 % noise.
  rand('state', seed);
  scene = 0.3 * ones(side + K - 1);
  [cols, rows] = meshgrid(1:side + K - 1);
  for s = 1:14
    c = 8 + (side - 8) * rand(1, 2);  r = 5 + 12 * rand();
    if mod(s, 2)
      scene((rows - c(1)) .^ 2 + (cols - c(2)) .^ 2 < r ^ 2) = rand();
    else
      scene(abs(rows - c(1)) < r & abs(cols - c(2)) < 0.6 * r) = rand();
    end
  end
  points = [2 K - 2 1; floor(K / 2) 3 2; K - 1 floor(K / 2) 1];
  k = strokeKernel(K, points, 0);
  randn('state', seed);
  y = conv2(scene, k, 'valid') + 0.01 * randn(side);
end

function assertClose(a, b, tolerance, what)
  scale = max(1, max(abs(b(:))));
  assert(isequal(size(a), size(b)), '%s: sizes %s and %s', what, mat2str(size(a)), mat2str(size(b)));
  assert(isequal(isnan(a), isnan(b)), '%s: NaN at different places', what);
  ok = ~isnan(b);
  d = abs(a(ok) - b(ok));
  difference = max([0; d(:)]) / scale;
  assert(difference <= tolerance, '%s: differs by %g (tolerance %g)', what, difference, tolerance);
  printf('  %-46s %9.2e (tolerance %g)\n', what, difference, tolerance);
end

addpath(fullfile(fileparts(mfilename('fullpath')), 'reference'));
stages = estimateKernelReference('stages');
[scene, k, y] = blurredScene(120, 9, 5);

% The core's stages are seen through estimateKernel's info (the spectrum,
% the starts it picked and their scores), the estimate cut short to one
% alternation at one scale; its verdicts do not matter here.
warning('off', 'estimateKernel:untrustedKernelSize');
warning('off', 'estimateKernel:untrustedPointKernel');
warning('off', 'estimateKernel:untrustedNoBetterThanNoBlur');
quick = {'scales', 1, 'numIterations', 1};

% ---- stage 1: the spectrum, with and without missing pixels, odd sizes ----
printf('spectrum\n');
for c = {{y, 9, 0.01}, {y(1:117, 3:120), 7, 0.02}, {y, 13, 0}}
  [image, K, sigma] = c{1}{:};
  missing = image;  missing(30:40, 50:70) = NaN;
  for img = {image, missing}
    [~, info] = estimateKernel(img{1}, K, 'noiseSigma', sigma, 'numTries', 1, 'seed', 1, quick{:});
    N = max(64, 2 * K + 2);
    expected = stages.estimateSpectrum(img{1}, ~isnan(img{1}), K, N, sigma);
    assertClose(info.spectrum, expected, 1e-10, sprintf('K %d, %d x %d, %d missing', K, size(img{1}), ...
                                                        nnz(isnan(img{1}))));
  end
end

% ---- the starts from the same tries: ranking, centring, near copies ----
% Kelvane run again on the core's spectrum with the core's seed gives the
% tries the core ranked.
printf('starts\n');
for c = {{9, 32, 2}, {9, 64, 5}, {7, 16, 16}}
  [K, tries, numStarts] = c{1}{:};
  [~, info] = estimateKernel(y, K, 'noiseSigma', 0.01, 'numTries', tries, 'numStarts', numStarts, 'seed', 3, ...
                             quick{:});
  P = info.spectrum;
  [~, medianKernels] = Kelvane(P, K, tries, 600, 'seed', 3);
  [~, ~, order, fit] = rankKernels(P, medianKernels, medianKernels);
  [expectedStarts, expectedScores] = stages.pickStarts(medianKernels, order, fit, K, min(numStarts, tries));
  % Each start, then its 180-degree turn.
  starts = info.starts(:, :, 1:2:end);
  scores = info.startScores(1:2:end);
  assertClose(starts, expectedStarts, 1e-10, sprintf('K %d, %d tries, %d starts: kernels', K, tries, numStarts));
  assertClose(scores, expectedScores, 1e-10, sprintf('K %d, %d tries, %d starts: scores', K, tries, numStarts));
end

% ---- the refinement from given starts ----
% kernelSize, scales, numIterations, missing block, RGB; kernel and energy
% tolerances.
printf('refinement\n');
% A second start unlike its own 180-degree turn (a straight stroke through
% the centre would tie with it).
starts = cat(3, k, strokeKernel(9, [2 2 1; 5 8 1; 8 3 1], 0));
cases = {{1, 1, false, false, 1e-5, 2e-3}, ...
         {1, 3, true, false, 1e-5, 2e-3}, ...
         {2, 2, false, true, 3e-4, 2e-3}, ...
         {3, 4, false, false, 3e-4, 2e-3}};
for c = cases
  [scales, iterations, withGap, rgb, kernelTolerance, energyTolerance] = c{1}{:};
  image = y;
  if withGap
    image(30:40, 50:70) = NaN;
  end
  if rgb
    image = cat(3, image, 0.8 * image, 0.6 * image + 0.2);
  end
  options = {'initialKernels', starts, 'scales', scales, 'numIterations', iterations};
  [kernel, info] = estimateKernel(image, 9, options{:});
  [expected, expectedInfo] = estimateKernelReference(image, 9, options{:});
  what = sprintf('%d scales, %d alternations%s%s', scales, iterations, repmat(', gap', 1, withGap), ...
                 repmat(', RGB', 1, rgb));
  assertClose(kernel, expected, kernelTolerance, [what ': kernel']);
  assertClose(info.energies ./ expectedInfo.energies, expectedInfo.energies ./ expectedInfo.energies, ...
              energyTolerance, [what ': energies (relative)']);
  assert(info.chosen == expectedInfo.chosen, '%s: candidate %d chosen, the reference chose %d', what, ...
         info.chosen, expectedInfo.chosen);
  assert(isequal(info.scaleSizes, expectedInfo.scaleSizes));
  assertClose(info.starts, expectedInfo.starts, 1e-15, [what ': candidates']);
  assertClose(info.noiseSigma, expectedInfo.noiseSigma, 1e-12, [what ': noise level']);
end
% A textured scene blurred by a faint stroke with a bright end: the unit
% sum's pedestal reaches its cap at the finest scale (uncapped, the kernel
% comes out 0.09 different at its largest pixel; capped, the two agree to
% 1.2e-5, the texture passing the latent image's rounding on).
rand('state', 3);
randn('state', 3);
texture = 0.5 + 0.15 * conv2(randn(132), ones(2) / 4, 'same');
faint = strokeKernel(13, [2 3 0.2; 6 10 0.2; 11 11 3], 0);
image = conv2(texture, faint, 'valid') + 0.01 * randn(120);
options = {'initialKernels', cat(3, faint, rot90(faint, 2)), 'scales', 1, 'numIterations', 3};
kernel = estimateKernel(image, 13, options{:});
expected = estimateKernelReference(image, 13, options{:});
assertClose(kernel, expected, 3e-5, 'texture, a faint stroke, 1 scale, 3 alternations: kernel');
% The window with the most usable edges, searched when maxSide is smaller
% than the image, and the one a region names; uint8 for a quantised noise
% estimate.
for c = {{'maxSide', 48}, {'region', [21 31 60 50]}, {'maxSide', 40, 'region', []}}
  image = uint8(255 * min(max(y, 0), 1));
  options = [{'initialKernels', starts, 'scales', 2, 'numIterations', 2}, c{1}];
  [kernel, info] = estimateKernel(image, 9, options{:});
  [expected, expectedInfo] = estimateKernelReference(image, 9, options{:});
  what = sprintf('uint8, %s %s', c{1}{1}, mat2str(c{1}{2}));
  assert(isequal(info.window, expectedInfo.window), '%s: window %s, the reference %s', what, ...
         mat2str(info.window), mat2str(expectedInfo.window));
  assertClose(info.noiseSigma, expectedInfo.noiseSigma, 1e-12, [what ': noise level']);
  assertClose(kernel, expected, 1e-4, [what ': kernel']);
end

% ---- the whole path, through Kelvane ----
printf('whole path\n');
for c = {{9, 1}, {13, 2}}
  [K, seed] = c{1}{:};
  [~, trueKernel, image] = blurredScene(128, K, seed);
  kernel = estimateKernel(image, K, 'numTries', 32, 'seed', seed);
  expected = estimateKernelReference(image, K, 'numTries', 32, 'seed', seed);
  score = kernelRecoveryScore(trueKernel, kernel);
  expectedScore = kernelRecoveryScore(trueKernel, expected);
  printf('  K %d: recovery score %.4f, the reference %.4f\n', K, score, expectedScore);
  assert(abs(score - expectedScore) <= 0.01);
end

% ---- the verdict on the core's kernels, as the m-code judged them ----
% Each verdict once at least: good, kernelSize too small (a 9-pixel blur in
% 5), close to a point (a sharp scene from a point start in 5 x 5, which
% stays one; in 9 x 9 the refinement's wider window lets it spread to 3
% pixels of weight), no better than no blur (the tries on a sharp scene),
% predicts worse than no blur (the sharp scene from a disk start), and
% without a spectrum (initial kernels: its errors NaN).  The diagnostics
% sum thousands of squares in another order: 1e-12 relative; the held-back
% pixels' errors pass through the deconvolution (1e-10 against its
% m-code): 1e-6.
printf('verdict\n');
[~, trueKernel, image] = blurredScene(128, 9, 1);
point = zeros(5);  point(3, 3) = 1;
[c, r] = meshgrid(-4:4);
disk = double(c .^ 2 + r .^ 2 <= 10);
sharp = blurredScene(128, 13, 3);
randn('state', 3);
sharp = sharp(1:128, 1:128) + 1e-3 * randn(128);
seen = {};
for c = {{image, 9, {'numTries', 16, 'seed', 1}}, {image, 5, {'numTries', 16, 'seed', 1}}, ...
         {sharp, 5, {'initialKernels', point, 'scales', 1, 'numIterations', 1}}, ...
         {sharp, 13, {'numTries', 8, 'seed', 1}}, ...
         {image, 9, {'initialKernels', trueKernel, 'scales', 1, 'numIterations', 1}}, ...
         {sharp, 9, {'initialKernels', disk, 'scales', 1, 'numIterations', 1}}}
  [img, K, options] = c{1}{:};
  [kernel, info] = estimateKernel(img, K, options{:});
  w = info.window;
  d = stages.judgeHeldBack(kernel, img(w(1):w(1) + w(3) - 1, w(2):w(2) + w(4) - 1), true(w(3:4)), ...
                           info.noiseSigma, stages.judgeKernel(kernel, info.spectrum));
  [verdict, reason, confidence] = stages.verdictOf(d);
  what = sprintf('K %d, %s', K, info.verdict);
  assert(strcmp(info.verdict, verdict) && strcmp(info.reason, reason), '%s: the reference says %s (%s)', what, ...
         verdict, reason);
  assert(isequal(fieldnames(info.diagnostics), fieldnames(d)));
  relative = @(a, b) abs(a - b) / max(abs(b), realmin);
  for f = fieldnames(d)'
    a = info.diagnostics.(f{1});  b = d.(f{1});
    tolerance = 1e-12 + 1e-6 * strncmp(f{1}, 'heldBack', 8);
    assert(isequaln(a, b) || relative(a, b) <= tolerance, '%s: %s %.17g, the reference %.17g', what, f{1}, a, b);
  end
  assert(abs(info.confidence - confidence) <= 1e-6, '%s: confidence %.17g, the reference %.17g', what, ...
         info.confidence, confidence);
  printf('  %-46s confidence %.3f\n', what, info.confidence);
  seen{end + 1} = info.verdict;
end
assert(all(ismember({'good', 'kernelSize too small', 'no better than no blur', 'close to a point', ...
                     'predicts worse than no blur'}, seen)), ...
       'verdicts seen: %s', strjoin(unique(seen), ', '));

% ---- the deconvolution: grey, RGB, classes, missing pixels, options ----
printf('deconvolution\n');
gap = y;  gap(40:43, 30:33) = NaN;
for c = {{y, k, {}}, {gap, k, {'noiseSigma', 0.01}}, {uint8(255 * min(max(y, 0), 1)), k, {}}, ...
         {single(cat(3, y, 0.5 * y, y)), k(2:8, :), {'alpha', 1, 'numIterations', 4}}, ...
         {y, ones(3, 5) / 15, {'lambda', 1e-3}}}
  [image, kernel, options] = c{1}{:};
  sharp = deblurImage(image, kernel, options{:});
  expected = deblurImageReference(image, kernel, options{:});
  assert(strcmp(class(sharp), class(expected)));
  assertClose(double(sharp), double(expected), 1e-10 + (isa(image, 'single') * 1e-6) + isa(image, 'uint8'), ...
              sprintf('%s %s, kernel %d x %d', class(image), mat2str(size(image)), size(kernel)));
end
