function [order, scores, medianOrder, medianScores] = rankKernels(powerSpectrum, lastKernels, medianKernels)
%RANKKERNELS  Rank the tries of a Kelvane call by how well each kernel explains the spectrum.
%   [order, scores] = rankKernels(powerSpectrum, lastKernels)
%   [order, scores, medianOrder, medianScores] = rankKernels(powerSpectrum, lastKernels, medianKernels)
%
%   Most tries of a phase retrieval stagnate; this tells which kernels to
%   trust without knowing the true one.  Every kernel window is scored by the
%   relative error between its own power spectrum and the spectrum it was
%   retrieved from, and the tries are returned best (lowest error) first.
%
%   Inputs
%     powerSpectrum  N x N real matrix: the spectrum given to Kelvane,
%                    centred (zero frequency at row and column floor(N/2)+1).
%     lastKernels    W x W x T: the first output of Kelvane (W = kernelSize + 2,
%                    T tries); a single W x W window is one try.
%     medianKernels  W x W x T: the second output of Kelvane (optional).
%
%   Outputs (T x 1 columns)
%     order          try indices (1 .. T) of lastKernels, best first.
%     scores         their scores: scores(i) belongs to try order(i).
%     medianOrder, medianScores  the same for medianKernels (these outputs
%                    need the third input).
%
%   Score of a window w, as the module cut it: w is placed into an N x N
%   image of zeros at rows and columns o+1 .. o+W, o = floor(N/2) - floor(K/2)
%   with K = W - 2 (where the module cut it from its centred kernel image),
%   and its power spectrum Pw = abs(fft2(.)).^2 is centred like the input.
%   Both spectra are scaled to sum 1, which removes the unknown scale of the
%   kernel (the last kernels are not normalised; the median kernels sum to
%   1) and of the spectrum, and
%
%     score = norm(Pw/sum(Pw(:)) - P/sum(P(:)), 'fro') / norm(P/sum(P(:)), 'fro')
%
%   0 is a perfect fit: the exact spectrum of a kernel scores (to rounding)
%   0 for that kernel, and for every shift or 180-degree turn of it inside
%   the window, since the power spectrum cannot tell them apart; phase
%   retrieval recovers kernels only up to these.  A window that is all zero
%   or holds a NaN or Inf scores Inf and goes last (the median kernels of
%   the modes 'hpr' and 'raar' are all zero).  Equal scores keep the order
%   of the tries.
%
%   The score measures only how well a kernel explains the spectrum.  For
%   thin strokes the kernels that explain it well are the true one, shifted
%   or turned.  Smooth kernels (strokes a few pixels thick) are nearly
%   ambiguous: kernels shifted by a fraction of a pixel, or a little
%   smeared, explain the spectrum almost as well, so among the best few
%   tries the order need not follow their likeness to the true kernel.
%
%   Example:
%     k = zeros(9); k(5, 2:8) = 1; k(4, 7:8) = 1; k = k / sum(k(:));
%     P = kernelPowerSpectrum(k, 64);
%     [lastKernels, medianKernels] = Kelvane(P, 9, 8, 600);
%     [order, scores, medianOrder, medianScores] = rankKernels(P, lastKernels, medianKernels);
%     best = medianKernels(:, :, medianOrder(1));   % the kernel to trust
%
%   See also Kelvane, kernelPowerSpectrum, kernelRecoveryScore.

  if nargin < 2 || nargin > 3
    error('rankKernels:inputs', 'two or three inputs required: powerSpectrum, lastKernels[, medianKernels]');
  end
  if nargout > 2 && nargin < 3
    error('rankKernels:outputs', 'medianOrder and medianScores need the medianKernels input');
  end
  if ~(isnumeric(powerSpectrum) && isreal(powerSpectrum) && ndims(powerSpectrum) == 2 ...
       && size(powerSpectrum, 1) == size(powerSpectrum, 2) && ~isempty(powerSpectrum))
    error('rankKernels:powerSpectrum', 'powerSpectrum must be a real, square, non-empty matrix');
  end
  P = double(full(powerSpectrum));
  total = sum(P(:));
  if ~(isfinite(total) && total > 0 && all(isfinite(P(:))))
    error('rankKernels:powerSpectrum', 'powerSpectrum must be finite with a positive sum');
  end
  P = P / total;

  [order, scores] = rankWindows(P, lastKernels, 'lastKernels');
  if nargin == 3
    if ~isequal(size(medianKernels), size(lastKernels))
      error('rankKernels:medianKernels', 'medianKernels must have the size of lastKernels');
    end
    [medianOrder, medianScores] = rankWindows(P, medianKernels, 'medianKernels');
  end
end

function [order, sortedScores] = rankWindows(P, windows, name)
  N = size(P, 1);
  if ~(isnumeric(windows) && isreal(windows) && ndims(windows) <= 3 ...
       && size(windows, 1) == size(windows, 2) && size(windows, 1) >= 3)
    error('rankKernels:windows', '%s must be a real W x W x T array with W >= 3', name);
  end
  W = size(windows, 1);
  if W > N
    error('rankKernels:windows', '%s: windows of side %d do not fit in the %d x %d spectrum', name, W, N, N);
  end
  K = W - 2;
  o = floor(N / 2) - floor(K / 2);
  if o < 0 || o + W > N
    error('rankKernels:windows', '%s: a window of side %d does not lie inside the %d x %d spectrum', name, W, N, N);
  end
  numTries = size(windows, 3);
  normP = norm(P, 'fro');
  scores = inf(numTries, 1);
  image = zeros(N);
  for t = 1:numTries
    w = double(windows(:, :, t));
    if ~all(isfinite(w(:)))
      continue;
    end
    image(o + 1:o + W, o + 1:o + W) = w;
    Pw = fftshift(abs(fft2(image)) .^ 2);
    total = sum(Pw(:));
    if total > 0
      scores(t) = norm(Pw / total - P, 'fro') / normP;
    end
  end
  [sortedScores, order] = sort(scores);
end
