function [order, scores, medianOrder, medianScores] = rankKernels(powerSpectrum, lastKernels, medianKernels)
%RANKKERNELS  Rank the tries of a Kelvane call by how well each kernel explains the spectrum.
%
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

% Tests: "test rankKernels" runs them (ctest too).

%!function P = directSpectrum(w, N)
%!  % The power spectrum of window w cut as the module cuts it, by the direct
%!  % sum over its pixels, with the zero frequency at row and column
%!  % floor(N/2) + 1 and the rows of the spectrum going with the rows of w.
%!  W = size(w, 1);
%!  o = floor(N / 2) - floor((W - 2) / 2);
%!  freq = (0:N - 1) - floor(N / 2);
%!  P = zeros(N);
%!  for u = 1:N
%!    for v = 1:N
%!      s = 0;
%!      for a = 1:W
%!        for b = 1:W
%!          s = s + w(a, b) * exp(-2i * pi * (freq(u) * (o + a) + freq(v) * (o + b)) / N);
%!        end
%!      end
%!      P(u, v) = abs(s) ^ 2;
%!    end
%!  end
%!endfunction

%!function s = directScore(w, P)
%!  Pw = directSpectrum(w, size(P, 1));
%!  Pw = Pw / sum(Pw(:));
%!  P = P / sum(P(:));
%!  s = norm(Pw - P, 'fro') / norm(P, 'fro');
%!endfunction

%!function four_outputs(varargin)
%!  [a, b, c, d] = rankKernels(varargin{:});
%!endfunction

%!shared k, P, windows
%! % A stroke with a corner, its exact spectrum, and tries of every kind.
%! k = zeros(7);  k(2, 2:5) = [1 3 2 1];  k(3:6, 6) = [2 1 1 4];  k(6, 3) = 2;  k = k / sum(k(:));
%! P = kernelPowerSpectrum(k, 32);
%! good = zeros(9);  good(2:8, 2:8) = k;
%! rand('seed', 5);
%! windows = cat(3, rand(9), good, zeros(9), good, NaN(9), rand(9));

%!test
%! % Scores against the direct reference, odd and even N and K.
%! rand('seed', 7);
%! for sizes = [12 5; 13 5; 12 4; 11 6]'
%!   N = sizes(1); K = sizes(2); W = K + 2;
%!   S = rand(N) .^ 3;                          % any positive spectrum
%!   tries = rand(W, W, 4);
%!   tries(:, :, 2) = 0;  tries(2:W - 1, 2:W - 1, 2) = rand(K);
%!   [order, scores] = rankKernels(S, tries);
%!   for i = 1:4
%!     assert(scores(i), directScore(tries(:, :, order(i)), S), 1e-10);
%!   end
%!   assert(issorted(scores));
%! end

