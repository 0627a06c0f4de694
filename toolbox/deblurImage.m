function sharp = deblurImage(blurred, kernel, varargin)
%DEBLURIMAGE  Remove a known blur from a photograph (non-blind deconvolution).
%   sharp = deblurImage(blurred, kernel)
%   sharp = deblurImage(blurred, kernel, 'name', value, ...)
%
%   Finds the sharp image x that the blur kernel k turned into the
%   photograph y, as the minimiser of
%
%     1/2 * sum((k * x - y).^2) + lambda * sum(abs(dx).^alpha + abs(dy).^alpha)
%
%   over the pixels y holds (k * x: convolution; dx, dy: differences of
%   neighbouring pixels of x along the rows and the columns).  The prior
%   favours sparse gradients (photographs have mostly flat regions and some
%   sharp edges), which suppresses the ringing and the noise that a plain
%   inverse filter amplifies.  It is solved by half-quadratic splitting: the
%   gradients are split off into auxiliary images, and the two halves
%   alternate, the image by one division in the Fourier domain (FFT), the
%   gradients pixel by pixel, while the weight that binds them grows.
%
%   Borders: the image is padded by more than a kernel's width with values
%   that pass smoothly from each edge to the opposite one, so that the
%   periodic convolution of the FFT sees no jump there, and the padding is
%   not held to its values: in every step it takes what the current sharp
%   image blurs to.  So no ringing frame appears at the borders, whether
%   the photograph was blurred circularly or cut from a larger scene.
%   Missing pixels (NaN) are handled the same way: they take no part in the
%   fit and come out filled in.
%
%   Inputs
%     blurred  H x W (grayscale) or H x W x 3 (RGB, each channel deblurred
%              with the same kernel): uint8 or uint16 (scaled by their
%              range to [0, 1]), single or double (taken as they are, on the
%              scale of [0, 1]).  NaN pixels are missing.  H and W must be
%              at least 3 times the kernel's side.
%     kernel   the blur: a real 2-D matrix, non-negative, with a positive
%              sum (it is scaled to sum 1), its centre at row and column
%              floor(size/2) + 1, as conv2(x, kernel, 'same') uses it.
%
%   Output
%     sharp    the deblurred image, of the size and class of blurred (integer
%              classes rounded and clipped to their range).
%
%   Options (names matched without regard to case)
%     'noiseSigma'     standard deviation of the noise, on the [0, 1] scale
%                      (default: estimated from the image, from the median
%                      of its finest diagonal wavelet coefficients)
%     'lambda'         weight of the prior (default 2e-5 + noiseSigma^2 / 2:
%                      more noise, smoother result)
%     'alpha'          exponent of the prior, 0 < alpha <= 1 (default 0.8;
%                      1 is total variation, smaller is sparser)
%     'numIterations'  outer steps of the splitting (default 10)
%
%   Example:
%     x = double(imread(fullfile(skimageData, 'camera.png'))) / 255;
%     k = strokeKernel(15, [2 12 1; 5 5 2; 10 9 1; 14 3 1.5]);
%     y = conv2(x, k, 'same') + 0.01 * randn(size(x));
%     sharp = deblurImage(y, k, 'noiseSigma', 0.01);
%
%   See also estimateKernel, strokeKernel.

  if nargin < 2
    error('deblurImage:inputs', 'at least two inputs required: blurred, kernel[, name, value, ...]');
  end
  [y, restore] = readImage(blurred, 'deblurImage');
  k = readKernel(kernel, size(y), 'deblurImage');
  options = struct('noiseSigma', [], 'lambda', [], 'alpha', 0.8, 'numIterations', 10);
  options = readOptions(options, varargin, 'deblurImage');
  if isempty(options.noiseSigma)
    options.noiseSigma = estimateNoise(y);
  end
  if ~(isnumeric(options.noiseSigma) && isscalar(options.noiseSigma) && options.noiseSigma >= 0 ...
       && isfinite(options.noiseSigma))
    error('deblurImage:noiseSigma', 'noiseSigma must be a finite number of 0 or more');
  end
  if isempty(options.lambda)
    options.lambda = 2e-5 + 0.5 * options.noiseSigma ^ 2;
  end
  if ~(isnumeric(options.lambda) && isscalar(options.lambda) && options.lambda > 0 && isfinite(options.lambda))
    error('deblurImage:lambda', 'lambda must be a positive finite number');
  end
  if ~(isnumeric(options.alpha) && isscalar(options.alpha) && options.alpha > 0 && options.alpha <= 1)
    error('deblurImage:alpha', 'alpha must lie in (0, 1]');
  end
  if ~(isnumeric(options.numIterations) && isscalar(options.numIterations) ...
       && options.numIterations >= 1 && options.numIterations == fix(options.numIterations))
    error('deblurImage:numIterations', 'numIterations must be a whole number of 1 or more');
  end

  fftThreads = singleThreadedFft(); %#ok<NASGU>
  sharp = zeros(size(y));
  for c = 1:size(y, 3)
    sharp(:, :, c) = deconvolve(y(:, :, c), k, options.lambda, options.alpha, options.numIterations);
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
