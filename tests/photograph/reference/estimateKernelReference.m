function [kernel, info] = estimateKernelReference(blurred, kernelSize, varargin)
% The m-code of estimateKernel before its algorithm moved into the C++ core
% (photograph/): the slow, readable reference the core is compared with
% (photographAgreement.m).  Same inputs, options and outputs as estimateKernel.
% estimateKernelReference('stages') gives handles to its stages.

  if nargin == 1 && ischar(blurred) && strcmp(blurred, 'stages')
    kernel = struct('estimateSpectrum', @estimateSpectrum, 'pickStarts', @pickStarts, 'refine', @refine, ...
                    'judgeKernel', @judgeKernel, 'judgeHeldBack', @judgeHeldBack, 'verdictOf', @verdictOf);
    return;
  end
  started = tic();
  if nargin < 2
    error('estimateKernel:inputs', 'at least two inputs required: blurred, kernelSize[, name, value, ...]');
  end
  y = readImage(blurred, 'estimateKernel');
  if size(y, 3) == 3
    y = 0.299 * y(:, :, 1) + 0.587 * y(:, :, 2) + 0.114 * y(:, :, 3);
  end
  if ~(isnumeric(kernelSize) && isscalar(kernelSize) && isreal(kernelSize) && kernelSize == fix(kernelSize) ...
       && kernelSize >= 3)
    error('estimateKernel:kernelSize', 'kernelSize must be a whole number of 3 or more');
  end
  K = double(kernelSize);
  if min(size(y)) < 4 * K
    error('estimateKernel:kernelSize', ['kernelSize %d is too large for a %d x %d image: ' ...
          'the image must be at least 4 kernel sizes (%d pixels) on each side'], K, size(y, 1), size(y, 2), 4 * K);
  end
  options = struct('noiseSigma', [], 'numTries', 64, 'numStarts', 2, 'numIterations', 6, ...
                   'scales', [], 'maxSide', 512, 'seed', [], 'verbose', false, 'initialKernels', [], ...
                   'region', []);
  options = readOptions(options, varargin, 'estimateKernel');
  options = checkOptions(options, K, size(y));
  fftThreads = singleThreadedFft(); %#ok<NASGU>
  observed = ~isnan(y);
  checkObserved(observed, K);
  noiseGiven = ~isempty(options.noiseSigma);
  if ~noiseGiven
    options.noiseSigma = estimateNoise(y);
    if ~isfinite(options.noiseSigma)
      error('estimateKernel:noiseEstimate', ['the noise level cannot be estimated from this image ' ...
            '(no 2 x 2 block of observed pixels): give it as ''noiseSigma''']);
    end
  end
  % A band of half a kernel at the borders is left out: where the photograph
  % was blurred circularly its border pixels mix in the opposite side of the
  % scene, which pulls the kernel away from the true one.
  band = ceil(K / 2);
  if isempty(options.region)
    [rows, cols] = edgeRichWindow(y, observed, band, options.maxSide, options.noiseSigma);
  else
    rows = options.region(1):options.region(1) + options.region(3) - 1;
    cols = options.region(2):options.region(2) + options.region(4) - 1;
  end
  checkObservedInWindow(observed(rows, cols), K);
  say = @(varargin) options.verbose && fprintf(varargin{:});
  % An image without variation on the [0, 1] scale shows no blur: the point.
  values = y(observed);
  if ~(max(values) - min(values) > 1e-10)
    [kernel, info] = pointKernel(K, [], options.noiseSigma, started);
    return;
  end

  % ---- stage 1: the spectrum and the starts ----
  t = tic();
  if ~isempty(options.initialKernels)
    starts = options.initialKernels;
    P = [];  startScores = nan(size(starts, 3), 1);
    seconds.spectrum = 0;  seconds.kelvane = 0;
  else
  N = max(64, 2 * K + 2);
    P = estimateSpectrum(y, observed, K, N, options.noiseSigma);
    if ~any(P(:) > 0)
      % Nothing is left once the noise is taken off: noise alone shows no blur.
      if noiseGiven
        error('estimateKernel:noiseSigma', ['noiseSigma %g leaves nothing of the image''s spectrum: ' ...
              'the image varies less than noise of that level would'], options.noiseSigma);
      end
      [kernel, info] = pointKernel(K, P, options.noiseSigma, started);
      return;
    end
  seconds.spectrum = toc(t);
  say('estimateKernel: spectrum %d x %d estimated (noise sigma %.4f) in %.2f s\n', N, N, ...
      options.noiseSigma, seconds.spectrum);
  t = tic();
  kelvaneOptions = {'verbose', logical(options.verbose)};
  if ~isempty(options.seed)
    kelvaneOptions(end + 1:end + 2) = {'seed', options.seed};
  end
  [lastKernels, medianKernels] = Kelvane(P, K, options.numTries, 600, kelvaneOptions{:});
  [~, ~, order, fit] = rankKernels(P, lastKernels, medianKernels);
  [starts, startScores] = pickStarts(medianKernels, order, fit, K, options.numStarts);
  seconds.kelvane = toc(t);
  say('estimateKernel: Kelvane, %d tries, best fit %.3f, %d starts, in %.2f s\n', options.numTries, ...
      startScores(1), size(starts, 3), seconds.kelvane);
  end

  % ---- stage 2: refinement from coarse to fine ----
  t = tic();
  candidates = {};
  for s = 1:size(starts, 3)
    candidates{end + 1} = starts(:, :, s);             %#ok<AGROW>
    candidates{end + 1} = rot90(starts(:, :, s), 2);   %#ok<AGROW>
  end
  % Refined on a window a fifth wider than K, each start at its centre, so
  % that a kernel whose centroid lies off its footprint's centre is not cut
  % at every step; the result is cut back to K around its centroid.
  Kr = K + 2 * round(0.2 * K / 2);
  o = (Kr - K) / 2;
  widened = candidates;
  for c = 1:numel(candidates)
    widened{c} = zeros(Kr);
    widened{c}(o + 1:o + K, o + 1:o + K) = candidates{c};
  end
  [kernel, energies, scaleSizes, chosen] = refine(y(rows, cols), observed(rows, cols), widened, Kr, ...
                                                  options, say);
  kernel = centreKernel(kernel, K);
  kernel = kernel / sum(kernel(:));
  seconds.refinement = toc(t);
  t = tic();
  diagnostics = judgeHeldBack(kernel, y(rows, cols), observed(rows, cols), options.noiseSigma, ...
                              judgeKernel(kernel, P));
  [verdict, reason, confidence, warningId] = verdictOf(diagnostics);
  seconds.verdict = toc(t);
  if ~isempty(warningId)
    warning(warningId, 'estimateKernel: the kernel is not to be trusted: %s', reason);
  end
  say('estimateKernel: refinement over %d scales in %.2f s\n', numel(scaleSizes), seconds.refinement);
  seconds.total = toc(started);

  info = struct('spectrum', P, 'starts', cat(3, candidates{:}), ...
                'startScores', reshape(repmat(startScores(:)', 2, 1), [], 1), ...
                'energies', energies, 'scaleSizes', scaleSizes, 'chosen', chosen, ...
                'noiseSigma', options.noiseSigma, 'seconds', seconds, 'verdict', verdict, ...
                'reason', reason, 'confidence', confidence, 'diagnostics', diagnostics, ...
                'window', [rows(1), cols(1), numel(rows), numel(cols)]);
end

% The limits of a result worth trusting, set on the tuning half of the
% photographs (bench/README.md, "Photographs").
function limits = verdictLimits()
  limits = struct('spectrumRatio', 2.5, ...  % spectrum error over that of no blur: above is no better
                  'spread', 2.5, ...         % effective pixels (1 / sum(k .^ 2)): fewer is a point
                  'edgeMass', 0.2, ...       % share of the kernel on its window's outer ring
                  'heldBackRatio', 1.10);    % held-back pixels' prediction error over no blur's: above is worse
end

% The verdict on a kernel from its diagnostics: the first reason found not
% to trust it, and a confidence between 0 and 1 (0.5 where the nearest of
% the four lies on its limit, 1 at four times inside it).
function [verdict, reason, confidence, warningId] = verdictOf(d)
  limits = verdictLimits();
  spectrumRatio = d.spectrumError / d.spectrumErrorNoBlur;
  heldBackRatio = d.heldBackError / d.heldBackErrorNoBlur;
  margins = [limits.spectrumRatio / spectrumRatio, d.spread / limits.spread, ...
             limits.edgeMass / max(d.edgeMass, eps), limits.heldBackRatio / heldBackRatio];
  margins(isnan(margins)) = Inf;
  confidence = min(1, max(0, min(log2(margins)) / 4 + 0.5));
  verdict = 'good';
  reason = ['the kernel fits the photograph''s spectrum, is spread out, lies inside its window, and predicts ' ...
            'pixels held back from the deblurring better than no blur'];
  warningId = '';
  if spectrumRatio > limits.spectrumRatio
    verdict = 'no better than no blur';
    reason = sprintf(['its power spectrum fits the photograph''s %.1f times worse than no blur does: ' ...
                      'the photograph may not be blurred, or the estimate failed'], spectrumRatio);
    warningId = 'estimateKernel:untrustedNoBetterThanNoBlur';
  elseif d.spread < limits.spread
    verdict = 'close to a point';
    reason = sprintf(['it is close to a point (%.1f pixels of weight): the photograph is hardly blurred, ' ...
                      'or the estimate collapsed'], d.spread);
    warningId = 'estimateKernel:untrustedPointKernel';
  elseif d.edgeMass > limits.edgeMass
    verdict = 'kernelSize too small';
    reason = sprintf(['%.0f %% of it lies on the edge of its window: kernelSize is probably too small ' ...
                      '(try 1.5 times as large)'], 100 * d.edgeMass);
    warningId = 'estimateKernel:untrustedKernelSize';
  elseif heldBackRatio > limits.heldBackRatio
    verdict = 'predicts worse than no blur';
    reason = sprintf(['deblurred with it, the photograph predicts the pixels held back from it %.2f times ' ...
                      'worse (in squared error) than with no blur: the photograph may not be blurred, or the ' ...
                      'estimate failed'], heldBackRatio);
    warningId = 'estimateKernel:untrustedPrediction';
  end
end

% How well the kernel predicts pixels held back from the deblurring, on the
% centre (at most 384 x 384) of the window y it was refined on: 3 x 3
% blocks, a fifth of them by a fixed linear congruential sequence, left
% out; the rest deblurred by deblurImage with the kernel and with the point
% kernel; each blurred by its kernel at the held-back pixels a kernel's
% width inside the border.  Too small a centre (under 4 K): NaN.
function d = judgeHeldBack(kernel, y, observed, sigma, d)
  d.heldBackError = NaN;
  d.heldBackErrorNoBlur = NaN;
  K = size(kernel, 1);
  H = min(size(y, 1), 384);
  W = min(size(y, 2), 384);
  if H < 4 * K || W < 4 * K
    return;
  end
  r0 = floor((size(y, 1) - H) / 2);
  c0 = floor((size(y, 2) - W) / 2);
  y = y(r0 + (1:H), c0 + (1:W));
  observed = observed(r0 + (1:H), c0 + (1:W));
  held = false(H, W);
  state = 20261231;
  for bc = 0:ceil(W / 3) - 1
    for br = 0:ceil(H / 3) - 1
      state = mod(1664525 * state + 1013904223, 2 ^ 32);
      if mod(floor(state / 256), 5) == 0
        held(3 * br + 1:min(H, 3 * br + 3), 3 * bc + 1:min(W, 3 * bc + 3)) = true;
      end
    end
  end
  held = held & observed;
  given = y;
  given(~observed | held) = NaN;
  point = zeros(K);
  point(floor(K / 2) + 1, floor(K / 2) + 1) = 1;
  inside = false(H, W);
  inside(K + 1:H - K, K + 1:W - K) = true;
  use = held & inside;
  errors = [0 0];
  kernels = {kernel, point};
  for j = 1:2
    x = deblurImageReference(given, kernels{j}, 'noiseSigma', sigma);
    predicted = conv2(x, kernels{j}, 'same');
    errors(j) = mean((predicted(use) - y(use)) .^ 2);
  end
  if any(use(:))
    d.heldBackError = errors(1);
    d.heldBackErrorNoBlur = errors(2);
  end
end

% What the estimate shows about itself: how far its power spectrum lies
% from stage 1's estimate, against how far that of no blur does; how
% spread out it is; and how much of it lies on the window's edge.  (The
% energy is no judge: that of a good estimate lies above no blur's on
% nearly every photograph.)
function d = judgeKernel(kernel, P)
  K = size(kernel, 1);
  d.spectrumError = NaN;
  d.spectrumErrorNoBlur = NaN;
  if ~isempty(P)
    N = size(P, 1);
    Pk = kernelPowerSpectrum(kernel, N);
    Pn = ones(N);
    q = P / sum(P(:));
    d.spectrumError = norm(Pk / sum(Pk(:)) - q, 'fro') / norm(q, 'fro');
    d.spectrumErrorNoBlur = norm(Pn / sum(Pn(:)) - q, 'fro') / norm(q, 'fro');
  end
  d.spread = 1 / sum(kernel(:) .^ 2);
  ring = true(K);
  ring(2:end - 1, 2:end - 1) = false;
  d.edgeMass = sum(kernel(ring));
end

function options = checkOptions(options, K, imageSize)
  isWhole = @(v, low) isnumeric(v) && isscalar(v) && isreal(v) && v == fix(v) && v >= low;
  if ~isempty(options.noiseSigma) && ~(isnumeric(options.noiseSigma) && isscalar(options.noiseSigma) ...
                                       && isreal(options.noiseSigma) && isfinite(options.noiseSigma) ...
                                       && options.noiseSigma >= 0)
    error('estimateKernel:noiseSigma', 'noiseSigma must be a real, finite number of 0 or more');
  end
  if ~isWhole(options.numTries, 1)
    error('estimateKernel:numTries', 'numTries must be a whole number of 1 or more');
  end
  if ~isWhole(options.numStarts, 1)
    error('estimateKernel:numStarts', 'numStarts must be a whole number of 1 or more');
  end
  options.numStarts = min(options.numStarts, options.numTries);
  if ~isWhole(options.numIterations, 1)
    error('estimateKernel:numIterations', 'numIterations must be a whole number of 1 or more');
  end
  % Scales a factor sqrt(2) apart; past the one that takes the kernel to 3
  % pixels the kernel stays at 3 while the image shrinks to nothing.
  mostScales = 1 + floor(2 * log2(K / 3));
  if isempty(options.scales)
    options.scales = 1 + max(0, round(2 * log2(K / 5)));
  elseif ~isWhole(options.scales, 1)
    error('estimateKernel:scales', 'scales must be a whole number of 1 or more');
  elseif options.scales > mostScales
    error('estimateKernel:scales', ['scales %d is more than kernelSize %d can use: at most %d, ' ...
          'since a further scale would take the kernel below 3 pixels'], options.scales, K, mostScales);
  end
  if ~(isnumeric(options.maxSide) && isscalar(options.maxSide) && isreal(options.maxSide) ...
       && options.maxSide >= 4 * K)
    error('estimateKernel:maxSide', 'maxSide must be a number of at least 4 * kernelSize (%d)', 4 * K);
  end
  if ~isempty(options.seed) && ~isWhole(options.seed, 0)
    error('estimateKernel:seed', 'seed must be a whole number of 0 or more');
  end
  if ~isempty(options.seed) && options.seed > 4294967295
    error('estimateKernel:seed', 'seed must be a whole number from 0 to 4294967295');
  end
  if ~((islogical(options.verbose) || isnumeric(options.verbose)) && isscalar(options.verbose) ...
       && isreal(options.verbose))
    error('estimateKernel:verbose', 'verbose must be true or false');
  end
  region = options.region;
  if ~isempty(region)
    if ~(isnumeric(region) && isreal(region) && numel(region) == 4 && all(region(:) == fix(region(:))) ...
         && all(region(1:2) >= 1) && all(region(3:4) >= 4 * K) ...
         && all(region(1:2) + region(3:4) - 1 <= imageSize(1:2)))
      error('estimateKernel:region', ['region must be [firstRow firstColumn height width], whole numbers, ' ...
            'inside the %d x %d image, at least 4 * kernelSize (%d) pixels high and wide'], ...
            imageSize(1), imageSize(2), 4 * K);
    end
    options.region = double(region(:)');
  end
  starts = options.initialKernels;
  if ~isempty(starts)
    if ~(isnumeric(starts) && isreal(starts) && ndims(starts) <= 3 && size(starts, 1) == K ...
         && size(starts, 2) == K)
      error('estimateKernel:initialKernels', 'initialKernels must be a real %d x %d x S array', K, K);
    end
    starts = double(starts);
    sums = sum(sum(starts, 1), 2);
    if ~all(isfinite(starts(:))) || any(starts(:) < 0) || ~all(sums(:) > 0)
      error('estimateKernel:initialKernels', ...
            'every initial kernel must be finite and non-negative with a positive sum');
    end
    options.initialKernels = starts ./ sums;
  end
end

% The spectrum and the refinement both work on pixels observed together
% with their right and lower neighbours: at least as many as the smallest
% image accepted holds, 4 * K on each side.
function checkObserved(observed, K)
  usable = nnz(observed(1:end - 1, 1:end - 1) & observed(2:end, 1:end - 1) & observed(1:end - 1, 2:end));
  if usable < (4 * K) ^ 2
    error('estimateKernel:missing', ['only %d pixels of the %d x %d image are observed with their right ' ...
          'and lower neighbours; kernelSize %d needs %d (a %d x %d image''s worth)'], usable, ...
          size(observed, 1), size(observed, 2), K, (4 * K) ^ 2, 4 * K, 4 * K);
  end
end

% The refinement fits the kernel's K^2 pixels to its window alone: it
% needs at least as many pixels observed there with their neighbours.
function checkObservedInWindow(observed, K)
  usable = nnz(observed(1:end - 1, 1:end - 1) & observed(2:end, 1:end - 1) & observed(1:end - 1, 2:end));
  if usable < K ^ 2
    error('estimateKernel:missing', ['only %d pixels of the %d x %d window of the image that the ' ...
          'refinement works on (maxSide or region) are observed with their right and lower neighbours; ' ...
          'the kernel''s %d pixels need at least as many'], usable, size(observed, 1), size(observed, 2), K ^ 2);
  end
end

% The result for an image that shows no blur: the point kernel at the centre.
function [kernel, info] = pointKernel(K, P, noiseSigma, started)
  kernel = zeros(K);
  kernel(floor(K / 2) + 1, floor(K / 2) + 1) = 1;
  seconds = struct('spectrum', 0, 'kelvane', 0, 'refinement', 0, 'verdict', 0, 'total', toc(started));
  reason = 'the image holds no variation beyond its noise: it shows no blur';
  info = struct('spectrum', P, 'starts', cat(3, kernel, kernel), 'startScores', nan(2, 1), ...
                'energies', zeros(0, 2), 'scaleSizes', zeros(1, 0), 'chosen', 1, ...
                'noiseSigma', noiseSigma, 'seconds', seconds, 'verdict', 'no better than no blur', ...
                'reason', reason, 'confidence', 0, 'diagnostics', struct(), 'window', zeros(1, 0));
  warning('estimateKernel:untrustedNoBetterThanNoBlur', 'estimateKernel: the kernel is not to be trusted: %s', ...
          reason);
end

% ---- stage 1 -------------------------------------------------------------

% The kernel's power spectrum from the autocorrelation of the derivative
% images, over the pairs of pixels both observed, cut to the lags of the
% kernel's autocorrelation (|lag| < K), centred as Kelvane takes it.
function P = estimateSpectrum(y, observed, K, N, sigma)
  y(~observed) = 0;
  R = zeros(2 * K - 1);
  for dim = 1:2
    if dim == 2
      d = diff(y, 1, 2);  m = observed(:, 1:end - 1) & observed(:, 2:end);
    else
      d = diff(y, 1, 1);  m = observed(1:end - 1, :) & observed(2:end, :);
    end
    d(~m) = 0;
    d = d - sum(d(:)) / max(1, nnz(m));
    d(~m) = 0;
    Rd = laggedProducts(d, K) ./ max(laggedProducts(double(m), K), 1);
    % White noise of variance sigma^2 gives its differences the
    % autocorrelation 2 sigma^2 at lag 0 and -sigma^2 one step along.
    c = K;
    Rd(c, c) = Rd(c, c) - 2 * sigma ^ 2;
    if dim == 2
      Rd(c, [c - 1 c + 1]) = Rd(c, [c - 1 c + 1]) + sigma ^ 2;
    else
      Rd([c - 1 c + 1], c) = Rd([c - 1 c + 1], c) + sigma ^ 2;
    end
    R = R + Rd;
  end
  % A smooth cut of the lags, so that the spectrum does not ring.
  taper = cos(pi / 2 * ((1:2 * K - 1) - K) / K) .^ 2;
  R = R .* (taper' * taper);
  image = zeros(N);
  c = floor(N / 2) + 1;
  image(c - K + 1:c + K - 1, c - K + 1:c + K - 1) = R;
  P = real(fftshift(fft2(ifftshift(image))));
  % The zero frequency of a derivative is 0: take it from its neighbours.
  P(c, c) = max([P(c - 1, c), P(c + 1, c), P(c, c - 1), P(c, c + 1)]);
  P = max(P, 0);
  if P(c, c) > 0
    P = P / P(c, c);
  end
end

% sum over p of d(p) * d(p + lag), for lags -(K-1) .. K-1 in each direction.
function R = laggedProducts(d, K)
  [H, W] = size(d);
  F = fft2(d, fastLength(H + K), fastLength(W + K));
  full = real(ifft2(abs(F) .^ 2));
  rows = mod((-(K - 1):K - 1), size(full, 1)) + 1;
  cols = mod((-(K - 1):K - 1), size(full, 2)) + 1;
  R = full(rows, cols);
end

function n = fastLength(m)
  n = 2 ^ nextpow2(m);
  if 3 * n / 4 >= m
    n = 3 * n / 4;
  end
end

% The best-ranked median kernels, each cut to K x K around its centroid,
% skipping near copies (the same kernel found twice, shifted or turned).
function [starts, scores] = pickStarts(medianKernels, order, fit, K, numStarts)
  starts = zeros(K, K, 0);
  scores = zeros(0, 1);
  for t = order(:)'
    if size(starts, 3) >= numStarts || ~isfinite(fit(order == t))
      break;
    end
    k = centreKernel(max(medianKernels(:, :, t), 0), K);
    if ~(sum(k(:)) > 0)
      continue;
    end
    isCopy = false;
    for s = 1:size(starts, 3)
      isCopy = isCopy || kernelRecoveryScore(starts(:, :, s), k) > 0.95;
    end
    if ~isCopy
      starts(:, :, end + 1) = k / sum(k(:));     %#ok<AGROW>
      scores(end + 1, 1) = fit(order == t);     %#ok<AGROW>
    end
  end
  if isempty(scores)
    starts = zeros(K);
    starts(floor(K / 2) + 1, floor(K / 2) + 1) = 1;   % no try gave a kernel: a point
    scores = Inf;
  end
end

% Shifts a kernel so that its centroid lies at the centre of a K x K
% window (row and column floor(K/2) + 1), cutting what falls outside.
function k = centreKernel(w, K)
  [rows, cols] = size(w);
  total = sum(w(:));
  if ~(total > 0)
    k = zeros(K);
    return;
  end
  r = round(sum((1:rows)' .* sum(w, 2)) / total);
  c = round(sum((1:cols) .* sum(w, 1)) / total);
  h = floor(K / 2);
  big = zeros(rows + 2 * K, cols + 2 * K);
  big(K + 1:K + rows, K + 1:K + cols) = w;
  k = big(K + r - h:K + r - h + K - 1, K + c - h:K + c - h + K - 1);
end

% ---- stage 2 -------------------------------------------------------------

% The window of at most maxSide x maxSide pixels, a band away from the
% borders, that holds the most usable edges: gradients well above the
% noise, each counted up to a cap, so that one high-contrast outline does
% not outweigh a region full of ordinary edges.  Sky, water or an
% out-of-focus background hold none and leave the kernel undetermined.
function [rows, cols] = edgeRichWindow(y, observed, band, maxSide, sigma)
  inner = size(y) - 2 * band;
  side = min(inner, maxSide);
  first = floor((inner - side) / 2) + 1;
  if any(side < inner)
    y(~observed) = 0;
    g = abs(diff(y(1:end - 1, :), 1, 2)) + abs(diff(y(:, 1:end - 1), 1, 1));
    g(~(observed(1:end - 1, 1:end - 1) & observed(2:end, 1:end - 1) & observed(1:end - 1, 2:end))) = 0;
    usable = min(g, 0.1) .* (g > max(6 * sigma, 0.01));
    usable(end + 1, end + 1) = 0;
    total = zeros(size(usable) + 1);
    total(2:end, 2:end) = cumsum(cumsum(usable, 1), 2);
    step = max(8, round(min(side) / 16));
    best = -Inf;
    for r = unique([1:step:inner(1) - side(1) + 1, inner(1) - side(1) + 1])
      for c = unique([1:step:inner(2) - side(2) + 1, inner(2) - side(2) + 1])
        r0 = r + band;  c0 = c + band;
        sumHere = total(r0 + side(1), c0 + side(2)) - total(r0, c0 + side(2)) ...
                  - total(r0 + side(1), c0) + total(r0, c0);
        if sumHere > best
          best = sumHere;
          first = [r c];
        end
      end
    end
  end
  rows = band + (first(1):first(1) + side(1) - 1);
  cols = band + (first(2):first(2) + side(2) - 1);
end

function [kernel, energies, scaleSizes, chosen] = refine(y, observed, candidates, K, options, say)
  % Each latent gradient's variance as a share of the noise's: the kernel
  % step fits the expected squared residual, which penalises concentrated
  % kernels most where the gradients are weak against the noise (smooth
  % photographs, whose kernels otherwise collapse toward a point).
  latentVariance = 0.1;
  numScales = options.scales;
  factors = sqrt(2) .^ -(numScales - 1:-1:0);
  scaleSizes = max(3, 2 * floor(K * factors / 2) + 1);
  scaleSizes(end) = K;
  energies = nan(numScales, numel(candidates));
  alive = 1:numel(candidates);
  kernels = candidates;
  for s = 1:numScales
    t = tic();
    [ys, observedS] = downsample(y, observed, factors(s));
    Ks = scaleSizes(s);
    for c = alive
      if s == 1
        from = K;
      else
        from = scaleSizes(s - 1);
      end
      k = resizeKernel(kernels{c}, from, Ks, factors(s) / factorOf(s - 1, factors));
      % A lighter L0 weight at the two finest scales keeps the finer edges
      % of a photograph, which the kernel needs there (measured: 4e-3
      % throughout, 2e-3 throughout, or the lighter weight at every scale,
      % each recovered less; the last lets some photographs drift away).
      lambda = min(4e-3, 2e-3 / factors(s));
      if s >= numScales - 1
        lambda = 0.6 * lambda;
      end
      if s == numScales
        % The finest scale starts from a kernel smoother than it resolves:
        % over-relaxed kernel steps, and more of them, let it catch up
        % (measured on the photographs: a step of 1.7 to 2.4 times the least
        % squares' gains, 3 times loses; over-relaxing the coarser scales too
        % gains nothing).
        iterations = round(1.5 * options.numIterations);
        relaxation = 2;
      else
        iterations = options.numIterations;
        relaxation = 1;
      end
      % The latent image's gradients are taken to vary by a share of the
      % noise's at this scale (a gradient, the difference of two pixels, has
      % twice the pixels' noise variance).
      gradientVariance = latentVariance * 2 * (options.noiseSigma * noiseGain(factors(s))) ^ 2;
      [kernels{c}, energies(s, c)] = refineAtScale(ys, observedS, k, iterations, relaxation, lambda, ...
                                                   numel(alive) > 1, s == numScales, gradientVariance);
    end
    % The worse half is dropped, down to one candidate.
    keep = max(1, ceil(numel(alive) / 2));
    [~, best] = sort(energies(s, alive));
    alive = alive(best(1:keep));
    say('estimateKernel: scale %d of %d (kernel %d, image %d x %d), %.2f s\n', s, numScales, Ks, ...
        size(ys, 1), size(ys, 2), toc(t));
  end
  chosen = alive(1);
  kernel = centreKernel(kernels{chosen}, K);
  kernel = kernel / sum(kernel(:));
end

function f = factorOf(s, factors)
  if s < 1
    f = 1;
  else
    f = factors(s);
  end
end

% `iterations` alternations of latent image and kernel; each kernel step
% moves the kernel `relaxation` times as far as the least squares asks,
% then back onto the non-negative kernels of unit sum.  The energy is that
% of the final kernel with its own latent image when it is `compared`
% with other candidates; a lone candidate's energy, which chooses
% nothing, takes the last alternation's latent image and saves a solve.
function [k, energy] = refineAtScale(y, observed, k, iterations, relaxation, lambda, compared, sumInside, ...
                                     gradientVariance)
  Ks = size(k, 1);
  pad = Ks + 4;
  [z, M, top, left] = padSmoothly(fillMissing(y, observed), observed, pad);
  % The kernel is fitted where the blurred image's gradients are observed
  % and away from the padding by half a kernel.
  inner = false(size(M));
  h = ceil(Ks / 2);
  inner(top + 1 + h:top + size(y, 1) - h, left + 1 + h:left + size(y, 2) - h) = true;
  fitMask = M & circshift(M, [0 1]) & circshift(M, [1 0]) & inner;
  % What every step of the scale shares: the gradients' power spectrum on
  % the padded image and the kernel's difference penalty.
  [Dx, Dy] = differenceTransforms(size(z, 1), size(z, 2));
  gradientPower = single(abs(Dx) .^ 2 + abs(Dy) .^ 2);
  smoothness = kernelDifferences(Ks);
  x = z;
  for it = 1:iterations
    [x, z] = latentL0(z, M, k, lambda, x, gradientPower);
    step = kernelStep(x, z, k, smoothness, sumInside, gradientVariance);
    if relaxation ~= 1
      step = max(k + relaxation * (step - k), 0);
    end
    k = centreKernel(step, Ks);
    k = k / sum(k(:));
    lambda = max(lambda / 1.1, 1e-4);
  end
  if compared
    [x, z] = latentL0(z, M, k, lambda, x, gradientPower);
  end
  residual = real(ifft2(kernelTransform(k, size(z, 1), size(z, 2)) .* fft2(x))) - z;
  gx = circularDiff(x, 2);
  gy = circularDiff(x, 1);
  energy = sum(residual(fitMask) .^ 2) + lambda * nnz(gx(fitMask) .^ 2 + gy(fitMask) .^ 2 > 1e-8);
end

% min over x of sum((k * x - z)^2 over the observed pixels) + lambda *
% (count of non-zero gradients), by half-quadratic splitting with the
% weight beta doubling up to 1e2, where the split gradients are all but
% imposed (going on to 1e3 cost a sixth more time and recovered no better);
% the unobserved pixels of z follow the blurred estimate.  It runs in
% single precision, which changed no kernel by more than a thousandth of
% its score and saves a fifth of the refinement's time.  gradientPower:
% abs(Dx) .^ 2 + abs(Dy) .^ 2 of differenceTransforms on z's size, single.
function [x, z] = latentL0(z, M, k, lambda, x, gradientPower)
  [Hp, Wp] = size(z);
  Kf = single(kernelTransform(k, Hp, Wp));
  kernelPower = abs(Kf) .^ 2;
  z = single(z);
  x = single(x);
  KfZ = conj(Kf) .* fft2(z);
  beta = 2 * lambda;
  step = 0;
  while beta < 1e2
    gx = circularDiff(x, 2);
    gy = circularDiff(x, 1);
    small = gx .^ 2 + gy .^ 2 < lambda / beta;
    gx(small) = 0;
    gy(small) = 0;
    Xf = (KfZ + beta * fft2(adjointDiff(gx, 2) + adjointDiff(gy, 1))) ./ (kernelPower + beta * gradientPower);
    x = real(ifft2(Xf));
    step = step + 1;
    if mod(step, 3) == 0 && ~all(M(:))
      blurredNow = real(ifft2(Kf .* Xf));
      z(~M) = blurredNow(~M);
      KfZ = conj(Kf) .* fft2(z);
    end
    beta = beta * 2;
  end
  x = double(x);
  z = double(z);
end

% The adjoint of circularDiff: fft2 of it is conj(D) times fft2(g).
function a = adjointDiff(g, dim)
  if dim == 2
    a = g - g(:, [2:end 1]);
  else
    a = g - g([2:end 1], :);
  end
end

% Least squares between the gradients of z and those of x blurred by the
% kernel, over the Ks x Ks support, with the kernel non-negative and
% summing to 1: imposed inside the programme when `sumInside`, otherwise
% the non-negative least squares divided by its sum afterwards.  The L0
% latent image explains the data with a little too little gain, so the
% free sum comes out above 1; imposing 1 inside then subtracts a smooth
% pedestal and the clipping at zero eats the dim parts of a stroke first,
% which over the coarse scales shrinks it toward a point.  At the finest
% scale (`sumInside`) the sum is held inside, but its pedestal capped
% (the section "The unit sum's pedestal capped" of bench/README.md) and
% the result divided by its sum.  The fit runs over the whole periodic padded image, where
% the normal equations are exactly Toeplitz (the padding, which follows
% the current estimate and is smooth in x, adds little): cutting it to the
% observed pixels would make them only nearly so, and the normal
% equations of image gradients are too ill-conditioned for that.
%
% A light penalty on the kernel's own differences is added: without it the
% noise and the texture of a photograph break a stroke into beads and
% scatter weight over the support.  Its weight grows with the kernel's
% side, since more unknowns take more noise each (measured on the
% photographs: none, a constant one, or one growing with the square of
% the side, each recovered less).  Its strength trades the clean
% photographs, whose thin strokes a heavier penalty widens, against the
% cluttered and textured ones, where a lighter one lets the kernel break
% up or shrink toward a point: 1.4 times the weight that suited the clean
% ones best lost them 0.003 of median score and gained the others 0.03.
% smoothness: kernelDifferences(size(k, 1)).
function k = kernelStep(x, z, k, smoothness, sumInside, gradientVariance)
  Ks = size(k, 1);
  n = Ks ^ 2;
  A = zeros(n);
  b = zeros(n, 1);
  [offR, offC] = ndgrid(1:Ks);
  offR = offR(:) - floor(Ks / 2) - 1;
  offC = offC(:) - floor(Ks / 2) - 1;
  % At the finest scale each frequency counts by the model's misfit there
  % (the gradients' power of z - k * x over rings of radial frequency) to
  % the power -0.5: where the L0 latent image does not carry the
  % photograph (low-contrast ones above 0.05 to 0.1 cycles per pixel) the
  % residual is large and the fit leans less on it.
  weight = 1;
  if sumInside
    weight = misfitWeight(x, z, k, 0.5, 32);
  end
  for dim = 1:2
    Fx = fft2(circularDiff(x, dim));
    Fz = fft2(circularDiff(z, dim));
    % R(lag) = sum over p of gx(p) * gx(p + lag); B(q) = sum of gz(p) * gx(p - q).
    R = real(ifft2(weight .* abs(Fx) .^ 2));
    B = real(ifft2(weight .* conj(Fx) .* Fz));
    [Hp, Wp] = size(R);
    lagR = mod(offR - offR', Hp) + 1;
    lagC = mod(offC - offC', Wp) + 1;
    A = A + R(sub2ind([Hp Wp], lagR, lagC));
    b = b + B(sub2ind([Hp Wp], mod(offR, Hp) + 1, mod(offC, Wp) + 1));
  end
  A = (A + A') / 2;
  scale = trace(A) / n;
  % Latent gradients of variance gradientVariance (each pixel and axis) add
  % it, summed over the grid, to the expected squared residual's diagonal.
  A(1:n + 1:end) = A(1:n + 1:end) + (1e-6 * scale + 2 * numel(x) * gradientVariance);
  A = A + (0.028 * Ks / 9 * scale) * smoothness;
  if sumInside
    % The unit sum's multiplier (the pedestal it takes from every tap)
    % capped at 2 / n of the mean diagonal, as a prox step of 1 / L; the
    % sum is then divided out.  Uncapped, the pedestal grows to many times
    % a faint camera path's taps on textured photographs and zeroes them.
    cap = 2 * (trace(A) / n) / n;
    v = solveKernelQP(A, b, k(:), @(w, L) projectSimplexCapped(w, cap / L));
  else
    v = solveKernelQP(A, b, k(:), @(w, L) max(w, 0));
  end
  if sum(v) > 0
    v = v / sum(v);
  else
    v = k(:);
  end
  k = reshape(v, Ks, Ks);
end

% Each frequency's weight: the ring's mean of |D|^2 |Z - K X|^2 (rings of
% radial frequency, `rings` of them up to sqrt(1/2) cycles per pixel) over
% the mean at every frequency, to the power -p, normalised to a mean of 1.
function w = misfitWeight(x, z, k, p, rings)
  [Hp, Wp] = size(z);
  [Dx, Dy] = differenceTransforms(Hp, Wp);
  Q = (abs(Dx) .^ 2 + abs(Dy) .^ 2) .* abs(fft2(z) - kernelTransform(k, Hp, Wp) .* fft2(x)) .^ 2;
  fr = ifftshift(((0:Hp - 1) - floor(Hp / 2)) / Hp);
  fc = ifftshift(((0:Wp - 1) - floor(Wp / 2)) / Wp);
  [FC, FR] = meshgrid(fc, fr);
  ring = min(rings, 1 + floor(sqrt(FR .^ 2 + FC .^ 2) / (sqrt(0.5) / rings)));
  level = accumarray(ring(:), Q(:), [rings 1]) ./ max(accumarray(ring(:), 1, [rings 1]), 1);
  level = max(level, 1e-12 * max(level));
  w = (level(ring) / mean(Q(:))) .^ -p;
  w = w / mean(w(:));
end

% D'D (sparse) for D the differences between neighbouring pixels of a
% Ks x Ks kernel, along rows and along columns.
function Q = kernelDifferences(Ks)
  e = ones(Ks, 1);
  D = spdiags([-e e], [0 1], Ks - 1, Ks);
  G = [kron(speye(Ks), D); kron(D, speye(Ks))];
  Q = G' * G;
end

% min over v of v'Av/2 - b'v over the set that `project` maps onto (the
% non-negative kernels, with or without the capped unit sum), by
% accelerated projected gradients (FISTA) from v0; project(w, L) takes
% the step size's inverse L.
function v = solveKernelQP(A, b, v0, project)
  L = normest(A);
  v = project(v0, L);
  w = v;
  t = 1;
  for it = 1:150
    vNext = project(w - (A * w - b) / L, L);
    tNext = (1 + sqrt(1 + 4 * t ^ 2)) / 2;
    w = vNext + ((t - 1) / tNext) * (vNext - v);
    if norm(vNext - v) < 1e-7 * norm(vNext)
      v = vNext;
      break;
    end
    v = vNext;
    t = tNext;
  end
end

% The projection onto the non-negative vectors of unit sum, its shift held
% within [0, maxShift].
function v = projectSimplexCapped(w, maxShift)
  u = sort(w, 'descend');
  c = cumsum(u) - 1;
  j = find(u - c ./ (1:numel(u))' > 0, 1, 'last');
  v = max(w - min(max(c(j) / j, 0), maxShift), 0);
end

% A kernel taken from a grid of side `from` to one of side `to`, the
% pixels of the new grid `ratio` times as large as the old ones' inverse
% (ratio < 1: coarser), centre to centre; smoothed first when shrinking.
function k = resizeKernel(k, from, to, ratio)
  if from == to && ratio == 1
    return;
  end
  if ratio < 1
    s = 0.5 * sqrt(1 / ratio ^ 2 - 1);
    g = exp(-(-3:3) .^ 2 / (2 * max(s, 1e-3) ^ 2));
    g = g / sum(g);
    k = conv2(g, g, k, 'same');
  end
  cFrom = floor(from / 2) + 1;
  cTo = floor(to / 2) + 1;
  [cols, rows] = meshgrid(((1:to) - cTo) / ratio + cFrom);
  k = interp2(k, cols, rows, 'linear', 0);
  k = max(k, 0);
  if sum(k(:)) > 0
    k = k / sum(k(:));
  else
    k = zeros(to);
    k(cTo, cTo) = 1;
  end
end

% The image at `factor` of its size (Gaussian prefilter, bilinear
% samples), missing pixels by normalised filtering.
function [ys, observedS] = downsample(y, observed, factor)
  if factor == 1
    ys = y;
    observedS = observed;
    return;
  end
  g = prefilterTaps(factor);
  r = (numel(g) - 1) / 2;
  y(~observed) = 0;
  values = conv2(g, g, padReplicate(y, r), 'valid');
  weights = conv2(g, g, padReplicate(double(observed), r), 'valid');
  [H, W] = size(y);
  Hs = max(1, round(H * factor));
  Ws = max(1, round(W * factor));
  [cols, rows] = meshgrid(((1:Ws) - 0.5) / factor + 0.5, ((1:Hs) - 0.5) / factor + 0.5);
  cols = min(max(cols, 1), W);
  rows = min(max(rows, 1), H);
  v = interp2(values, cols, rows, 'linear');
  w = interp2(weights, cols, rows, 'linear');
  observedS = w > 0.5;
  ys = v ./ max(w, 1e-12);
  ys(~observedS) = NaN;
end

% How downsample at `factor` scales white noise's standard deviation: the
% sum of the squares of its prefilter's taps.
function g = noiseGain(factor)
  if factor == 1
    g = 1;
    return;
  end
  g = sum(prefilterTaps(factor) .^ 2);
end

% The Gaussian that downsample filters with before it samples at `factor`.
function g = prefilterTaps(factor)
  s = 0.5 * sqrt(1 / factor ^ 2 - 1);
  r = ceil(3 * s);
  g = exp(-(-r:r) .^ 2 / (2 * s ^ 2));
  g = g / sum(g);
end

function p = padReplicate(x, r)
  [H, W] = size(x);
  p = x([ones(1, r) 1:H H * ones(1, r)], [ones(1, r) 1:W W * ones(1, r)]);
end