%!test
%! % The exact spectrum of a kernel: 0 for the kernel, for its shifts and its
%! % 180-degree turn inside the window, not for its transpose.
%! for N = [32 33]
%!   S = kernelPowerSpectrum(k, N);
%!   assert(S(floor(N / 2) + 1, floor(N / 2) + 1), 1, 1e-12);
%!   tries = zeros(9, 9, 6);
%!   tries(1:7, 1:7, 1) = k;
%!   tries(3:9, 3:9, 2) = 5 * k;             % shifted and scaled: scale does not matter
%!   tries(2:8, 1:7, 3) = rot90(k, 2);
%!   tries(2:8, 2:8, 4) = k.';               % a different kernel, same orientation of energy
%!   tries(2:8, 2:8, 5) = fliplr(k);
%!   tries(2:8, 2:8, 6) = 0.01 + k;          % a faint floor over the window
%!   [order, scores] = rankKernels(1e3 * S, tries);
%!   byTry(order) = scores;
%!   assert(max(byTry(1:3)) < 1e-12, 'exact kernel scored %g', max(byTry(1:3)));
%!   assert(min(byTry(4:6)) > 1e-2, 'wrong kernel scored %g', min(byTry(4:6)));
%!   assert(sort(order(1:3))', 1:3);
%! end

%!test
%! % Order: best first, ties in try order, unusable windows last.
%! [order, scores, medianOrder, medianScores] = rankKernels(P, windows, windows(:, :, end:-1:1));
%! assert(order(1:2)', [2 4]);
%! assert(order(5:6)', [3 5]);
%! assert(isinf(scores(5:6))');
%! assert(medianOrder(1:2)', [3 5]);           % the same windows, tries reversed
%! assert(medianScores, scores);
%! assert(size(order), [6 1]);
%! [order1, score1] = rankKernels(P, windows(:, :, 2));    % one W x W window is one try
%! assert(order1, 1);
%! assert(score1 < 1e-12);

%% Refusals.
%!error <two or three inputs required> rankKernels(P)
%!error <medianOrder and medianScores need the medianKernels input> four_outputs(P, windows)
%!error <powerSpectrum must be a real, square, non-empty matrix> rankKernels(ones(4, 5), zeros(3))
%!error <powerSpectrum must be finite with a positive sum> rankKernels(zeros(8), zeros(3))
%!error <lastKernels must be a real W x W x T array> rankKernels(P, zeros(9, 8))
%!error <lastKernels: windows of side 33 do not fit> rankKernels(P, zeros(33, 33))
%!error <medianKernels must have the size of lastKernels> rankKernels(P, windows, windows(:, :, 1:2))

%!test
%! % Kelvane tries from fixed starting points: the best-ranked try is one
%! % that recovered the kernel.  An initial guess makes a try independent
%! % of the clock, and error reduction settles where it starts: most of
%! % these starts stagnate.  The guesses are laid out as the module reads
%! % them: origin at (1, 1), transposed.
%! k = strokeKernel(11, [2 9 1; 4 3 2; 8 2 1; 10 5 0.7], 0);
%! N = 32;  K = 11;  P = kernelPowerSpectrum(k, N);
%! c = floor(N / 2) + 1;  h = floor(K / 2);
%! [xx, yy] = meshgrid(1:K);
%! starts = {strokeKernel(K, [2 2 1; 6 10 1; 10 3 1], 0), ...     % another stroke
%!           exp(-((xx - 4) .^ 2 + (yy - 7) .^ 2) / 6), ...        % a blob
%!           fliplr(k), ...                                         % a mirror image: converges
%!           circshift(k, [0 3]) + 0.3 * rot90(k, 2), ...           % shifted, with some twin
%!           strokeKernel(K, [10 10 2; 5 5 1; 2 8 1], 0)};
%! lastKernels = [];  medianKernels = [];
%! for s = 1:numel(starts)
%!   C = zeros(N);
%!   C(c - h:c + h, c - h:c + h) = starts{s};
%!   [L, M] = Kelvane(P, K, 1, 300, 'initialGuess', ifftshift(C).', 'mode', 'er');
%!   lastKernels = cat(3, lastKernels, L);
%!   medianKernels = cat(3, medianKernels, M);
%! end
%! [order, scores, medianOrder, medianScores] = rankKernels(P, lastKernels, medianKernels);
%! isRecovered = @(w) kernelRecoveryScore(k, w) >= 0.99;
%! for t = 1:numel(starts)
%!   lastRecovered(t) = isRecovered(lastKernels(:, :, order(t)));
%!   medianRecovered(t) = isRecovered(medianKernels(:, :, medianOrder(t)));
%! end
%! assert(lastRecovered(1), 'best-ranked last kernel (try %d) was not recovered', order(1));
%! assert(medianRecovered(1), 'best-ranked median kernel (try %d) was not recovered', medianOrder(1));
%! assert(sum(lastRecovered) < numel(starts), 'every try recovered: the ranking was not put to the test');
%! % Every recovered try ranks before every stagnated one.
%! assert(issorted(~lastRecovered) && issorted(~medianRecovered));
