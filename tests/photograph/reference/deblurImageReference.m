function sharp = deblurImageReference(blurred, kernel, varargin)
% The m-code of deblurImage before its algorithm moved into the C++ core
% (photograph/): the slow, readable reference the core is compared with
% (photographAgreement.m).  Same inputs, options and outputs as deblurImage.

  if nargin < 2
    error('deblurImage:inputs', 'at least two inputs required: blurred, kernel[, name, value, ...]');
  end
  [y, restore] = readImage(blurred, 'deblurImage');
  k = readKernel(kernel, size(y), 'deblurImage');
  options = struct('noiseSigma', [], 'lambda', [], 'alpha', 0.8, 'numIterations', 10, 'clip', true, ...
                   'verbose', false);
  options = readOptions(options, varargin, 'deblurImage');
  isNumber = @(v) isnumeric(v) && isscalar(v) && isreal(v);
  if isempty(options.noiseSigma)
    options.noiseSigma = estimateNoise(y);
    if ~isfinite(options.noiseSigma)
      error('deblurImage:noiseEstimate', ['the noise level cannot be estimated from this image ' ...
            '(no 2 x 2 block of observed pixels): give it as ''noiseSigma''']);
    end
  elseif ~(isNumber(options.noiseSigma) && options.noiseSigma >= 0 && isfinite(options.noiseSigma))
    error('deblurImage:noiseSigma', 'noiseSigma must be a real, finite number of 0 or more');
  end
  if isempty(options.lambda)
    options.lambda = 1e-5 + 3 * options.noiseSigma ^ 2;
  end
  if ~(isNumber(options.lambda) && options.lambda > 0 && isfinite(options.lambda))
    error('deblurImage:lambda', 'lambda must be a real, positive, finite number');
  end
  if ~(isNumber(options.alpha) && options.alpha > 0 && options.alpha <= 1)
    error('deblurImage:alpha', 'alpha must be a real number and lie in (0, 1]');
  end
  if ~(isNumber(options.numIterations) ...
       && options.numIterations >= 1 && options.numIterations == fix(options.numIterations))
    error('deblurImage:numIterations', 'numIterations must be a whole number of 1 or more');
  end

  isFlag = @(v) (islogical(v) || isnumeric(v)) && isscalar(v) && isreal(v);
  if ~isFlag(options.clip)
    error('deblurImage:clip', 'clip must be true or false');
  end
  if ~isFlag(options.verbose)
    error('deblurImage:verbose', 'verbose must be true or false');
  end

  fftThreads = singleThreadedFft(); %#ok<NASGU>
  started = tic();
  sharp = zeros(size(y));
  for c = 1:size(y, 3)
    sharp(:, :, c) = deconvolve(y(:, :, c), k, options.lambda, options.alpha, options.numIterations);
    if options.verbose
      fprintf('deblurImage: channel %d of %d (%d x %d, kernel %d x %d, noise sigma %.4f) in %.2f s\n', ...
              c, size(y, 3), size(y, 1), size(y, 2), size(k, 1), size(k, 2), options.noiseSigma, toc(started));
    end
  end
  if options.clip
    % Deconvolution overshoots at edges; each channel's own range bounds it.
    for c = 1:size(y, 3)
      channel = y(:, :, c);
      values = channel(~isnan(channel));
      sharp(:, :, c) = min(max(sharp(:, :, c), min(values)), max(values));
    end
  end
  sharp = restore(sharp);
end

% ---- the splitting -------------------------------------------------------

function x = deconvolve(y, k, lambda, alpha, numIterations)
  [H, W] = size(y);
  observed = ~isnan(y);
  pad = max(size(k)) + 8;
  [z, M, top, left] = padSmoothly(fillMissing(y, observed), observed, pad);
  [Hp, Wp] = size(z);
  Kf = kernelTransform(k, Hp, Wp);
  [Dx, Dy] = differenceTransforms(Hp, Wp);
  gradientPower = abs(Dx) .^ 2 + abs(Dy) .^ 2;
  x = z;
  % The weight binding the gradients to their split-off copies grows
  % geometrically; the last steps all but impose them.
  betas = lambda * 2 .^ linspace(0, 8, numIterations);
  for beta = betas
    blurredNow = real(ifft2(Kf .* fft2(x)));
    z(~M) = blurredNow(~M);
    gx = shrinkHyperLaplacian(circularDiff(x, 2), lambda / beta, alpha);
    gy = shrinkHyperLaplacian(circularDiff(x, 1), lambda / beta, alpha);
    numerator = conj(Kf) .* fft2(z) + beta * (conj(Dx) .* fft2(gx) + conj(Dy) .* fft2(gy));
    x = real(ifft2(numerator ./ (abs(Kf) .^ 2 + beta * gradientPower)));
  end
  x = x(top + 1:top + H, left + 1:left + W);
end

% argmin over w of t * abs(w)^alpha + 1/2 * (w - v)^2, pixel by pixel.
% Below the threshold tau the answer is 0; above it, the non-zero
% stationary point, found by a few fixed-point steps from w = v (the
% generalised shrinkage of iterated thresholding).
function w = shrinkHyperLaplacian(v, t, alpha)
  a = abs(v);
  if alpha == 1
    w = sign(v) .* max(a - t, 0);
    return;
  end
  base = 2 * t * (1 - alpha);
  tau = base ^ (1 / (2 - alpha)) + t * alpha * base ^ ((alpha - 1) / (2 - alpha));
  w = zeros(size(v));
  big = a > tau;
  u = a(big);
  target = u;
  for it = 1:4
    u = target - t * alpha * u .^ (alpha - 1);
  end
  w(big) = sign(v(big)) .* u;
end

function k = readKernel(kernel, imageSize, caller)
  if ~(isnumeric(kernel) && isreal(kernel) && ndims(kernel) == 2 && ~isempty(kernel))
    error([caller ':kernel'], 'the kernel must be a real, non-empty 2-D matrix');
  end
  k = double(kernel);
  if ~all(isfinite(k(:))) || any(k(:) < 0) || ~(sum(k(:)) > 0)
    error([caller ':kernel'], 'the kernel must be finite and non-negative with a positive sum');
  end
  if 3 * max(size(k)) > min(imageSize(1:2))
    error([caller ':kernel'], 'a %d x %d kernel is too large for a %d x %d image (at most a third of its side)', ...
          size(k, 1), size(k, 2), imageSize(1), imageSize(2));
  end
  k = k / sum(k(:));
end
