function retrievalOctaveBench()
%RETRIEVALOCTAVEBENCH  Kelvane per try against a vectorised Octave reading of the same try.
%   retrievalOctaveBench
%
%   One try of mode hio-er (the defaults, K = 15, a kernel's exact power
%   spectrum; 3000, 1000, 300 and 150 iterations at N = 64 to 512, so that
%   every call lasts long enough for the clock), timed as a call of Kelvane
%   with one try on one thread and as the same try written in vectorised
%   Octave (fft2, ifft2, logical masks, sort for the medians), both from the
%   same initial guess, on one core: Octave's FFTW threads are set to 1 for
%   the run.  Each figure is the median of five runs.  `speedup` = Octave
%   time / module time, target at least 10.  `difference` = the largest
%   difference between the two last kernels of a 300-iteration run in mode
%   er, over the kernels' peak: it shows that the reading is the same try (up
%   to rounding: the transforms differ, and er does not amplify it).
%   Run by `make bench` with the modules of build/octave on the path.

  previousThreads = fftw('threads');
  fftw('threads', 1);
  restore = onCleanup(@() fftw('threads', previousThreads));
  K = 15;
  sizes = [64 128 256 512];
  iterations = [3000 1000 300 150];
  fprintf('%-8s %6s %10s %12s %12s %10s %12s\n', 'N', 'iters', 'module_ms', 'octave_ms', ...
          'perIter_us', 'speedup', 'difference');
  for s = 1:numel(sizes)
    N = sizes(s);
    numIterations = iterations(s);
    rand('seed', 7);
    kernel = rand(K);
    kernel = kernel / sum(kernel(:));
    P = kernelSpectrum(kernel, N);
    guess = rand(N) * 2 / K^2;
    moduleTimes = zeros(1, 5);
    octaveTimes = zeros(1, 5);
    for r = 1:5
      tic;
      [L, M] = Kelvane(P, K, 1, numIterations, 'initialGuess', guess, 'numThreads', 1);
      moduleTimes(r) = toc;
      tic;
      [L2, M2] = octaveTry(P, K, numIterations, guess, 250);
      octaveTimes(r) = toc;
    end
    [L, M] = Kelvane(P, K, 1, 300, 'initialGuess', guess, 'numThreads', 1, 'mode', 'er');
    [L2, M2] = octaveTry(P, K, 300, guess, 0);
    difference = max(abs(L(:) - L2(:))) / max(abs(L2(:)));
    fprintf('%-8d %6d %10.1f %12.1f %12.1f %10.1f %12.2g\n', N, numIterations, ...
            1e3 * median(moduleTimes), 1e3 * median(octaveTimes), ...
            1e6 * median(octaveTimes) / numIterations, ...
            median(octaveTimes) / median(moduleTimes), difference);
  end
end

% The centred power spectrum of a K x K kernel at the origin of an N x N image.
function P = kernelSpectrum(kernel, N)
  image = zeros(N);
  image(1:size(kernel, 1), 1:size(kernel, 2)) = kernel;
  P = abs(fftshift(fft2(image))).^2;
end

% The try of mode hio-er with the default settings (hio iterations 0 of
% each 300: mode er), in vectorised Octave, on the module's layout (element
% (a, b) of the module's workspace is X(a+1, b+1) of the transposed matrices
% here).
function [last, med] = octaveTry(P, K, numIterations, guess, hio)
  N = size(P, 1);
  W = K + 2;
  kernelHalf = floor(K / 2) + 1;
  windowOrigin = floor(N / 2) + 1 - kernelHalf;
  centreShift = N - floor(N / 2);
  R = min(numIterations - 100, 250);
  [betaER, betaHIO, alpha1, alpha2, er] = deal(1, 0.85, 1, 0.95, 300 - hio);

  magnitude = circshift(sqrt(P), [centreShift centreShift]);
  offsets = (0:N - 1)';
  inside = ~(kernelHalf < offsets & offsets < N - kernelHalf);
  support = inside & inside';
  outside = ~support;
  x = guess.';
  window = windowOrigin + (1:W) - centreShift;  % rows and columns of the window before centring
  window = mod(window - 1, N) + 1;
  ring = zeros(R, W * W);
  for j = 0:numIterations - 1
    F = fft2(x);
    m = abs(F);
    alpha = alpha1;
    if j >= 50
      alpha = alpha2;
    end
    f = (alpha * (magnitude - m) + m) ./ m;
    f(m == 0) = 0;
    p = real(ifft2(F .* f));
    delta = -p .* (outside | p < 0);
    if mod(j, hio + er) < hio
      next = delta * betaHIO + x;
      flat = abs(delta) < 1e-10;
      next(flat) = p(flat);
    else
      next = delta * betaER + p;
    end
    largestInside = max([0; p(support)]);
    largestOutside = max([0; p(outside)]);
    T = 1.5 * largestOutside;
    if largestInside < 0
      T = -Inf;
    end
    while T + T > largestInside && isfinite(T)
      T = T / 2;
    end
    v = p;
    v(outside | p < 0 | p < T) = 0;
    x = next;
    kernelWindow = v(window, window);
    ring(mod(j, R) + 1, :) = kernelWindow(:)';
  end
  last = kernelWindow;
  % The robust median kernel: slots strictly closer to slot R than the lower
  % median distance, the lower median of each pixel over them.
  distances = sum((ring - ring(R, :)).^2, 2);
  sorted = sort(distances);
  t = sorted(lowerMedianRank(R) + 1);
  kept = ring(distances < t, :);
  if isempty(kept)
    kept = ring(R, :);
  end
  values = sort(kept, 1);
  med = reshape(values(lowerMedianRank(size(kept, 1)) + 1, :), W, W);
  med = med / sum(med(:));
end

function r = lowerMedianRank(n)
  if mod(n, 2) == 0
    r = n / 2 - 1;
  else
    r = (n - 1) / 2;
  end
end
